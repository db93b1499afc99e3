// api_common.h -- what the C interface's sources share: the objects behind
// the opaque handles and the reporting of a failure.
#ifndef KOVA_KRFIT_API_COMMON_H
#define KOVA_KRFIT_API_COMMON_H

#include <string>
#include <vector>

#include "fit.h"
#include "libkrfit.h"
#include "model_plugin.h"
#include "search.h"

struct krfit_model {
  krvex::LoadedModel loaded;
};

struct krfit_fit {
  const MODEL_record *signal = nullptr, *noise = nullptr;
  krvex::Bounds signal_bounds, noise_bounds;
  // Bounds set by the caller: never widened to a series' scale.
  std::vector<bool> noise_given, signal_given;
  std::vector<float> times, regressor;
  krvex::SearchOptions search;
  int jobs = 0;
  std::vector<std::string> labels;
  // The noise bounds of the last fit, as given (those of linear
  // parameters not given follow each series' scale: own_scale).
  krvex::Bounds noise_used;
  std::vector<bool> own_scale;  // per parameter, from the last fit's search
};

namespace krfit_api {

// Puts `why` in err (when given), cut to fit; returns -1.
int failed(krfit_error *err, const std::string &why);

// The same, for routines that return an object.
template <typename T>
T *refused(krfit_error *err, const std::string &why) {
  failed(err, why);
  return nullptr;
}

// The value in single precision, or false when it leaves its range or is
// not finite.
bool to_single(double v, float &out);

}  // namespace krfit_api

#endif
