/* rs_: eigenvalues and optionally eigenvectors of a real symmetric matrix. */
#include "eig_priv.h"

/* nm, n: in.  a: in, full symmetric nm x n (lower triangle read);
 * overwritten by the reduction when only eigenvalues are wanted.
 * w: out, eigenvalues ascending.  matz: in, 0 for eigenvalues only.
 * z: out, orthonormal eigenvectors by columns (matz != 0).
 * fv1, fv2: work (n).  ierr: out, the argument check's code (eigsys.h; nothing else touched),
 * otherwise the iteration's code (0: success, j: eigenvalue j failed). */
extern "C" int rs_(const eig_int *nm, const eig_int *n, double *a, double *w, const eig_int *matz,
                   double *z, double *fv1, double *fv2, eig_int *ierr) {
  if (const eig_int bad = eig_check_args(
          {nm, n, a, w, matz, eig_if_used(matz != nullptr && *matz != 0, z), fv1, fv2, ierr}))
    return eig_reject(bad, ierr);
  if (*matz == 0) {
    tred1_(nm, n, a, w, fv1, fv2);
    tqlrat_(n, w, fv2, ierr);
  } else {
    tred2_(nm, n, a, w, fv1, z);
    tql2_(nm, n, w, fv1, z, ierr);
  }
  return 0;
}
