// Environment lookups: plain, yes/no tests and numbers.
#include "kova_util.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Compare the trimmed value with one of `words`, case-insensitively.
bool value_is_one_of(const char *value, const char *const *words) {
  // A NULL value, as from an unset variable, matches no word, so both the yes and the no test give
  // 0 for it.
  if (value == nullptr) return false;
  while (std::isspace(static_cast<unsigned char>(*value))) ++value;
  // Leading white space was skipped above and trailing white space is cut here by shortening len,
  // so " On\n" is compared as "On", length 2.
  size_t len = std::strlen(value);
  while (len > 0 && std::isspace(static_cast<unsigned char>(value[len - 1]))) --len;
  for (; *words != nullptr; ++words) {
    // The length check keeps a prefix from matching: "Y" is tested against "YES" only when len is
    // 3.
    if (std::strlen(*words) == len && strncasecmp(value, *words, len) == 0) return true;
  }
  return false;
}

}  // namespace

extern "C" char *my_getenv(const char *name) {
  if (name == nullptr || *name == '\0') return nullptr;
  return std::getenv(name);
}

extern "C" int KOVA_yesenv(const char *name) {
  static const char *const yes[] = {"YES", "Y", "TRUE", "ON", "1", nullptr};
  return value_is_one_of(my_getenv(name), yes) ? 1 : 0;
}

extern "C" int KOVA_noenv(const char *name) {
  static const char *const no[] = {"NO", "N", "FALSE", "OFF", "0", nullptr};
  return value_is_one_of(my_getenv(name), no) ? 1 : 0;
}

extern "C" double KOVA_numenv(const char *name) {
  const char *value = my_getenv(name);
  if (value == nullptr) return 0.0;
  char *end = nullptr;
  // Cleared first so that ERANGE can only come from this strtod call.
  errno = 0;
  double v = std::strtod(value, &end);
  // No digits (end unmoved), an out-of-range value, or an accepted "inf" or "nan" all give 0;
  // trailing text is ignored, so "2.5x" gives 2.5.
  if (end == value || errno == ERANGE || !std::isfinite(v)) return 0.0;
  return v;
}
