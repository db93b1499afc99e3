// "SquareWave_APF" signal model: square wave of amplitude A and phase p (degrees),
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
  for (int i = 0; i < n_points; ++i) {
    const float t = time_rows[i][1];
    // Whole phase in double precision; the rounded sine picks +A or -A.
    const float s = static_cast<float>(sin((f * kTwoPi) * t + p * kDegToRad));
    out_values[i] = (s >= 0.0f) ? A : -A;
  }
}

FITMOD_DEFINE_MODEL("SquareWave_APF", MODEL_KIND_SIGNAL, fitmod::kWaveParamsAPF, signal_model)
