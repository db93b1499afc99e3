// string_substitute: replace every occurrence of one text by another.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kova_text.h"

/* string_substitute
 *   src   in   text to search (not changed)
 *   targ  in   text to find; must not be empty
 *   repl  in   replacement (NULL: empty)
 *   returns a new text owned by the caller (free), or NULL when nothing was
 *   replaced, an argument is unusable or memory runs out. */
extern "C" char *string_substitute(const char *src, const char *targ, const char *repl) {
  if (src == nullptr || targ == nullptr || *targ == '\0') return nullptr;
  if (repl == nullptr) repl = "";
  const size_t nt = std::strlen(targ), nr = std::strlen(repl), ns = std::strlen(src);
  size_t count = 0;
  for (const char *p = std::strstr(src, targ); p != nullptr; p = std::strstr(p + nt, targ)) ++count;
  if (count == 0) return nullptr;
  size_t out_len = ns;
  if (nr > nt) {
    const size_t grow = nr - nt;
    if (count > (SIZE_MAX - 1 - ns) / grow) return nullptr;
    out_len = ns + count * grow;
  } else {
    out_len = ns - count * (nt - nr);
  }
  char *out = static_cast<char *>(std::malloc(out_len + 1));
  if (out == nullptr) return nullptr;
  char *w = out;
  const char *r = src;
  for (const char *p = std::strstr(r, targ); p != nullptr; p = std::strstr(r, targ)) {
    std::memcpy(w, r, static_cast<size_t>(p - r));
    w += p - r;
    std::memcpy(w, repl, nr);
    w += nr;
    r = p + nt;
  }
  std::strcpy(w, r);
  return out;
}
