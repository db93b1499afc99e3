// "TrnglrWave_AP" signal model: triangle wave of amplitude A and phase p (degrees),
// fixed frequency of 1/8 cycle per second.
#include <cmath>

#include "fitmod_plugin.h"
#include "fitmod_waves.h"

FITMOD_EXPORT void signal_model(float *param_values, int n_points, float **time_rows,
                                float *out_values) {
  if (n_points <= 0) return;
  const float A = param_values[0];
  const float p = param_values[1];
  for (int i = 0; i < n_points; ++i) {
    const float t = time_rows[i][1];
    // Cycle position: p/360 in double plus t*0.125 in single, rounded.
    const float tf = t * 0.125f;
    out_values[i] = fitmod_triangle(static_cast<float>(p / 360.0 + tf), A);
  }
}

FITMOD_DEFINE_MODEL("TrnglrWave_AP", MODEL_KIND_SIGNAL, fitmod::kWaveParamsAP, signal_model)
