// "GammaVar" signal model: k*(t-t0)^r * e^(-(t-t0)/b) after the onset t0;
// exactly 0 at and before t0 and whenever b <= 0.
#include <cmath>

#include "fitmod_plugin.h"

FITMOD_EXPORT void signal_model(float *param_values, int n_points, float **time_rows,
                                float *out_values) {
  if (n_points <= 0) return;
  const float t0 = param_values[0], k = param_values[1];
  const float r = param_values[2], b = param_values[3];
  for (int i = 0; i < n_points; ++i) {
    const float t = time_rows[i][1];
    if (t <= t0 || b <= 0.0f) {
      out_values[i] = 0.0f;
      continue;
    }
    const float d = t - t0;                                         // single
    const double power = exp(static_cast<double>(r) * log(static_cast<double>(d))) * k;
    const float q = -d / b;                                         // single
    out_values[i] = static_cast<float>(power * exp(static_cast<double>(q)));
  }
}

static const fitmod::ParamSpec kParams[] = {
    {"t0", 45.0f, 75.0f}, {"k", -200.0f, 200.0f}, {"r", 0.0f, 1.0f}, {"b", 1.0f, 100.0f}};
FITMOD_DEFINE_MODEL("GammaVar", MODEL_KIND_SIGNAL, kParams, signal_model)
