/* figi2_: symmetric tridiagonal matrix similar to a nonsymmetric one, with
 * the diagonal similarity accumulated. */
#include <cmath>
#include "eig_priv.h"

/* nm, n: in.  t: in, nm x 3 (layout of rt_).  d, e: out, diagonal and
 * subdiagonal e(2..n).  z: out, the diagonal transformation D with
 * D^-1 t D symmetric.  ierr: out, the argument check's code
 * (eigsys.h); else 0; n+i when t(i,1)t(i-1,3) < 0; 2n+i
 * when that product is zero with one factor non-zero.  On an error row i
 * of z has been zeroed and d(i) is not set. */
extern "C" int figi2_(const eig_int *nm, const eig_int *n, const double *t, double *d, double *e,
                      double *z, eig_int *ierr) {
  if (const eig_int bad = eig_check_args({nm, n, t, d, e, z, ierr})) return eig_reject(bad, ierr);
  const eig_int ld = *nm, nn = *n;
  *ierr = 0;
  for (eig_int i = 1; i <= nn; ++i) {
    for (eig_int j = 1; j <= nn; ++j) z[eig_at(i, j, ld)] = 0.0;
    if (i == 1) {
      z[eig_at(1, 1, ld)] = 1.0;
    } else {
      const double sub = t[eig_at(i, 1, ld)];
      const double sup = t[eig_at(i - 1, 3, ld)];
      const double h = sub * sup;
      if (h < 0.0) {
        *ierr = nn + i;
        return 0;
      }
      if (h == 0.0) {
        if (sub != 0.0 || sup != 0.0) {
          *ierr = 2 * nn + i;
          return 0;
        }
        e[i - 1] = 0.0;
        z[eig_at(i, i, ld)] = 1.0;
      } else {
        e[i - 1] = std::sqrt(h);
        z[eig_at(i, i, ld)] = z[eig_at(i - 1, i - 1, ld)] * e[i - 1] / sup;
      }
    }
    d[i - 1] = t[eig_at(i, 2, ld)];
  }
  return 0;
}
