// tick4_: tick lengths.
#include "graf_private.h"

/* tick4_: lmajx, lminx, lmajy, lminy in: major and minor tick lengths for
 * x axes, then y axes, in thousandths of the page width, sign kept (the
 * sign chooses the side).  Sets tkmajx, tkminx, tkmajy, tkminy.  Returns 0. */
extern "C" int tick4_(const graf_int *lmajx, const graf_int *lminx, const graf_int *lmajy,
                      const graf_int *lminy) {
  graf_plot_state &s = zzzplt_;
  const graf_real unit = 0.001f * (s.pgxhi - s.pgxlo);
  s.tkmajx = (graf_real)*lmajx * unit;
  s.tkminx = (graf_real)*lminx * unit;
  s.tkmajy = (graf_real)*lmajy * unit;
  s.tkminy = (graf_real)*lminy * unit;
  return 0;
}
