// "SquareWave_AP" signal model: square wave of amplitude A and phase p (degrees),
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
    // The rounded double-precision sine picks +A (s >= 0) or -A.
    const float s = static_cast<float>(sin(p * kDegToRad + t * kQuarterPi));
    out_values[i] = (s >= 0.0f) ? A : -A;
  }
}

FITMOD_DEFINE_MODEL("SquareWave_AP", MODEL_KIND_SIGNAL, fitmod::kWaveParamsAP, signal_model)
