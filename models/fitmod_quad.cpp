// "Quadratic" noise model: (p0 + p1*t) + (p2*t)*t, single precision.
#include "fitmod_plugin.h"

namespace {

struct QuadraticModel {
  float p0, p1, p2;
  // Reads pv[0], pv[1] and pv[2] in the order of kParams: constant, linear, quadratic.
  explicit QuadraticModel(const float *pv) : p0(pv[0]), p1(pv[1]), p2(pv[2]) {}
  float operator()(const float *row) const {
    const float t = row[1];
    // Each step rounds in single precision in this grouping; e.g. p = (1, 2, 3), t = 2 gives (1 +
    // 4) + 6*2 = 17.
    return (p0 + p1 * t) + (p2 * t) * t;
  }
};

const fitmod::ParamSpec kParams[] = {
    {"constant", -100.0f, 100.0f}, {"linear", -1.0f, 1.0f}, {"quadratic", -0.1f, 0.1f}};

}  // namespace

FITMOD_NOISE_PLUGIN(QuadraticModel, "Quadratic", kParams)
