// "Exp" signal model: a * e^(b*t).
#include <cmath>

#include "fitmod_plugin.h"

namespace {

struct ExpModel {
  float a, b;
  explicit ExpModel(const float *pv) : a(pv[0]), b(pv[1]) {}
  float operator()(const float *row) const {
    // b*t is rounded to float first, then exp and the product with a run in double; for example
    // b=1, t=2 gives about a*7.389.
    const float bt = b * row[1];  // single precision
    return static_cast<float>(a * exp(static_cast<double>(bt)));
  }
};

const fitmod::ParamSpec kParams[] = {{"a", -500.0f, 500.0f}, {"b", 1.0f, 1.0f}};

}  // namespace

// Exports signal_model, which builds ExpModel once per call and evaluates it for each row, plus
// initialize_model and ZQP_forced_loads.
FITMOD_SIGNAL_PLUGIN(ExpModel, "Exp", kParams)
