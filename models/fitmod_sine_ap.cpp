// "SineWave_AP" signal model: sine wave of amplitude A and phase p (degrees)
// at 1/8 cycle per second.
#include <cmath>

#include "fitmod_plugin.h"
#include "fitmod_waves.h"

namespace {

struct SineWaveAPModel {
  float A, p;
  explicit SineWaveAPModel(const float *pv) : A(pv[0]), p(pv[1]) {}
  float operator()(const float *row) const {
    // x = t*(pi/4) + p*(pi/180) in double, rounded; sine and product in single.
    const float x = static_cast<float>(row[1] * kQuarterPi + p * kDegToRad);
    return sinf(x) * A;
  }
};

}  // namespace

FITMOD_SIGNAL_PLUGIN(SineWaveAPModel, "SineWave_AP", fitmod::kWaveParamsAP)
