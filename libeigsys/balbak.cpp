/* balbak_: undo real balancing on eigenvectors. */
#include "eig_priv.h"

/* nm, n, low, igh: in, the balancing's active range.  scale: in, scale
 * factors for rows low..igh, interchange targets elsewhere.  m: in, number
 * of columns.  z: in/out, the first m columns back-transformed. */
extern "C" int balbak_(const eig_int *nm, const eig_int *n, const eig_int *low, const eig_int *igh,
                       const double *scale, const eig_int *m, double *z) {
  const eig_int ld = *nm, lo = *low, hi = *igh, mm = *m;
  if (mm == 0) return 0;
  if (lo < hi) {
    for (eig_int i = lo; i <= hi; ++i) {
      const double s = scale[i - 1];
      for (eig_int j = 1; j <= mm; ++j) z[eig_at(i, j, ld)] *= s;
    }
  }
  for (eig_int ii = 1; ii <= *n; ++ii) {
    eig_int i = ii;
    if (i >= lo && i <= hi) continue;
    if (i < lo) i = lo - ii;
    const eig_int k = (eig_int)scale[i - 1];
    if (k != i) eig_swap_rows(ld, mm, z, i, k);
  }
  return 0;
}
