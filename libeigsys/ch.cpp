/* ch_: eigenvalues and optionally eigenvectors of a complex Hermitian
 * matrix. */
#include "eig_priv.h"

/* nm, n: in.  ar, ai: in, Hermitian matrix (lower triangle read);
 * overwritten by the reduction record.  w: out, eigenvalues ascending.
 * matz: in.  zr, zi: out, eigenvectors (matz != 0).  fv1, fv2: work (n).
 * fm1: work, 2 x n with leading dimension 2.  ierr: out, the argument check's code (eigsys.h)
 * (nothing touched), otherwise the iteration's code. */
extern "C" int ch_(const eig_int *nm, const eig_int *n, double *ar, double *ai, double *w,
                   const eig_int *matz, double *zr, double *zi, double *fv1, double *fv2,
                   double *fm1, eig_int *ierr) {
  if (const eig_int bad =
          eig_check_args({nm, n, ar, ai, w, matz, eig_if_used(matz != nullptr && *matz != 0, zr),
                          eig_if_used(matz != nullptr && *matz != 0, zi), fv1, fv2, fm1, ierr}))
    return eig_reject(bad, ierr);
  htridi_(nm, n, ar, ai, w, fv1, fv2, fm1);
  if (*matz == 0) {
    tqlrat_(n, w, fv2, ierr);
    return 0;
  }
  eig_set_identity(*nm, *n, zr);
  tql2_(nm, n, w, fv1, zr, ierr);
  if (*ierr == 0) htribk_(nm, n, ar, ai, fm1, n, zr, zi);
  return 0;
}
