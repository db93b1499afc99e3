// "GammaVar" signal model: k*(t-t0)^r * e^(-(t-t0)/b) after the onset t0;
// exactly 0 at and before t0 and whenever b <= 0.
#include <cmath>

#include "fitmod_plugin.h"

namespace {

struct GammaVarModel {
  float t0, k, r, b;
  explicit GammaVarModel(const float *pv) : t0(pv[0]), k(pv[1]), r(pv[2]), b(pv[3]) {}
  float operator()(const float *row) const {
    const float t = row[1];
    if (t <= t0 || b <= 0.0f) return 0.0f;
    const float d = t - t0;  // single precision
    const double power = exp(static_cast<double>(r) * log(static_cast<double>(d))) * k;
    const float q = -d / b;  // single precision
    return static_cast<float>(power * exp(static_cast<double>(q)));
  }
};

const fitmod::ParamSpec kParams[] = {
    {"t0", 45.0f, 75.0f}, {"k", -200.0f, 200.0f}, {"r", 0.0f, 1.0f}, {"b", 1.0f, 100.0f}};

}  // namespace

FITMOD_SIGNAL_PLUGIN(GammaVarModel, "GammaVar", kParams)
