// zzlogx_, zzlogy_: axis lines with logarithmic ticks.
#include "graf_private.h"

namespace {

// Where 2, 3, ..., 9 lie within a decade.
const graf_real kTmlog[8] = {0.30103f, 0.47712f, 0.60206f, 0.69897f,
                             0.77815f, 0.84509f, 0.90309f, 0.95424f};

void log_axis(bool vertical, graf_real p1, graf_real p2, graf_real at, graf_int ndec,
              graf_real majlen, graf_real minlen) {
  graf_axis_line(vertical, p1, p2, at);
  if (majlen == 0.0f && minlen == 0.0f) return;
  graf_tick(vertical, p1, at, majlen);
  if (ndec <= 0) return;
  const graf_real decade = (p2 - p1) / (graf_real)ndec;
  graf_real start = p1;
  for (graf_int i = 0; i < ndec; i++) {
    if (minlen != 0.0f)
      for (graf_real frac : kTmlog) graf_tick(vertical, start + frac * decade, at, minlen);
    start += decade;
    graf_tick(vertical, start, at, majlen);
  }
}

}  // namespace

/* zzlogx_: x1, x2, y, ndec, majlen, minlen in (physical).  Draws the line
 * (x1,y)-(x2,y) and, unless both lengths are 0, major ticks at x1 and at
 * the end of each of ndec equal decades, with minor ticks at log10 2..9 of
 * each decade (left out when minlen is 0).  ndec <= 0: the line and the
 * first major tick only.  Returns 0. */
extern "C" int zzlogx_(const graf_real *x1, const graf_real *x2, const graf_real *y,
                       const graf_int *ndec, const graf_real *majlen, const graf_real *minlen) {
  log_axis(false, *x1, *x2, *y, *ndec, *majlen, *minlen);
  return 0;
}

/* zzlogy_: the same for the vertical line (x,y1)-(x,y2), ticks in x. */
extern "C" int zzlogy_(const graf_real *x, const graf_real *y1, const graf_real *y2,
                       const graf_int *ndec, const graf_real *majlen, const graf_real *minlen) {
  log_axis(true, *y1, *y2, *x, *ndec, *majlen, *minlen);
  return 0;
}
