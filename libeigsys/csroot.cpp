/* csroot_: principal complex square root. */
#include <cmath>
#include "eigsys.h"

/* (yr + i yi) = sqrt(xr + i xi) with yr >= 0 and yi carrying the sign of
 * xi.  The inputs are copied first, so outputs may alias them. */
extern "C" int csroot_(const double *xr, const double *xi, double *yr, double *yi) {
  double tr = *xr, ti = *xi;
  double s = std::sqrt(0.5 * (pythag_(&tr, &ti) + std::fabs(tr)));
  if (tr >= 0.0) *yr = s;
  if (ti < 0.0) s = -s;
  if (tr <= 0.0) *yi = s;
  if (tr < 0.0) *yr = 0.5 * (ti / *yi);
  if (tr > 0.0) *yi = 0.5 * (ti / *yr);
  return 0;
}
