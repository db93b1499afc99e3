// "Constant" noise model: p0 at every point.
#include "fitmod_plugin.h"

FITMOD_EXPORT void noise_model(float *param_values, int n_points, float **time_rows,
                               float *out_values) {
  (void)time_rows;
  if (n_points <= 0) return;
  const float p0 = param_values[0];
  for (int i = 0; i < n_points; ++i) out_values[i] = p0;
}

static const fitmod::ParamSpec kParams[] = {{"constant", -100.0f, 100.0f}};
FITMOD_DEFINE_MODEL("Constant", MODEL_KIND_NOISE, kParams, noise_model)
