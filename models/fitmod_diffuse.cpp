// "ADC" signal model: So * e^(-t*D); column 1 carries the diffusion weighting.
#include <cmath>

#include "fitmod_plugin.h"

namespace {

struct ADCModel {
  float So, D;
  explicit ADCModel(const float *pv) : So(pv[0]), D(pv[1]) {}
  float operator()(const float *row) const {
    const float x = (-row[1]) * D;  // single precision
    return static_cast<float>(So * exp(static_cast<double>(x)));
  }
};

const fitmod::ParamSpec kParams[] = {{"So", 0.0f, 32256.0f}, {"D", 0.0f, 0.004f}};

}  // namespace

FITMOD_SIGNAL_PLUGIN(ADCModel, "ADC", kParams)
