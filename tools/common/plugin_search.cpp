// Finding a plug-in by name: KOVA_PLUGIN_PATH, then the plug-in folder of
// the installation, then the build tree's.  Never the current folder: a
// bare name must not pick up a file planted where the user happens to be.
#include "plugin_search.h"

#include <sys/stat.h>
#include <unistd.h>

#ifdef KOVA_PLUGIN_FROM_LIBRARY
#include <dlfcn.h>
#endif

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "cli.h"

#ifndef KOVA_PLUGIN_RELDIR
#define KOVA_PLUGIN_RELDIR "../lib/kova/plugins"
#endif

namespace kova_cli {

const char kPluginPathVar[] = "KOVA_PLUGIN_PATH";

namespace {

bool is_readable_file(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), R_OK) == 0;
}

bool is_folder(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The non-empty entries of a colon-separated list.
std::vector<std::string> split_path_list(const char *list) {
  std::vector<std::string> dirs;
  if (list == nullptr) return dirs;
  std::string s(list);
  size_t start = 0;
  while (start <= s.size()) {
    size_t colon = s.find(':', start);
    if (colon == std::string::npos) colon = s.size();
    if (colon > start) dirs.push_back(s.substr(start, colon - start));
    start = colon + 1;
  }
  return dirs;
}

// NAME, then NAME.so, in `dir`.
bool find_in_dir(const std::string &dir, const std::string &name, std::string &file) {
  std::string base = dir.back() == '/' ? dir + name : dir + "/" + name;
  for (const std::string &candidate : {base, base + ".so"}) {
    if (is_readable_file(candidate)) {
      file = candidate;
      return true;
    }
  }
  return false;
}

#ifdef KOVA_PLUGIN_FROM_LIBRARY
// Built into a library: the folder of the library file holding this code
// (the loading program may live anywhere), with a trailing '/', or "".
std::string program_dir() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void *>(&is_folder), &info) == 0 || info.dli_fname == nullptr)
    return "";
  char file[PATH_MAX];
  if (realpath(info.dli_fname, file) == nullptr) return "";
  std::string dir(file);
#else
// The folder of this program, with a trailing '/', or "".
std::string program_dir() {
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "";
  exe[n] = '\0';
  std::string dir(exe);
#endif
  size_t slash = dir.rfind('/');
  if (slash == std::string::npos) return "";
  dir.resize(slash + 1);
  return dir;
}

std::string canonical_or_same(const std::string &dir) {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::weakly_canonical(dir, ec);
  return ec ? dir : folder.string();
}

}  // namespace

std::string installed_plugin_dir() {
  const std::string here = program_dir();
  return here.empty() ? "" : canonical_or_same(here + KOVA_PLUGIN_RELDIR);
}

namespace {

// The folders of the program's own installation or build tree.
std::vector<std::string> own_folders() {
  std::vector<std::string> dirs;
  const std::string installed = installed_plugin_dir();
  if (!installed.empty()) dirs.push_back(installed);
  const std::string here = program_dir();
  if (!here.empty() && is_folder(here + "../plugins-out"))
    dirs.push_back(canonical_or_same(here + "../plugins-out"));
  return dirs;
}

}  // namespace

std::vector<std::string> plugin_folders() {
  static bool warned = false;
  std::vector<std::string> dirs;
  for (const std::string &dir : split_path_list(std::getenv(kPluginPathVar))) {
    if (dir[0] == '/')
      dirs.push_back(dir);
    else if (!warned)
      warn(std::string(kPluginPathVar) + " entry " + quoted(dir) +
           " is not an absolute folder: skipped");
  }
  warned = true;
  for (const std::string &dir : own_folders()) dirs.push_back(dir);
  return dirs;
}

bool find_plugin(const std::string &arg, std::string &file, std::string &why) {
  if (arg.empty()) {
    why = "no plug-in named";
    return false;
  }
  if (arg.find('/') != std::string::npos) {
    file = arg;
    return true;
  }
  for (const std::string &dir : plugin_folders())
    if (find_in_dir(dir, arg, file)) return true;
  why = std::string("no such plug-in in ") + kPluginPathVar;
  for (const std::string &dir : own_folders()) why += " or " + dir;
  return false;
}

}  // namespace kova_cli
