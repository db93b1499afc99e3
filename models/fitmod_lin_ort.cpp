// "Linear+Ort" noise model: (p0 + p1*t) + p2*r, r being column 2 of the row.
#include "fitmod_plugin.h"

namespace {

struct LinearOrtModel {
  float p0, p1, p2;
  explicit LinearOrtModel(const float *pv) : p0(pv[0]), p1(pv[1]), p2(pv[2]) {}
  float operator()(const float *row) const { return (p0 + p1 * row[1]) + p2 * row[2]; }
};

const fitmod::ParamSpec kParams[] = {
    {"constant", -100.0f, 100.0f}, {"linear", -1.0f, 1.0f}, {"Ort", -1.0f, 1.0f}};

}  // namespace

FITMOD_NOISE_PLUGIN(LinearOrtModel, "Linear+Ort", kParams)
