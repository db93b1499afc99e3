/* cbabk2_: undo complex balancing on eigenvectors. */
#include "eig_priv.h"

/* As balbak_, on the complex matrix held as real part zr and imaginary
 * part zi. */
extern "C" int cbabk2_(const eig_int *nm, const eig_int *n, const eig_int *low, const eig_int *igh,
                       const double *scale, const eig_int *m, double *zr, double *zi) {
  /* Scaling and interchanges act on each part alone. */
  balbak_(nm, n, low, igh, scale, m, zr);
  balbak_(nm, n, low, igh, scale, m, zi);
  return 0;
}
