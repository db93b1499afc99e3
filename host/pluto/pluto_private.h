// pluto_private.h -- helpers shared by the toolkit's own sources.
#ifndef KOVA_PLUTO_PRIVATE_H
#define KOVA_PLUTO_PRIVATE_H

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

namespace pluto {

// True when `name` has no folder part or its folder is the current
// session's folder (pluto_session.cpp); `folder` gets the session folder.
bool in_session_folder(const std::string &name, std::string &folder);

// Formats a reason into why[0..whylen) (nothing when why is NULL or
// whylen is 0).
inline void vsay(char *why, size_t whylen, const char *fmt, va_list ap) {
  if (why != nullptr && whylen > 0) std::vsnprintf(why, whylen, fmt, ap);
}

inline void say(char *why, size_t whylen, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
inline void say(char *why, size_t whylen, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsay(why, whylen, fmt, ap);
  va_end(ap);
}

// 10^decimals: a number item's stored integers per unit.
inline double scale_of(int decimals) {
  double s = 1.0;
  for (int i = 0; i < decimals; ++i) s *= 10.0;
  return s;
}

}  // namespace pluto

#endif
