// api_model.cpp -- models through the C interface: loading by path or
// name, the record's contents, evaluation, the error reporting.
#include <dlfcn.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>

#include "api_common.h"
#include "cli.h"
#include "plugin_search.h"

namespace krfit_api {

// At most one byte less than the buffer is copied and a terminator always follows, so a long
// message is cut short. A null `err` only returns -1.
int failed(krfit_error *err, const std::string &why) {
  if (err != nullptr) {
    const size_t n = std::min(why.size(), sizeof err->message - 1);
    std::memcpy(err->message, why.data(), n);
    err->message[n] = '\0';
  }
  return -1;
}

bool to_single(double v, float &out) {
  // Infinities and NaN fail the comparison, and so does a finite double above FLT_MAX. A value in
  // range is rounded to single precision.
  if (!(std::fabs(v) <= FLT_MAX)) return false;
  out = static_cast<float>(v);
  return true;
}

namespace {

// Plug-ins name no library: they find the image library, the parser,
// XtMalloc and the rest in the global scope.  This library brings them
// (they are its dependencies); when it was itself loaded RTLD_LOCAL (as a
// dependency of a Python extension is), it is made global here, with its
// dependencies, before a plug-in is loaded.
void make_global() {
  Dl_info info;
  // dladdr finds this library's own file through one of its functions. RTLD_NOLOAD reopens only an
  // image already loaded, so the call changes its symbols to global scope without loading
  // anything.
  if (dladdr(reinterpret_cast<void *>(&make_global), &info) != 0 && info.dli_fname != nullptr)
    dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL);
}

}  // namespace

}  // namespace krfit_api

using krfit_api::failed;
using krfit_api::refused;

extern "C" {

krfit_model *krfit_model_load(const char *plugin, krfit_error *err) {
  try {
    // A null name is passed on as an empty one, which find_plugin then judges.
    const std::string name = plugin != nullptr ? plugin : "";
    std::string file, why;
    if (!kova_cli::find_plugin(name, file, why))
      return refused<krfit_model>(err, kova_cli::quoted(name) + ": " + why);
    // This must come before load_model, so that the plug-in's undefined symbols can resolve
    // against this library's dependencies.
    krfit_api::make_global();
    auto *model = new krfit_model;
    if (!krvex::load_model(file, model->loaded, why)) {
      delete model;
      return refused<krfit_model>(err, kova_cli::quoted(name) + ": " + why);
    }
    return model;
  } catch (const std::bad_alloc &) {
    return refused<krfit_model>(err, "out of memory");
  }
}

void krfit_model_release(krfit_model *model) {
  // Null is accepted. Fits created from this model hold pointers to its record.
  if (model == nullptr) return;
  krvex::unload_model(model->loaded);
  delete model;
}

const char *krfit_model_label(const krfit_model *model) {
  return model->loaded.record->model_label;
}

const char *krfit_model_file(const krfit_model *model) { return model->loaded.path.c_str(); }

int krfit_model_kind(const krfit_model *model) {
  return model->loaded.record->model_kind == MODEL_KIND_SIGNAL ? KRFIT_SIGNAL : KRFIT_NOISE;
}

int krfit_model_param_count(const krfit_model *model) { return model->loaded.record->param_count; }

const char *krfit_model_param_label(const krfit_model *model, int k) {
  const MODEL_record *r = model->loaded.record;
  // Returns null for an index out of range.
  return k >= 0 && k < r->param_count ? r->param_labels[k] : nullptr;
}

int krfit_model_default_bounds(const krfit_model *model, int k, double *lower, double *upper) {
  const MODEL_record *r = model->loaded.record;
  if (k < 0 || k >= r->param_count) return -1;
  *lower = r->lower_bounds[k];
  *upper = r->upper_bounds[k];
  return 0;
}

int krfit_model_evaluate(const krfit_model *model, const double *params, int n_points,
                         const double *times, const double *regressor, float *values,
                         krfit_error *err) {
  try {
    const MODEL_record *r = model->loaded.record;
    // The extra slot gives a valid pointer even for a model with no parameters.
    std::vector<float> p(static_cast<size_t>(r->param_count) + 1, 0.0f);
    for (int k = 0; k < r->param_count; ++k)
      if (!krfit_api::to_single(params[k], p[k]))
        return failed(
            err, "parameter " + std::to_string(k) + " is not a finite single-precision number");
    // The parameters are checked even when there are no points. That case then returns 0 without
    // writing to `values`.
    if (n_points <= 0) return 0;
    std::vector<float> t(static_cast<size_t>(n_points)), ort;
    for (int i = 0; i < n_points; ++i)
      if (!krfit_api::to_single(times[i], t[i]))
        return failed(
            err, "time point " + std::to_string(i) + " is not a finite single-precision number");
    if (regressor != nullptr) {
      ort.resize(t.size());
      for (int i = 0; i < n_points; ++i)
        if (!krfit_api::to_single(regressor[i], ort[i]))
          return failed(err, "regressor value " + std::to_string(i) +
                                 " is not a finite single-precision number");
    }
    krvex::TimeRows rows;
    rows.build(t, ort);
    // The output has one spare element; only one value per time point is copied to `values`.
    std::vector<float> out(t.size() + 1, 0.0f);
    r->evaluate(p.data(), rows.count(), rows.rows.data(), out.data());
    std::memcpy(values, out.data(), sizeof(float) * t.size());
    return 0;
  } catch (const std::bad_alloc &) {
    return failed(err, "out of memory");
  }
}

}  // extern "C"
