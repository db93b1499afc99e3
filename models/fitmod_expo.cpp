// "Exp" signal model: a * e^(b*t).
#include <cmath>

#include "fitmod_plugin.h"

FITMOD_EXPORT void signal_model(float *param_values, int n_points, float **time_rows,
                                float *out_values) {
  if (n_points <= 0) return;
  const float a = param_values[0], b = param_values[1];
  for (int i = 0; i < n_points; ++i) {
    const float t = time_rows[i][1];
    const float bt = b * t;  // single precision
    out_values[i] = static_cast<float>(a * exp(static_cast<double>(bt)));
  }
}

static const fitmod::ParamSpec kParams[] = {{"a", -500.0f, 500.0f}, {"b", 1.0f, 1.0f}};
FITMOD_DEFINE_MODEL("Exp", MODEL_KIND_SIGNAL, kParams, signal_model)
