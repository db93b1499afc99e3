// "TrnglrWave_AP" signal model: triangle wave of amplitude A and phase p
// (degrees) at 1/8 cycle per second.
#include <cmath>

#include "fitmod_plugin.h"
#include "fitmod_waves.h"

namespace {

struct TrnglrWaveAPModel {
  float A, p;
  explicit TrnglrWaveAPModel(const float *pv) : A(pv[0]), p(pv[1]) {}
  float operator()(const float *row) const {
    // Cycle position: p/360 in double plus t*0.125 in single, rounded.
    const float tf = row[1] * 0.125f;
    return fitmod_triangle(static_cast<float>(p / 360.0 + tf), A);
  }
};

}  // namespace

FITMOD_SIGNAL_PLUGIN(TrnglrWaveAPModel, "TrnglrWave_AP", fitmod::kWaveParamsAP)
