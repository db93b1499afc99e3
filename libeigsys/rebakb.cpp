/* rebakb_: back-transformation for B*A*x = lambda*x. */
#include "eig_priv.h"

/* nm, n: in.  b, dl: in, the factor L = strict lower triangle of b plus
 * diagonal dl.  m: in, number of columns.  z: in/out, z := L*z on the
 * first m columns. */
extern "C" int rebakb_(const eig_int *nm, const eig_int *n, const double *b, const double *dl,
                       const eig_int *m, double *z) {
  if (*m <= 0) return 0;
  const eig_int ld = *nm;
  for (eig_int j = 1; j <= *m; ++j) {
    double *col = z + (j - 1) * ld;
    for (eig_int i = *n; i >= 1; --i) {
      double x = dl[i - 1] * col[i - 1];
      for (eig_int k = 1; k < i; ++k) x += b[eig_at(i, k, ld)] * col[k - 1];
      col[i - 1] = x;
    }
  }
  return 0;
}
