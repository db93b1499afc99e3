// "SineWave_APF" signal model: sine wave of amplitude A and phase p (degrees),
// free frequency f (cycles per second).
#include <cmath>

#include "fitmod_plugin.h"
#include "fitmod_waves.h"

FITMOD_EXPORT void signal_model(float *param_values, int n_points, float **time_rows,
                                float *out_values) {
  if (n_points <= 0) return;
  const float A = param_values[0];
  const float p = param_values[1];
  const float f = param_values[2];
  const float c = static_cast<float>(p * kDegToRad);
  const float w = static_cast<float>(f * kTwoPi);
  for (int i = 0; i < n_points; ++i) {
    const float t = time_rows[i][1];
    // c and w formed in double and rounded; x = t*w + c in single.
    const float x = t * w + c;
    out_values[i] = sinf(x) * A;
  }
}

FITMOD_DEFINE_MODEL("SineWave_APF", MODEL_KIND_SIGNAL, fitmod::kWaveParamsAPF, signal_model)
