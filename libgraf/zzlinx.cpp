// zzlinx_, zzliny_: axis lines with linear ticks.
#include "graf_private.h"

namespace {

// The axis from p1 to p2 along x (vertical == false) or y, at `at` across.
void linear_axis(bool vertical, graf_real p1, graf_real p2, graf_real at, graf_int nmaj,
                 graf_real majlen, graf_int nmin, graf_real minlen) {
  graf_axis_line(vertical, p1, p2, at);
  if (majlen == 0.0f && minlen == 0.0f) return;
  graf_tick(vertical, p1, at, majlen);
  if (nmaj <= 0) return;
  if (nmin <= 0) nmin = 1;  // no minor divisions: major ticks only
  const graf_real step = (p2 - p1) / (graf_real)(nmaj * nmin);
  graf_real pos = p1;
  for (graf_int i = 0; i < nmaj; i++) {
    for (graf_int j = 1; j < nmin; j++) {
      pos += step;
      if (minlen != 0.0f) graf_tick(vertical, pos, at, minlen);
    }
    pos += step;
    graf_tick(vertical, pos, at, majlen);
  }
}

}  // namespace

/* zzlinx_: x1, x2, y, nmaj, majlen, nmin, minlen in (physical).  Draws the
 * line (x1,y)-(x2,y) and, unless both lengths are 0, a major tick (y to
 * y + majlen) at x1 and at the end of each of nmaj divisions, with nmin - 1
 * minor ticks (y to y + minlen, left out when minlen is 0) evenly between.
 * nmaj <= 0: the line and the first major tick only.  nmin <= 0 with
 * nmaj > 0: as nmin = 1 (the major ticks only).  Returns 0. */
extern "C" int zzlinx_(const graf_real *x1, const graf_real *x2, const graf_real *y,
                       const graf_int *nmaj, const graf_real *majlen, const graf_int *nmin,
                       const graf_real *minlen) {
  linear_axis(false, *x1, *x2, *y, *nmaj, *majlen, *nmin, *minlen);
  return 0;
}

/* zzliny_: the same for the vertical line (x,y1)-(x,y2), ticks in x. */
extern "C" int zzliny_(const graf_real *x, const graf_real *y1, const graf_real *y2,
                       const graf_int *nmaj, const graf_real *majlen, const graf_int *nmin,
                       const graf_real *minlen) {
  linear_axis(true, *y1, *y2, *x, *nmaj, *majlen, *nmin, *minlen);
  return 0;
}
