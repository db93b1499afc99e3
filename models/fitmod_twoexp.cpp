// "DiffExp" signal model: k*(e^(-alpha1*(t-t0)) - e^(-alpha2*(t-t0))) from
// the onset t0 on, exactly 0 before it.
#include <cmath>

#include "fitmod_plugin.h"

namespace {

struct DiffExpModel {
  float t0, k, alpha1, alpha2;
  explicit DiffExpModel(const float *pv) : t0(pv[0]), k(pv[1]), alpha1(pv[2]), alpha2(pv[3]) {}
  float operator()(const float *row) const {
    const float t = row[1];
    if (t < t0) return 0.0f;
    const float d = t - t0;          // single precision
    const float e1 = (-alpha1) * d;  // single precision
    const float e2 = (-alpha2) * d;
    return static_cast<float>(k * (exp(static_cast<double>(e1)) - exp(static_cast<double>(e2))));
  }
};

const fitmod::ParamSpec kParams[] = {
    {"t0", 45.0f, 75.0f}, {"k", -500.0f, 500.0f}, {"alpha1", 0.0f, 0.15f}, {"alpha2", 0.15f, 0.5f}};

}  // namespace

FITMOD_SIGNAL_PLUGIN(DiffExpModel, "DiffExp", kParams)
