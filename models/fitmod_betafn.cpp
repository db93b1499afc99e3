// "Beta" signal model: k * u^(alpha-1) * (1-u)^(beta-1), u = (t-t0)/(tf-t0),
// inside the open interval (t0, tf); exactly 0 elsewhere and when t0 >= tf.
#include <cmath>

#include "fitmod_plugin.h"

FITMOD_EXPORT void signal_model(float *param_values, int n_points, float **time_rows,
                                float *out_values) {
  if (n_points <= 0) return;
  const float t0 = param_values[0], tf = param_values[1], k = param_values[2];
  const double am1 = static_cast<double>(param_values[3]) - 1.0;
  const double bm1 = static_cast<double>(param_values[4]) - 1.0;
  for (int i = 0; i < n_points; ++i) {
    const float t = time_rows[i][1];
    if (t0 >= tf || t <= t0 || t >= tf) {
      out_values[i] = 0.0f;
      continue;
    }
    const float u = (t - t0) / (tf - t0);  // single precision
    const double ud = u;
    const double value = k * exp(am1 * log(ud)) * exp(bm1 * log(1.0 - ud));
    out_values[i] = static_cast<float>(value);
  }
}

static const fitmod::ParamSpec kParams[] = {{"t0", 27.0f, 77.0f},
                                            {"tf", 78.0f, 250.0f},
                                            {"k", -5000.0f, 5000.0f},
                                            {"alpha", 0.0f, 10.0f},
                                            {"beta", 0.0f, 10.0f}};
FITMOD_DEFINE_MODEL("Beta", MODEL_KIND_SIGNAL, kParams, signal_model)
