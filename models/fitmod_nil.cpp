// "Zero" noise model: clears the output, reads neither parameters nor rows.
#include <cstring>

#include "fitmod_plugin.h"

FITMOD_EXPORT void noise_model(float *param_values, int n_points, float **time_rows,
                               float *out_values) {
  (void)param_values;
  (void)time_rows;
  if (n_points <= 0) return;
  std::memset(out_values, 0, sizeof(float) * static_cast<size_t>(n_points));
}

FITMOD_DEFINE_MODEL_NOPARAMS("Zero", MODEL_KIND_NOISE, noise_model)
