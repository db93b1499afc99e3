// fitmod_plugin.h -- shared pieces of every model plug-in.  Header-only:
// each plug-in is a separate shared object with no library of its own, so
// the helpers are inlined into each one.
#ifndef KOVA_FITMOD_PLUGIN_H
#define KOVA_FITMOD_PLUGIN_H

#include <X11/Intrinsic.h>

#include "fitmodel.h"
#include "mri_image.h"

#define FITMOD_EXPORT extern "C" __attribute__((visibility("default")))

namespace fitmod {

struct ParamSpec {
  const char *label;
  float lower;
  float upper;
};

// Copy a NUL-terminated text into a fixed field of MODEL_LABEL_LEN bytes,
// writing only the text and its terminator (the record is not cleared).
inline void copy_label(char *field, const char *text) {
  int i = 0;
  for (; i < MODEL_LABEL_LEN - 1 && text[i] != '\0'; ++i) field[i] = text[i];
  field[i] = '\0';
}

// Fill the record fields a plug-in owns, leaving every other byte as found.
inline void fill_record_n(MODEL_record *mrec, const char *label, int kind, const ParamSpec *params,
                          int count, model_eval_fn *fn) {
  copy_label(mrec->model_label, label);
  mrec->model_kind = kind;
  mrec->param_count = count;
  for (int k = 0; k < count; ++k) {
    copy_label(mrec->param_labels[k], params[k].label);
    mrec->lower_bounds[k] = params[k].lower;
    mrec->upper_bounds[k] = params[k].upper;
  }
  mrec->evaluate = fn;
}

template <int N>
void fill_record(MODEL_record *mrec, const char *label, int kind, const ParamSpec (&params)[N],
                 model_eval_fn *fn) {
  fill_record_n(mrec, label, kind, params, N, fn);
}

inline void fill_record_noparams(MODEL_record *mrec, const char *label, int kind,
                                 model_eval_fn *fn) {
  fill_record_n(mrec, label, kind, nullptr, 0, fn);
}

inline MODEL_record *allocate_record() {
  return reinterpret_cast<MODEL_record *>(XtMalloc(sizeof(MODEL_record)));
}

// Evaluate model M at every point.  M is built once per call from the
// parameter vector and gives the value of one time row (column 1 the time,
// column 2 the extra regressor).  Nothing is written for n_points <= 0.
template <typename M>
inline void evaluate_points(float *param_values, int n_points, float **time_rows,
                            float *out_values) {
  if (n_points <= 0) return;
  const M model(param_values);
  for (int i = 0; i < n_points; ++i) out_values[i] = model(time_rows[i]);
}

}  // namespace fitmod

// The plug-in's table of image-library entry points, resolved at load time
// against the host.  Index 0..4; the index is not checked.
#define FITMOD_FORCED_LOADS                                                                    \
  static void *const fitmod_forced_table[5] = {                                                \
      reinterpret_cast<void *>(&mri_read_ascii), reinterpret_cast<void *>(&mri_to_float),      \
      reinterpret_cast<void *>(&mri_transpose), reinterpret_cast<void *>(&mri_free), nullptr}; \
  FITMOD_EXPORT void *ZQP_forced_loads(int index) { return fitmod_forced_table[index]; }

// Defines initialize_model for a model with a parameter table.
#define FITMOD_DEFINE_MODEL(label, kind, params, fn)                         \
  FITMOD_FORCED_LOADS                                                        \
  FITMOD_EXPORT MODEL_record *initialize_model(void) {                       \
    MODEL_record *mrec = fitmod::allocate_record();                          \
    if (mrec != nullptr) fitmod::fill_record(mrec, label, kind, params, fn); \
    return mrec;                                                             \
  }

#define FITMOD_DEFINE_MODEL_NOPARAMS(label, kind, fn)                         \
  FITMOD_FORCED_LOADS                                                         \
  FITMOD_EXPORT MODEL_record *initialize_model(void) {                        \
    MODEL_record *mrec = fitmod::allocate_record();                           \
    if (mrec != nullptr) fitmod::fill_record_noparams(mrec, label, kind, fn); \
    return mrec;                                                              \
  }

// A whole plug-in from a per-point model M: its evaluation entry point
// (signal_model or noise_model), initialize_model and ZQP_forced_loads.
#define FITMOD_PLUGIN(M, entry, kind, label, params)                             \
  FITMOD_EXPORT void entry(float *param_values, int n_points, float **time_rows, \
                           float *out_values) {                                  \
    fitmod::evaluate_points<M>(param_values, n_points, time_rows, out_values);   \
  }                                                                              \
  FITMOD_DEFINE_MODEL(label, kind, params, entry)

#define FITMOD_SIGNAL_PLUGIN(M, label, params) \
  FITMOD_PLUGIN(M, signal_model, MODEL_KIND_SIGNAL, label, params)
#define FITMOD_NOISE_PLUGIN(M, label, params) \
  FITMOD_PLUGIN(M, noise_model, MODEL_KIND_NOISE, label, params)

#endif
