/* rsgba_: generalized symmetric problem B*A*x = lambda*x. */
#include "eig_priv.h"

/* nm, n: in.  a: in, symmetric (upper triangle read); overwritten.
 * b: in, symmetric positive definite (upper triangle read); its strict
 * lower triangle receives the Cholesky factor.  w: out, eigenvalues
 * ascending.  matz: in.  z: out, eigenvectors x (matz != 0).
 * fv1, fv2: work (n); fv2 carries the factor's diagonal.
 * ierr: out, the argument check's code (eigsys.h; nothing touched); the factorization's code
 * when B is not positive definite (w, z untouched); else the iteration's. */
extern "C" int rsgba_(const eig_int *nm, const eig_int *n, double *a, double *b, double *w,
                      const eig_int *matz, double *z, double *fv1, double *fv2, eig_int *ierr) {
  if (const eig_int bad = eig_check_args(
          {nm, n, a, b, w, matz, eig_if_used(matz != nullptr && *matz != 0, z), fv1, fv2, ierr}))
    return eig_reject(bad, ierr);
  reduc2_(nm, n, a, b, fv2, ierr);
  if (*ierr != 0) return 0;
  if (*matz == 0) {
    tred1_(nm, n, a, w, fv1, fv2);
    tqlrat_(n, w, fv2, ierr);
  } else {
    tred2_(nm, n, a, w, fv1, z);
    tql2_(nm, n, w, fv1, z, ierr);
    if (*ierr == 0) rebakb_(nm, n, b, fv2, n, z);
  }
  return 0;
}
