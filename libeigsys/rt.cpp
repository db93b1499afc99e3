/* rt_: nonsymmetric tridiagonal matrix with non-negative off-diagonal
 * products (similar to a symmetric one). */
#include "eig_priv.h"

/* nm, n: in.  a: in, nm x 3 (column 1 subdiagonal in rows 2..n, column 2
 * diagonal, column 3 superdiagonal in rows 1..n-1).  w: out, eigenvalues
 * ascending.  matz: in.  z: out, eigenvectors (matz != 0).  fv1: work (n).
 * ierr: out, the argument check's code (eigsys.h; nothing touched); n+i when a(i,1)a(i-1,3)
 * is negative; 2n+i (eigenvectors wanted) when that product is zero with
 * one factor non-zero; otherwise the iteration's code. */
extern "C" int rt_(const eig_int *nm, const eig_int *n, double *a, double *w, const eig_int *matz,
                   double *z, double *fv1, eig_int *ierr) {
  if (const eig_int bad = eig_check_args(
          {nm, n, a, w, matz, eig_if_used(matz != nullptr && *matz != 0, z), fv1, ierr}))
    return eig_reject(bad, ierr);
  if (*matz == 0) {
    figi_(nm, n, a, w, fv1, fv1, ierr);
    if (*ierr > 0) return 0;
    imtql1_(n, w, fv1, ierr);
  } else {
    figi2_(nm, n, a, w, fv1, z, ierr);
    if (*ierr != 0) return 0;
    imtql2_(nm, n, w, fv1, z, ierr);
  }
  return 0;
}
