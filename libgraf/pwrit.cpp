// pwrit_: a text string in the stroke font.
#include <cmath>
#include <cstring>

#include "graf_private.h"

namespace {

const graf_int kScanToNul = 999;

graf_int text_count(const char *text, graf_int nchar) {
  graf_int n = nchar < 0 ? -nchar : nchar;
  if (n == kScanToNul) n = (graf_int)strnlen(text, kScanToNul);
  return n;
}

}  // namespace

/* pwrit_: x, y in (user when nchar > 0, physical otherwise); text in;
 * nchar, size, angle, justify in (see libgraf.h); text_len not used.
 * Draws |nchar| characters (999: up to the first NUL within 999) through
 * zzchar_, each advancing size/1000 of the page width along the angle, and
 * leaves the pen after the last advance.  Returns 0. */
extern "C" int pwrit_(const graf_real *x, const graf_real *y, const char *text,
                      const graf_int *nchar, const graf_int *size, const graf_int *angle,
                      const graf_int *justify, graf_int /*text_len*/) {
  const graf_plot_state &s = zzzplt_;
  const graf_real w = (graf_real)graf_size_from_code(*size) / 1000.0f * (s.pgxhi - s.pgxlo);
  const graf_real a = (graf_real)*angle * (graf_real)M_PI / 180.0f;
  const graf_real dx = w * std::cos(a), dy = w * std::sin(a);
  const graf_real ct = dx * 0.1666667f, st = dy * 0.1666667f;

  graf_real px = *x, py = *y;
  if (*nchar > 0) zzphys_(&px, &py);
  const graf_int n = text_count(text, *nchar);

  if (*justify != -2) {
    px += (7.0f / 12.0f) * dy;
    py -= (7.0f / 12.0f) * dx;
    graf_real back = 0.0f;
    if (*justify == 1) back = (graf_real)n;
    if (*justify == 0) back = (graf_real)n / 2.0f;
    px -= back * dx;
    py -= back * dy;
  }
  for (graf_int i = 0; i < n; i++) {
    zzchar_(text + i, &px, &py, &ct, &st, 1);
    px += dx;
    py += dy;
  }
  zzzplt_.penx = px;
  zzzplt_.peny = py;
  return 0;
}
