// phdot_: a dot at a physical point.
#include "libgraf.h"

/* phdot_: x, y in (physical).  Emits the zero-length segment (x,y)-(x,y)
 * straight to zzphph_: no clipping, no dashing, the pen stays.  Returns 0. */
extern "C" int phdot_(const graf_real *x, const graf_real *y) { return zzphph_(x, y, x, y); }
