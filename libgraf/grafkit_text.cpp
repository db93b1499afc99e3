// Value-taking wrappers of the text writers.
#include <cstring>

#include "libgraf.h"

namespace {

typedef int (*text_writer)(const graf_real *, const graf_real *, const char *, const graf_int *,
                           const graf_int *, const graf_int *, const graf_int *, graf_int);

// Widens the values and calls `writer` with nchar = sign * strlen(text).
void write_text(text_writer writer, int sign, float x, float y, const char *text, int size,
                int angle, int justify) {
  if (!text) text = "";
  const graf_int len = (graf_int)strlen(text);
  const graf_int nchar = sign * len;
  const graf_int sz = size, an = angle, ju = justify;
  writer(&x, &y, text, &nchar, &sz, &an, &ju, len);
}

}  // namespace

/* grafkit_pwrit: pwrit_ with nchar = strlen(text): (x, y) is a user point
 * (physical for an empty text).  NULL text counts as empty. */
extern "C" void grafkit_pwrit(float x, float y, const char *text, int size, int angle,
                              int justify) {
  write_text(pwrit_, 1, x, y, text, size, angle, justify);
}

/* grafkit_pwritf: pwritf_ (formatted text) at a user point. */
extern "C" void grafkit_pwritf(float x, float y, const char *text, int size, int angle,
                               int justify) {
  write_text(pwritf_, 1, x, y, text, size, angle, justify);
}

/* grafkit_pwritf_phys: pwritf_ at a physical point (nchar = -strlen(text)). */
extern "C" void grafkit_pwritf_phys(float x, float y, const char *text, int size, int angle,
                                    int justify) {
  write_text(pwritf_, -1, x, y, text, size, angle, justify);
}
