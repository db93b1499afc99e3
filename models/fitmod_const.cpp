// "Constant" noise model: p0 at every point; reads no rows.
#include "fitmod_plugin.h"

namespace {

struct ConstantModel {
  float p0;
  explicit ConstantModel(const float *pv) : p0(pv[0]) {}
  float operator()(const float * /*row*/) const { return p0; }
};

const fitmod::ParamSpec kParams[] = {{"constant", -100.0f, 100.0f}};

}  // namespace

FITMOD_NOISE_PLUGIN(ConstantModel, "Constant", kParams)
