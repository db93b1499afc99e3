// frstpt_: pen to a user point.
#include "graf_private.h"

/* frstpt_: x, y in (user).  Moves the pen to the point's physical place;
 * nothing is drawn.  Returns 0. */
extern "C" int frstpt_(const graf_real *x, const graf_real *y) {
  graf_real px = *x, py = *y;
  zzphys_(&px, &py);
  zzzplt_.penx = px;
  zzzplt_.peny = py;
  return 0;
}
