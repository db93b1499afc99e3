// "Beta" signal model: k * u^(alpha-1) * (1-u)^(beta-1), u = (t-t0)/(tf-t0),
// inside the open interval (t0, tf); exactly 0 elsewhere and when t0 >= tf.
#include <cmath>

#include "fitmod_plugin.h"

namespace {

struct BetaModel {
  float t0, tf, k, alpha, beta;
  explicit BetaModel(const float *pv) : t0(pv[0]), tf(pv[1]), k(pv[2]), alpha(pv[3]), beta(pv[4]) {}
  float operator()(const float *row) const {
    const float t = row[1];
    if (t0 >= tf || t <= t0 || t >= tf) return 0.0f;
    const double u = (t - t0) / (tf - t0);  // quotient in single precision
    // Exponents alpha-1 and beta-1 and both powers in double precision.
    return static_cast<float>(k * exp((alpha - 1.0) * log(u)) * exp((beta - 1.0) * log(1.0 - u)));
  }
};

const fitmod::ParamSpec kParams[] = {{"t0", 27.0f, 77.0f},
                                     {"tf", 78.0f, 250.0f},
                                     {"k", -5000.0f, 5000.0f},
                                     {"alpha", 0.0f, 10.0f},
                                     {"beta", 0.0f, 10.0f}};

}  // namespace

FITMOD_SIGNAL_PLUGIN(BetaModel, "Beta", kParams)
