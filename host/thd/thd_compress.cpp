// thd_compress.cpp -- the write-compression setting, compression file
// suffixes and the plain-file test.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "thd_private.h"

namespace {

// Process-wide setting shared by the setter and getter. Any int is stored unchecked.
int g_write_compression = COMPRESS_NONE;

// An unknown method gives "", so COMPRESS_add_suffix appends nothing and returns a plain copy.
const char *suffix_of(int method) {
  switch (method) {
    case COMPRESS_GZIP: return ".gz";
    case COMPRESS_BZIP2: return ".bz2";
    case COMPRESS_COMPRESS: return ".Z";
    default: return "";
  }
}

}  // namespace

extern "C" void THD_set_write_compression(int method) { g_write_compression = method; }
extern "C" int THD_get_write_compression(void) { return g_write_compression; }

// With GZIP, "a.img" becomes "a.img.gz" and "a.img.gz" is copied unchanged. When the suffix is
// already present, k is 0 and nothing is appended.
extern "C" char *COMPRESS_add_suffix(const char *fname, int method) {
  if (fname == nullptr) return nullptr;
  const char *suf = suffix_of(method);
  const bool has = thd::ends_with(fname, suf);
  const size_t n = std::strlen(fname), k = has ? 0 : std::strlen(suf);
  auto *out = static_cast<char *>(std::malloc(n + k + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, fname, n);
  std::memcpy(out + n, suf, k);
  out[n + k] = '\0';
  return out;
}

extern "C" int THD_is_file(const char *path) {
  struct stat st;
  // stat follows symbolic links, so a link to a regular file gives 1. A directory or a missing
  // path gives 0.
  return path != nullptr && stat(path, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}
