/* pythag_: sqrt(a^2 + b^2) without overflow or destructive underflow. */
#include <cmath>
#include "eigsys.h"

/* a, b: in.  Returns the hypotenuse by an iteration that needs no square
 * root.  Arguments that are not finite give a non-finite result; the
 * iteration is bounded so the routine always returns. */
extern "C" double pythag_(const double *a, const double *b) {
  double fa = std::fabs(*a), fb = std::fabs(*b);
  double p = fa >= fb ? fa : fb;
  double q = fa >= fb ? fb : fa;
  if (std::isnan(fa) || std::isnan(fb)) return fa + fb;
  if (p == 0.0) return p;
  if (std::isinf(p)) return p;
  double r = (q / p) * (q / p);
  /* The iteration converges cubically; a handful of rounds suffice for
     * any finite r in [0, 1].  The bound only guards against surprises. */
  for (int round = 0; round < 64; ++round) {
    double t = 4.0 + r;
    if (t == 4.0) break;
    double s = r / t;
    double u = 1.0 + 2.0 * s;
    p = u * p;
    r = (s / u) * (s / u) * r;
  }
  return p;
}
