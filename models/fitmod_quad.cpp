// "Quadratic" noise model: (p0 + p1*t) + (p2*t)*t, single precision.
#include "fitmod_plugin.h"

FITMOD_EXPORT void noise_model(float *param_values, int n_points, float **time_rows,
                               float *out_values) {
  if (n_points <= 0) return;
  const float p0 = param_values[0], p1 = param_values[1], p2 = param_values[2];
  for (int i = 0; i < n_points; ++i) {
    const float t = time_rows[i][1];
    out_values[i] = (p0 + p1 * t) + (p2 * t) * t;
  }
}

static const fitmod::ParamSpec kParams[] = {
    {"constant", -100.0f, 100.0f}, {"linear", -1.0f, 1.0f}, {"quadratic", -0.1f, 0.1f}};
FITMOD_DEFINE_MODEL("Quadratic", MODEL_KIND_NOISE, kParams, noise_model)
