/* rsm_: real symmetric matrix, all eigenvalues and some eigenvectors. */
#include "eig_priv.h"

/* nm, n: in.  a: in, full symmetric (lower triangle read); overwritten by
 * the reduction record.  w: out, eigenvalues ascending.  m: in, number of
 * eigenvectors wanted, for the m smallest eigenvalues (<= 0: none).
 * z: out, nm x m eigenvectors (untouched when m <= 0).
 * fwork: work, 8n reals.  iwork: work, n integers.
 * ierr: out; the argument check's code (see eigsys.h); 10n when m > nm;
 * otherwise the code the last core routine left. */
extern "C" int rsm_(const eig_int *nm, const eig_int *n, double *a, double *w, const eig_int *m,
                    double *z, double *fwork, eig_int *iwork, eig_int *ierr) {
  if (const eig_int bad = eig_check_args(
          {nm, n, a, w, m, eig_if_used(m != nullptr && *m > 0, z), fwork, iwork, ierr}))
    return eig_reject(bad, ierr);
  *ierr = 10 * *n;
  if (*m > *nm) return 0;
  const eig_int nn = *n;
  double *k1 = fwork, *k2 = fwork + nn, *k3 = fwork + 2 * nn;
  double *k4 = fwork + 3 * nn, *k5 = fwork + 4 * nn, *k6 = fwork + 5 * nn;
  double *k7 = fwork + 6 * nn, *k8 = fwork + 7 * nn;
  if (*m <= 0) {
    tred1_(nm, n, a, w, k1, k2);
    tqlrat_(n, w, k2, ierr);
    return 0;
  }
  tred1_(nm, n, a, k1, k2, k3);
  imtqlv_(n, k1, k2, k3, w, iwork, ierr, k4);
  tinvit_(nm, n, k1, k2, k3, m, w, iwork, z, ierr, k4, k5, k6, k7, k8);
  trbak1_(nm, n, a, k2, m, z);
  return 0;
}
