// "SineWave_AP" signal model: sine wave of amplitude A and phase p (degrees),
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
    // x = t*(pi/4) + p*(pi/180) in double, rounded; sine and product in single.
    const float x = static_cast<float>(t * kQuarterPi + p * kDegToRad);
    out_values[i] = sinf(x) * A;
  }
}

FITMOD_DEFINE_MODEL("SineWave_AP", MODEL_KIND_SIGNAL, fitmod::kWaveParamsAP, signal_model)
