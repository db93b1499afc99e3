// plugin_search.h -- finding a plug-in file from what the user typed; the
// one lookup of every program that loads plug-ins by name.
#ifndef KOVA_TOOLS_PLUGIN_SEARCH_H
#define KOVA_TOOLS_PLUGIN_SEARCH_H

#include <string>
#include <vector>

namespace kova_cli {

// The environment variable holding extra plug-in folders (colon separated).
extern const char kPluginPathVar[];

// find_plugin: the file to load for the plug-in argument `arg`.
//   - an argument holding a '/' is a path ("./x.so", "/abs/x.so"), used as
//     it is: the user named the file;
//   - a bare name is looked up as NAME, then NAME.so, in each folder of
//     plugin_folders() in turn.  The current folder is never searched.
// The file found must be a regular file that can be read.  On success
// sets `file` and returns true; otherwise returns false and sets `why`
// (naming where it looked).  Relative entries of KOVA_PLUGIN_PATH are
// skipped, with a warning on standard error.
bool find_plugin(const std::string &arg, std::string &file, std::string &why);

// plugin_folders: where bare names are searched, in order: the absolute
// folders of KOVA_PLUGIN_PATH, then the installed plug-in folder
// (installed_plugin_dir), then the build tree's plug-in folder beside the
// program's folder (../plugins-out), when it exists.
std::vector<std::string> plugin_folders();

// installed_plugin_dir: the plug-in folder of the installation this program
// belongs to, found from the program's own location (so an installation
// can be moved), or "" when that location is unknown.
std::string installed_plugin_dir();

}  // namespace kova_cli

#endif
