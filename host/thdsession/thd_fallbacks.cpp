// Fall-backs for two calls of the dataset library.  Both are weak: when the
// dataset library is linked in, its own definitions take their place.
#include "thd_session.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace {

bool is_file(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Views a dataset can belong to: original, aligned, standard.
extern "C" __attribute__((weak)) int get_nspaces(void) { return 3; }

// Compression of the file stored under `fname`: 0 gzip, 1 bzip2, 2 compress
// (found with that suffix added, or named so), -1 uncompressed, -666 none.
extern "C" __attribute__((weak)) int COMPRESS_filecode(const char *fname) {
  static const char *const suffixes[] = {".gz", ".bz2", ".Z"};
  if (fname == nullptr || fname[0] == '\0') return -666;
  std::string name(fname);
  for (int code = 0; code < 3; ++code) {
    std::string suf(suffixes[code]);
    bool named = name.size() > suf.size() && name.compare(name.size() - suf.size(), suf.size(), suf) == 0;
    if (named && is_file(fname)) return code;
  }
  if (is_file(fname)) return -1;
  for (int code = 0; code < 3; ++code)
    if (is_file((name + suffixes[code]).c_str())) return code;
  return -666;
}
