// "ADC" signal model: So * e^(-t*D); column 1 carries the diffusion weighting.
#include <cmath>

#include "fitmod_plugin.h"

FITMOD_EXPORT void signal_model(float *param_values, int n_points, float **time_rows,
                                float *out_values) {
  if (n_points <= 0) return;
  const float So = param_values[0], D = param_values[1];
  for (int i = 0; i < n_points; ++i) {
    const float t = time_rows[i][1];
    const float x = (-t) * D;  // single precision
    out_values[i] = static_cast<float>(So * exp(static_cast<double>(x)));
  }
}

static const fitmod::ParamSpec kParams[] = {{"So", 0.0f, 32256.0f}, {"D", 0.0f, 0.004f}};
FITMOD_DEFINE_MODEL("ADC", MODEL_KIND_SIGNAL, kParams, signal_model)
