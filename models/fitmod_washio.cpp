// "expMEMRI" signal model: logistic wash-in c / (e^(a + b*t) + 1).
#include <cmath>

#include "fitmod_plugin.h"

namespace {

struct ExpMEMRIModel {
  float a, b, c;
  explicit ExpMEMRIModel(const float *pv) : a(pv[0]), b(pv[1]), c(pv[2]) {}
  float operator()(const float *row) const {
    const float e = b * row[1] + a;  // single precision
    return static_cast<float>(c / (exp(static_cast<double>(e)) + 1.0));
  }
};

const fitmod::ParamSpec kParams[] = {
    {"a", 0.0f, 100.0f}, {"b", -100.0f, 0.0f}, {"c scalefactor", 0.0f, 100.0f}};

}  // namespace

FITMOD_SIGNAL_PLUGIN(ExpMEMRIModel, "expMEMRI", kParams)
