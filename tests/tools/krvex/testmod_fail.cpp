// A signal model that ends the process, as a plug-in with unusable
// settings does: message, status 1.  It fails at its first evaluation, or
// after KRVEX_TESTMOD_CALLS evaluations when that is set (so that the
// fitting program's workers, not the program itself, meet the failure).
#include <cstdio>
#include <cstdlib>

#include "fitmod_plugin.h"

namespace {
const fitmod::ParamSpec kParams[] = {{"k", -1.0f, 1.0f}};
long calls = 0;
}  // namespace

FITMOD_EXPORT void signal_model(float *, int n, float **, float *out) {
  const char *limit = std::getenv("KRVEX_TESTMOD_CALLS");
  if (limit == nullptr || ++calls > std::atol(limit)) {
    std::fputs("** testmod_fail: unusable settings\n", stderr);
    std::exit(1);
  }
  for (int i = 0; i < n; ++i) out[i] = 0.0f;
}

FITMOD_DEFINE_MODEL("FailOnUse", MODEL_KIND_SIGNAL, kParams, signal_model)
