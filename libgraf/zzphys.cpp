// zzphys_: user point to physical point.
#include <cmath>

#include "graf_private.h"

namespace {

graf_real user_to_phys(graf_real v, graf_int islog, graf_real scale, graf_real offset) {
  if (islog < 0) {
    graf_real mag = std::fabs(v) + 1.0e-37f;
    v = (graf_real)r_lg10(&mag);
  }
  return v * scale + offset;
}

}  // namespace

/* zzphys_: x, y in/out; replaced by the physical point of the user point.
 * A log axis takes log10(|v| + 1e-37) first (0 maps to -37).  Returns 0. */
extern "C" int zzphys_(graf_real *x, graf_real *y) {
  *x = user_to_phys(*x, zzzplt_.ixlog, zzzplt_.xscal, zzzplt_.xoffs);
  *y = user_to_phys(*y, zzzplt_.iylog, zzzplt_.yscal, zzzplt_.yoffs);
  return 0;
}
