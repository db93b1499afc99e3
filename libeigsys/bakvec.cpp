/* bakvec_: back-transformation after figi_. */
#include "eig_priv.h"

/* nm, n: in.  t: in, the nonsymmetric tridiagonal matrix (layout of rt_).
 * e: in, the symmetrized subdiagonal from figi_; overwritten with the
 * diagonal similarity.  m: in, number of columns.  z: in/out, eigenvectors
 * of the symmetric matrix in, of t out.  ierr: out, the argument check's code
 * (eigsys.h); else 0, or 2n+i when e(i)
 * is zero while t(i,1) or t(i-1,3) is not (z then untouched). */
extern "C" int bakvec_(const eig_int *nm, const eig_int *n, const double *t, double *e,
                       const eig_int *m, double *z, eig_int *ierr) {
  if (const eig_int bad =
          eig_check_args({nm, n, t, e, m, eig_if_used(m != nullptr && *m != 0, z), ierr}))
    return eig_reject(bad, ierr);
  const eig_int ld = *nm, nn = *n;
  *ierr = 0;
  if (*m == 0) return 0;
  e[0] = 1.0;
  if (nn == 1) return 0;
  for (eig_int i = 2; i <= nn; ++i) {
    if (e[i - 1] != 0.0) {
      e[i - 1] = e[i - 1] * e[i - 2] / t[eig_at(i - 1, 3, ld)];
    } else if (t[eig_at(i, 1, ld)] != 0.0 || t[eig_at(i - 1, 3, ld)] != 0.0) {
      *ierr = 2 * nn + i;
      return 0;
    } else {
      e[i - 1] = 1.0;
    }
  }
  for (eig_int j = 1; j <= *m; ++j) {
    double *col = z + (j - 1) * ld;
    for (eig_int i = 2; i <= nn; ++i) col[i - 1] *= e[i - 1];
  }
  return 0;
}
