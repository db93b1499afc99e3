// Finding a plug-in by name: the current folder, KOVA_PLUGIN_PATH, then
// the plug-in folder of the installation.
#include "plugin_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#ifndef KOVA_PLUGIN_RELDIR
// Taken relative to the folder holding the running program; a build may define it beforehand.
#define KOVA_PLUGIN_RELDIR "../lib/kova/plugins"
#endif

namespace krvex {

const char kPluginPathVar[] = "KOVA_PLUGIN_PATH";

namespace {

// stat follows symbolic links, so a link to a regular file counts, while folders and missing paths
// do not.
bool is_regular_file(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The non-empty folders of a colon-separated list.
std::vector<std::string> split_path_list(const char *list) {
  std::vector<std::string> dirs;
  if (list == nullptr) return dirs;
  std::string s(list);
  size_t start = 0;
  // The "<=" lets the piece after the last colon be read; empty pieces are skipped, so "a::b:"
  // gives a and b.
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
  // Every folder passed in is non-empty, so back() is defined; a trailing slash is not doubled.
  std::string base = dir.back() == '/' ? dir + name : dir + "/" + name;
  for (const std::string &candidate : {base, base + ".so"}) {
    if (is_regular_file(candidate)) {
      file = candidate;
      return true;
    }
  }
  return false;
}

}  // namespace

std::string installed_plugin_dir() {
  char exe[PATH_MAX];
  // readlink does not end the name with '\0', so one byte is held back for it.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "";
  exe[n] = '\0';
  std::string dir(exe);
  size_t slash = dir.rfind('/');
  if (slash == std::string::npos) return "";
  // Keeps the slash: /opt/kova/bin/krvex gives /opt/kova/bin/../lib/kova/plugins, resolved to
  // /opt/kova/lib/kova/plugins when weakly_canonical succeeds, else returned unresolved.
  dir.resize(slash + 1);
  dir += KOVA_PLUGIN_RELDIR;
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::weakly_canonical(dir, ec);
  return ec ? dir : folder.string();
}

bool find_plugin(const std::string &arg, std::string &file, std::string &why) {
  if (arg.find('/') != std::string::npos) {
    file = arg;
    return true;
  }
  // The current folder comes first, so a file there shadows one of the same name elsewhere.
  std::vector<std::string> dirs = {"."};
  for (const std::string &dir : split_path_list(std::getenv(kPluginPathVar))) dirs.push_back(dir);
  std::string installed = installed_plugin_dir();
  if (!installed.empty()) dirs.push_back(installed);
  for (const std::string &dir : dirs)
    if (find_in_dir(dir, arg, file)) return true;
  why = std::string("no such plug-in in the current folder, ") + kPluginPathVar;
  why += installed.empty() ? std::string(" or the plug-in folder") : " or " + installed;
  return false;
}

}  // namespace krvex
