// plugin_search.h -- finding a plug-in file from what the user typed.
#ifndef KOVA_KRVEX_PLUGIN_SEARCH_H
#define KOVA_KRVEX_PLUGIN_SEARCH_H

#include <string>

namespace krvex {

// The environment variable holding extra plug-in folders (colon separated).
extern const char kPluginPathVar[];

// find_plugin: the file to load for the plug-in argument `arg`.
//   - an argument holding a '/' is a path, used as it is;
//   - a bare name is looked up as NAME, then NAME.so, in the current
//     folder, then in each folder of KOVA_PLUGIN_PATH in turn, then in the
//     installed plug-in folder (installed_plugin_dir).
// On success sets `file` and returns true; otherwise returns false and
// sets `why` (naming where it looked).
bool find_plugin(const std::string &arg, std::string &file, std::string &why);

// installed_plugin_dir: the plug-in folder of the installation this program
// belongs to, found from the program's own location (so an installation
// can be moved), or "" when that location is unknown.
std::string installed_plugin_dir();

}  // namespace krvex

#endif
