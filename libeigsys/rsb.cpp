/* rsb_: real symmetric band matrix. */
#include "eig_priv.h"

/* nm, n, mb: in (mb diagonals, principal one included).
 * a: in, nm x mb, lower half by diagonals: element (i,j), i-mb < j <= i,
 * at a(i, j-i+mb); destroyed.  w: out, eigenvalues ascending.  matz: in.
 * z: out, eigenvectors (matz != 0).  fv1, fv2: work (n).
 * ierr: out, the argument check's code (eigsys.h), 12n when mb <= 0 or mb > n (nothing else
 * touched), otherwise the iteration's code. */
extern "C" int rsb_(const eig_int *nm, const eig_int *n, const eig_int *mb, double *a, double *w,
                    const eig_int *matz, double *z, double *fv1, double *fv2, eig_int *ierr) {
  if (const eig_int bad = eig_check_args(
          {nm, n, mb, a, w, matz, eig_if_used(matz != nullptr && *matz != 0, z), fv1, fv2, ierr}))
    return eig_reject(bad, ierr);
  if (*mb <= 0 || *mb > *n) {
    *ierr = 12 * *n;
    return 0;
  }
  eig_int flag;
  if (*matz != 0) {
    flag = 1;
    bandr_(nm, n, mb, a, w, fv1, fv1, &flag, z);
    tql2_(nm, n, w, fv1, z, ierr);
  } else {
    flag = 0;
    bandr_(nm, n, mb, a, w, fv1, fv2, &flag, z);
    tqlrat_(n, w, fv2, ierr);
  }
  return 0;
}
