// "expMEMRI3" signal model: wash-in minus wash-out,
// c / (e^(a + b*t) + 1) - c / (e^(d + e*t) + 1), rounded once at the end.
#include <cmath>

#include "fitmod_plugin.h"

namespace {

struct ExpMEMRI3Model {
  float a, b, c, d, e;
  explicit ExpMEMRI3Model(const float *pv) : a(pv[0]), b(pv[1]), c(pv[2]), d(pv[3]), e(pv[4]) {}
  float operator()(const float *row) const {
    const float in_exp = b * row[1] + a;   // single precision
    const float out_exp = e * row[1] + d;  // single precision
    const double cd = c;
    return static_cast<float>(cd / (exp(static_cast<double>(in_exp)) + 1.0) -
                              cd / (exp(static_cast<double>(out_exp)) + 1.0));
  }
};

const fitmod::ParamSpec kParams[] = {{"a - wash-in delay", 0.0f, 100.0f},
                                     {"b - wash-in rate", -100.0f, 0.0f},
                                     {"c - wash-in scalefactor", 0.0f, 100.0f},
                                     {"d - wash-out delay", 0.0f, 500.0f},
                                     {"e - wash-out rate", -100.0f, 0.0f}};

}  // namespace

FITMOD_SIGNAL_PLUGIN(ExpMEMRI3Model, "expMEMRI3", kParams)
