// "DiffExp" signal model: k*(e^(-alpha1*(t-t0)) - e^(-alpha2*(t-t0))) from
// the onset t0 on, exactly 0 before it.
#include <cmath>

#include "fitmod_plugin.h"

FITMOD_EXPORT void signal_model(float *param_values, int n_points, float **time_rows,
                                float *out_values) {
  if (n_points <= 0) return;
  const float t0 = param_values[0], k = param_values[1];
  const float alpha1 = param_values[2], alpha2 = param_values[3];
  for (int i = 0; i < n_points; ++i) {
    const float t = time_rows[i][1];
    if (t < t0) {
      out_values[i] = 0.0f;
      continue;
    }
    const float d = t - t0;           // single precision
    const float e1 = (-alpha1) * d;   // single precision
    const float e2 = (-alpha2) * d;
    out_values[i] = static_cast<float>(k * (exp(static_cast<double>(e1)) - exp(static_cast<double>(e2))));
  }
}

static const fitmod::ParamSpec kParams[] = {
    {"t0", 45.0f, 75.0f}, {"k", -500.0f, 500.0f}, {"alpha1", 0.0f, 0.15f}, {"alpha2", 0.15f, 0.5f}};
FITMOD_DEFINE_MODEL("DiffExp", MODEL_KIND_SIGNAL, kParams, signal_model)
