/* rgg_: generalized real eigenproblem A*x = lambda*B*x. */
#include "eig_priv.h"

/* The tolerance handed to the iteration: 0 asks it for one based on the
 * machine precision.  Shared and read-only. */
static const double rgg_eps1 = 0.0;

/* nm, n: in.  a, b: in, real general nm x n; destroyed.  alfr, alfi,
 * beta: out, eigenvalue j is (alfr(j) + i alfi(j)) / beta(j) (no division
 * done here).  matz: in.  z: out, eigenvectors (matz != 0) in the column
 * convention of rg_.  ierr: out, the argument check's code (eigsys.h; nothing touched),
 * otherwise the iteration's code; the eigenvalues are extracted even when
 * the iteration failed, the eigenvectors only when it succeeded. */
extern "C" int rgg_(const eig_int *nm, const eig_int *n, double *a, double *b, double *alfr,
                    double *alfi, double *beta, const eig_int *matz, double *z, eig_int *ierr) {
  if (const eig_int bad = eig_check_args({nm, n, a, b, alfr, alfi, beta, matz,
                                          eig_if_used(matz != nullptr && *matz != 0, z), ierr}))
    return eig_reject(bad, ierr);
  eig_int flag = *matz != 0 ? 1 : 0;
  qzhes_(nm, n, a, b, &flag, z);
  qzit_(nm, n, a, b, &rgg_eps1, &flag, z, ierr);
  qzval_(nm, n, a, b, alfr, alfi, beta, &flag, z);
  if (*matz != 0 && *ierr == 0) qzvec_(nm, n, a, b, alfr, alfi, beta, z);
  return 0;
}
