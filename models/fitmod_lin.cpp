// "Linear" noise model: p0 + p1*t, single precision.
#include "fitmod_plugin.h"

namespace {

struct LinearModel {
  float p0, p1;
  explicit LinearModel(const float *pv) : p0(pv[0]), p1(pv[1]) {}
  float operator()(const float *row) const { return p0 + p1 * row[1]; }
};

const fitmod::ParamSpec kParams[] = {{"constant", -100.0f, 100.0f}, {"linear", -1.0f, 1.0f}};

}  // namespace

FITMOD_NOISE_PLUGIN(LinearModel, "Linear", kParams)
