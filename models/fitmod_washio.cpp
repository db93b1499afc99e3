// "expMEMRI" signal model: logistic wash-in c / (e^(a + b*t) + 1).
#include <cmath>

#include "fitmod_plugin.h"

FITMOD_EXPORT void signal_model(float *param_values, int n_points, float **time_rows,
                                float *out_values) {
  if (n_points <= 0) return;
  const float a = param_values[0], b = param_values[1], c = param_values[2];
  for (int i = 0; i < n_points; ++i) {
    const float t = time_rows[i][1];
    const float e = b * t + a;  // single precision
    out_values[i] = static_cast<float>(c / (exp(static_cast<double>(e)) + 1.0));
  }
}

static const fitmod::ParamSpec kParams[] = {
    {"a", 0.0f, 100.0f}, {"b", -100.0f, 0.0f}, {"c scalefactor", 0.0f, 100.0f}};
FITMOD_DEFINE_MODEL("expMEMRI", MODEL_KIND_SIGNAL, kParams, signal_model)
