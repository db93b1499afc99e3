/* rst_: real symmetric tridiagonal matrix. */
#include "eig_priv.h"

/* nm, n: in.  w: in, the diagonal; out, eigenvalues ascending.
 * e: in, subdiagonal in e(2..n) (e(1) arbitrary); overwritten.
 * matz: in.  z: out, eigenvectors (matz != 0).
 * ierr: out, the argument check's code (eigsys.h; nothing touched), else the iteration's code. */
extern "C" int rst_(const eig_int *nm, const eig_int *n, double *w, double *e, const eig_int *matz,
                    double *z, eig_int *ierr) {
  if (const eig_int bad =
          eig_check_args({nm, n, w, e, matz, eig_if_used(matz != nullptr && *matz != 0, z), ierr}))
    return eig_reject(bad, ierr);
  if (*matz == 0) {
    imtql1_(n, w, e, ierr);
  } else {
    eig_set_identity(*nm, *n, z);
    imtql2_(nm, n, w, e, z, ierr);
  }
  return 0;
}
