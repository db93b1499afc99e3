/* rsp_: real symmetric matrix in packed storage. */
#include "eig_priv.h"

/* nm, n, nv: in.  a: in, lower triangle packed by rows (row i at
 * positions i(i-1)/2+1 .. i(i-1)/2+i), nv >= n(n+1)/2; overwritten by the
 * reduction record.  w: out, eigenvalues ascending.  matz: in.
 * z: out, eigenvectors (matz != 0).  fv1, fv2: work (n).
 * ierr: out, the argument check's code (eigsys.h), 20n when nv is too small (nothing else
 * touched in either case), otherwise the iteration's code. */
extern "C" int rsp_(const eig_int *nm, const eig_int *n, const eig_int *nv, double *a, double *w,
                    const eig_int *matz, double *z, double *fv1, double *fv2, eig_int *ierr) {
  if (const eig_int bad = eig_check_args(
          {nm, n, nv, a, w, matz, eig_if_used(matz != nullptr && *matz != 0, z), fv1, fv2, ierr}))
    return eig_reject(bad, ierr);
  if (*nv < (*n * (*n + 1)) / 2) {
    *ierr = 20 * *n;
    return 0;
  }
  tred3_(n, nv, a, w, fv1, fv2);
  if (*matz == 0) {
    tqlrat_(n, w, fv2, ierr);
    return 0;
  }
  eig_set_identity(*nm, *n, z);
  tql2_(nm, n, w, fv1, z, ierr);
  if (*ierr == 0) trbak3_(nm, n, nv, a, n, z);
  return 0;
}
