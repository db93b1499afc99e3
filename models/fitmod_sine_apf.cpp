// "SineWave_APF" signal model: sine wave of amplitude A, phase p (degrees)
// and frequency f (cycles per second).
#include <cmath>

#include "fitmod_plugin.h"
#include "fitmod_waves.h"

namespace {

struct SineWaveAPFModel {
  float A, p, f;
  float c, w;
  explicit SineWaveAPFModel(const float *pv)
      : A(pv[0]),
        p(pv[1]),
        f(pv[2]),
        c(static_cast<float>(p * kDegToRad)),
        w(static_cast<float>(f * kTwoPi)) {}
  float operator()(const float *row) const {
    // c and w formed in double and rounded; x = t*w + c in single.
    const float x = row[1] * w + c;
    return sinf(x) * A;
  }
};

}  // namespace

FITMOD_SIGNAL_PLUGIN(SineWaveAPFModel, "SineWave_APF", fitmod::kWaveParamsAPF)
