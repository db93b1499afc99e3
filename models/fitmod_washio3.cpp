// "expMEMRI3" signal model: wash-in minus wash-out,
// c / (e^(a + b*t) + 1) - c / (e^(d + e*t) + 1).
#include <cmath>

#include "fitmod_plugin.h"

FITMOD_EXPORT void signal_model(float *param_values, int n_points, float **time_rows,
                                float *out_values) {
  if (n_points <= 0) return;
  const float a = param_values[0], b = param_values[1], c = param_values[2];
  const float d = param_values[3], e = param_values[4];
  const double cd = c;
  for (int i = 0; i < n_points; ++i) {
    const float t = time_rows[i][1];
    const float in_exp = b * t + a;   // single precision
    const float out_exp = e * t + d;  // single precision
    const double value = cd / (exp(static_cast<double>(in_exp)) + 1.0) -
                         cd / (exp(static_cast<double>(out_exp)) + 1.0);
    out_values[i] = static_cast<float>(value);
  }
}

static const fitmod::ParamSpec kParams[] = {{"a - wash-in delay", 0.0f, 100.0f},
                                            {"b - wash-in rate", -100.0f, 0.0f},
                                            {"c - wash-in scalefactor", 0.0f, 100.0f},
                                            {"d - wash-out delay", 0.0f, 500.0f},
                                            {"e - wash-out rate", -100.0f, 0.0f}};
FITMOD_DEFINE_MODEL("expMEMRI3", MODEL_KIND_SIGNAL, kParams, signal_model)
