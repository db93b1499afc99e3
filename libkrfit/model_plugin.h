// model_plugin.h -- loading a model plug-in into the fitting program.
#ifndef KOVA_KRVEX_MODEL_PLUGIN_H
#define KOVA_KRVEX_MODEL_PLUGIN_H

#include <string>

#include "fitmodel.h"

namespace krvex {

struct LoadedModel {
  void *handle = nullptr;          // dlopen handle, kept open while in use
  MODEL_record *record = nullptr;  // owned here once loaded
  std::string path;
};

// Load the plug-in at `path`, call its initialize_model and check the
// record.  On failure returns false and sets `why`.
bool load_model(const std::string &path, LoadedModel &model, std::string &why);
void unload_model(LoadedModel &model);

}  // namespace krvex

#endif
