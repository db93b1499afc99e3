// "TrnglrWave_APF" signal model: triangle wave of amplitude A, phase p
// (degrees) and frequency f (cycles per second).
#include <cmath>

#include "fitmod_plugin.h"
#include "fitmod_waves.h"

namespace {

struct TrnglrWaveAPFModel {
  float A, p, f;
  explicit TrnglrWaveAPFModel(const float *pv) : A(pv[0]), p(pv[1]), f(pv[2]) {}
  float operator()(const float *row) const {
    // Cycle position: p/360 in double plus t*f in single, rounded.
    const float tf = row[1] * f;
    return fitmod_triangle(static_cast<float>(p / 360.0 + tf), A);
  }
};

}  // namespace

FITMOD_SIGNAL_PLUGIN(TrnglrWaveAPFModel, "TrnglrWave_APF", fitmod::kWaveParamsAPF)
