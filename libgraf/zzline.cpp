// zzline_: a clipped, dashed physical segment; moves the pen.
#include "graf_private.h"

/* zzline_: x1, y1, x2, y2 in (physical; the caller's values are not
 * changed).  Draws the part inside the clip window through phline_ and
 * moves the pen to the unclipped (x2, y2).  Returns 0. */
extern "C" int zzline_(const graf_real *x1, const graf_real *y1, const graf_real *x2,
                       const graf_real *y2) {
  graf_real a = *x1, b = *y1, c = *x2, d = *y2;
  const graf_real endx = *x2, endy = *y2;  // the arguments may be the pen itself
  zzclip_(&a, &b, &c, &d);
  if (a >= zzzplt_.pgxlo) phline_(&a, &b, &c, &d);
  zzzplt_.penx = endx;
  zzzplt_.peny = endy;
  return 0;
}
