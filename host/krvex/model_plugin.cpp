// Loading model plug-ins with dlopen and checking their records.
#include "model_plugin.h"

#include <X11/Intrinsic.h>
#include <dlfcn.h>

#include <cstring>

namespace krvex {

namespace {

// Labels sit in fixed fields of MODEL_LABEL_LEN bytes; a NUL inside the field lets them be read as
// C strings without passing its end.
bool label_terminated(const char *field) {
  return std::memchr(field, '\0', MODEL_LABEL_LEN) != nullptr;
}

// True when the record is usable, otherwise false with the reason in why; the checks run in order
// and the first failure wins.
bool check_record(const MODEL_record *rec, std::string &why) {
  if (rec == nullptr) {
    why = "initialize_model returned no record";
    return false;
  }
  if (!label_terminated(rec->model_label)) {
    why = "model label is not terminated";
    return false;
  }
  if (rec->model_kind != MODEL_KIND_NOISE && rec->model_kind != MODEL_KIND_SIGNAL) {
    why = "model kind " + std::to_string(rec->model_kind) + " is neither noise (0) nor signal (1)";
    return false;
  }
  // param_count bounds the label loop below and is used by the search to split the joined
  // parameters among terms, so a value outside 0..MODEL_MAX_PARAMS is refused here.
  if (rec->param_count < 0 || rec->param_count > MODEL_MAX_PARAMS) {
    why = "parameter count " + std::to_string(rec->param_count) + " is outside 0.." +
          std::to_string(MODEL_MAX_PARAMS);
    return false;
  }
  for (int k = 0; k < rec->param_count; ++k) {
    if (!label_terminated(rec->param_labels[k])) {
      why = "label of parameter " + std::to_string(k) + " is not terminated";
      return false;
    }
  }
  if (rec->evaluate == nullptr) {
    why = "record has no evaluation function";
    return false;
  }
  return true;
}

}  // namespace

bool load_model(const std::string &path, LoadedModel &model, std::string &why) {
  // A bare name would make dlopen search the system's library paths.
  std::string where = path.find('/') == std::string::npos ? "./" + path : path;
  // Clears any pending error so the text read after a failed dlopen belongs to that call.
  dlerror();
  // RTLD_NOW makes unresolved symbols fail here rather than at a later call; RTLD_LOCAL keeps the
  // plug-in's symbols out of the global lookup.
  void *handle = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char *err = dlerror();
    why = std::string("cannot load plug-in: ") + (err ? err : "unknown error");
    return false;
  }
  dlerror();
  void *sym = dlsym(handle, "initialize_model");
  if (sym == nullptr) {
    why = "plug-in has no initialize_model entry point";
    dlclose(handle);
    return false;
  }
  auto *init = reinterpret_cast<model_init_fn *>(sym);
  MODEL_record *rec = init();
  if (!check_record(rec, why)) {
    // A rejected record is freed with XtFree before the library is closed.
    if (rec != nullptr) XtFree(reinterpret_cast<char *>(rec));
    dlclose(handle);
    return false;
  }
  // On success the model owns both the handle and the record until unload_model.
  model.handle = handle;
  model.record = rec;
  model.path = where;
  return true;
}

void unload_model(LoadedModel &model) {
  // Records come from XtMalloc (or malloc, which XtFree releases as well).
  if (model.record != nullptr) XtFree(reinterpret_cast<char *>(model.record));
  if (model.handle != nullptr) dlclose(model.handle);
  // Resets the fields so the freed record and the closed handle are not used again.
  model = LoadedModel{};
}

}  // namespace krvex
