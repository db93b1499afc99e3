/* rebak_: back-transformation for A*x = lambda*B*x. */
#include "eig_priv.h"

/* nm, n: in.  b, dl: in, the factor L = strict lower triangle of b plus
 * diagonal dl.  m: in, number of columns.  z: in/out, z := L^-T * z on the
 * first m columns. */
extern "C" int rebak_(const eig_int *nm, const eig_int *n, const double *b, const double *dl,
                      const eig_int *m, double *z) {
  if (*m <= 0) return 0;
  const eig_int ld = *nm;
  for (eig_int j = 1; j <= *m; ++j) {
    double *col = z + (j - 1) * ld;
    for (eig_int i = *n; i >= 1; --i) {
      const double *bcol = b + (i - 1) * ld;
      double x = col[i - 1];
      for (eig_int k = i + 1; k <= *n; ++k) x -= bcol[k - 1] * col[k - 1];
      col[i - 1] = x / dl[i - 1];
    }
  }
  return 0;
}
