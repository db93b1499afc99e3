// api_catalog.cpp -- the model plug-ins the lookup can find, by name.
#include <dirent.h>

#include <algorithm>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "api_common.h"
#include "plugin_search.h"

// Holds the plug-ins as (name, file path) pairs, sorted by name because they are copied out of a
// std::map.
struct krfit_catalog {
  std::vector<std::pair<std::string, std::string>> entries;  // name, file
};

namespace {

// The length test is strict, so a file named only ".so" is skipped rather than giving an empty
// name.
bool ends_with(const std::string &s, const std::string &tail) {
  return s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

extern "C" {

krfit_catalog *krfit_catalog_open(krfit_error *err) {
  try {
    std::map<std::string, std::string> found;
    // Folders are scanned in the order plugin_folders gives them, and a folder that cannot be
    // opened is skipped.
    for (const std::string &dir : kova_cli::plugin_folders()) {
      DIR *d = opendir(dir.c_str());
      if (d == nullptr) continue;
      while (const dirent *e = readdir(d)) {
        const std::string file = e->d_name;
        if (!ends_with(file, ".so")) continue;
        const std::string name = file.substr(0, file.size() - 3);
        // When a name turns up in several folders, the first folder scanned wins.
        if (found.count(name) == 0) found[name] = dir + "/" + file;
      }
      closedir(d);
    }
    // The caller owns the catalog and frees it with krfit_catalog_release.
    auto *c = new krfit_catalog;
    c->entries.assign(found.begin(), found.end());
    return c;
  } catch (const std::bad_alloc &) {
    return krfit_api::refused<krfit_catalog>(err, "out of memory");
  }
}

int krfit_catalog_count(const krfit_catalog *catalog) {
  return static_cast<int>(catalog->entries.size());
}

// An index outside 0..count-1 gives null; the returned pointer lives as long as the catalog.
const char *krfit_catalog_name(const krfit_catalog *catalog, int i) {
  if (i < 0 || i >= krfit_catalog_count(catalog)) return nullptr;
  return catalog->entries[static_cast<size_t>(i)].first.c_str();
}

const char *krfit_catalog_file(const krfit_catalog *catalog, int i) {
  if (i < 0 || i >= krfit_catalog_count(catalog)) return nullptr;
  return catalog->entries[static_cast<size_t>(i)].second.c_str();
}

void krfit_catalog_release(krfit_catalog *catalog) { delete catalog; }

}  // extern "C"
