/* rg_: eigenvalues and optionally eigenvectors of a real general matrix. */
#include "eig_priv.h"

/* nm, n: in.  a: in, nm x n; destroyed.  wr, wi: out, real and imaginary
 * parts of the eigenvalues (a complex pair adjacent, positive imaginary
 * part first).  matz: in.  z: out, eigenvectors (matz != 0): a real
 * eigenvalue's vector in its column, a pair's real and imaginary parts in
 * its two columns.  iv1: work (n integers).  fv1: work (n), the balancing
 * record.  ierr: out, the argument check's code (eigsys.h; nothing touched), otherwise the
 * iteration's code (j: eigenvalue j not found in the iteration bound). */
extern "C" int rg_(const eig_int *nm, const eig_int *n, double *a, double *wr, double *wi,
                   const eig_int *matz, double *z, eig_int *iv1, double *fv1, eig_int *ierr) {
  if (const eig_int bad = eig_check_args(
          {nm, n, a, wr, wi, matz, eig_if_used(matz != nullptr && *matz != 0, z), iv1, fv1, ierr}))
    return eig_reject(bad, ierr);
  eig_int low, igh;
  balanc_(nm, n, a, &low, &igh, fv1);
  elmhes_(nm, n, &low, &igh, a, iv1);
  if (*matz == 0) {
    hqr_(nm, n, &low, &igh, a, wr, wi, ierr);
    return 0;
  }
  eltran_(nm, n, &low, &igh, a, iv1, z);
  hqr2_(nm, n, &low, &igh, a, wr, wi, z, ierr);
  if (*ierr == 0) balbak_(nm, n, &low, &igh, fv1, n, z);
  return 0;
}
