// "Null" signal model: clears the output, reads neither parameters nor rows.
#include <cstring>

#include "fitmod_plugin.h"

FITMOD_EXPORT void signal_model(float *param_values, int n_points, float **time_rows,
                                float *out_values) {
  (void)param_values;
  (void)time_rows;
  if (n_points <= 0) return;
  std::memset(out_values, 0, sizeof(float) * static_cast<size_t>(n_points));
}

FITMOD_DEFINE_MODEL_NOPARAMS("Null", MODEL_KIND_SIGNAL, signal_model)
