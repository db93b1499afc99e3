/* epslon_: unit roundoff scaled to the size of x. */
#include <cmath>
#include "eigsys.h"

/* Returns 2^-52 * |x|: the double-precision value of |3(4/3 - 1) - 1|,
 * held as a constant rather than probed at run time. */
extern "C" double epslon_(const double *x) {
  static const double eps = 2.220446049250313080847263336181640625e-16;
  return eps * std::fabs(*x);
}
