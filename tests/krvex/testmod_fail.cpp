// A signal model that ends the process at its first evaluation, as a
// plug-in with unusable settings does: message, status 1.
#include <cstdio>
#include <cstdlib>

#include "fitmod_plugin.h"

namespace {
const fitmod::ParamSpec kParams[] = {{"k", -1.0f, 1.0f}};
}

FITMOD_EXPORT void signal_model(float *, int, float **, float *) {
  std::fputs("** testmod_fail: unusable settings\n", stderr);
  std::exit(1);
}

FITMOD_DEFINE_MODEL("FailOnUse", MODEL_KIND_SIGNAL, kParams, signal_model)
