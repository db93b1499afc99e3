// "SquareWave_AP" signal model: square wave of amplitude A and phase p
// (degrees) at 1/8 cycle per second.
#include <cmath>

#include "fitmod_plugin.h"
#include "fitmod_waves.h"

namespace {

struct SquareWaveAPModel {
  float A, p;
  explicit SquareWaveAPModel(const float *pv) : A(pv[0]), p(pv[1]) {}
  float operator()(const float *row) const {
    // The rounded double-precision sine picks +A (s >= 0) or -A.
    const float s = static_cast<float>(sin(p * kDegToRad + row[1] * kQuarterPi));
    return (s >= 0.0f) ? A : -A;
  }
};

}  // namespace

FITMOD_SIGNAL_PLUGIN(SquareWaveAPModel, "SquareWave_AP", fitmod::kWaveParamsAP)
