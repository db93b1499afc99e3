/* cg_: eigenvalues and optionally eigenvectors of a complex general matrix. */
#include "eig_priv.h"

/* nm, n: in.  ar, ai: in, real and imaginary parts, nm x n; destroyed.
 * wr, wi: out, eigenvalues.  matz: in.  zr, zi: out, eigenvectors
 * (matz != 0).  fv1: work (n), the balancing record; fv2, fv3: work (n),
 * the reduction record.  ierr: out, the argument check's code (eigsys.h; nothing touched),
 * otherwise the iteration's code. */
extern "C" int cg_(const eig_int *nm, const eig_int *n, double *ar, double *ai, double *wr,
                   double *wi, const eig_int *matz, double *zr, double *zi, double *fv1,
                   double *fv2, double *fv3, eig_int *ierr) {
  if (const eig_int bad = eig_check_args(
          {nm, n, ar, ai, wr, wi, matz, eig_if_used(matz != nullptr && *matz != 0, zr),
           eig_if_used(matz != nullptr && *matz != 0, zi), fv1, fv2, fv3, ierr}))
    return eig_reject(bad, ierr);
  eig_int low, igh;
  cbal_(nm, n, ar, ai, &low, &igh, fv1);
  corth_(nm, n, &low, &igh, ar, ai, fv2, fv3);
  if (*matz == 0) {
    comqr_(nm, n, &low, &igh, ar, ai, wr, wi, ierr);
    return 0;
  }
  comqr2_(nm, n, &low, &igh, fv2, fv3, ar, ai, wr, wi, zr, zi, ierr);
  if (*ierr == 0) cbabk2_(nm, n, &low, &igh, fv1, n, zr, zi);
  return 0;
}
