/* figi_: symmetric tridiagonal matrix similar to a nonsymmetric one. */
#include <cmath>
#include "eig_priv.h"

/* nm, n: in.  t: in, nm x 3 (sub, diagonal, super; layout of rt_).
 * d: out, diagonal.  e: out, subdiagonal in e(2..n).  e2: out, squares in
 * e2(2..n); may be the same array as e, which then ends unsquared.
 * ierr: out, the argument check's code (eigsys.h); else 0; n+i (stop at once) when t(i,1)t(i-1,3) < 0; -(3n+i) when
 * that product is zero with one factor non-zero (the last such i). */
extern "C" int figi_(const eig_int *nm, const eig_int *n, const double *t, double *d, double *e,
                     double *e2, eig_int *ierr) {
  if (const eig_int bad = eig_check_args({nm, n, t, d, e, e2, ierr})) return eig_reject(bad, ierr);
  const eig_int ld = *nm, nn = *n;
  *ierr = 0;
  for (eig_int i = 1; i <= nn; ++i) {
    if (i > 1) {
      const double sub = t[eig_at(i, 1, ld)];
      const double sup = t[eig_at(i - 1, 3, ld)];
      const double p = sub * sup;
      e2[i - 1] = p;
      if (p < 0.0) {
        *ierr = nn + i;
        return 0;
      }
      if (p == 0.0 && (sub != 0.0 || sup != 0.0)) *ierr = -(3 * nn + i);
      e[i - 1] = std::sqrt(p);
    }
    d[i - 1] = t[eig_at(i, 2, ld)];
  }
  return 0;
}
