// "SquareWave_APF" signal model: square wave of amplitude A, phase p
// (degrees) and frequency f (cycles per second).
#include <cmath>

#include "fitmod_plugin.h"
#include "fitmod_waves.h"

namespace {

struct SquareWaveAPFModel {
  float A, p, f;
  explicit SquareWaveAPFModel(const float *pv) : A(pv[0]), p(pv[1]), f(pv[2]) {}
  float operator()(const float *row) const {
    // Whole phase in double precision; the rounded sine picks +A or -A.
    const float s = static_cast<float>(sin((f * kTwoPi) * row[1] + p * kDegToRad));
    return (s >= 0.0f) ? A : -A;
  }
};

}  // namespace

FITMOD_SIGNAL_PLUGIN(SquareWaveAPFModel, "SquareWave_APF", fitmod::kWaveParamsAPF)
