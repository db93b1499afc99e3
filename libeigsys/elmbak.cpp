/* elmbak_: back-transformation after real elimination to Hessenberg form. */
#include "eig_priv.h"

/* nm, low, igh: in.  a: in, multipliers below the subdiagonal in columns
 * low..igh-2.  intv: in, interchanges.  m: in, number of columns.
 * z: in/out, eigenvectors of the Hessenberg matrix in, of the original
 * matrix out. */
extern "C" int elmbak_(const eig_int *nm, const eig_int *low, const eig_int *igh, const double *a,
                       const eig_int *intv, const eig_int *m, double *z) {
  const eig_int ld = *nm, lo = *low, hi = *igh, mm = *m;
  if (mm == 0 || hi - 1 < lo + 1) return 0;
  for (eig_int mp = hi - 1; mp >= lo + 1; --mp) {
    for (eig_int i = mp + 1; i <= hi; ++i) {
      const double x = a[eig_at(i, mp - 1, ld)];
      if (x == 0.0) continue;
      for (eig_int j = 1; j <= mm; ++j) z[eig_at(i, j, ld)] += x * z[eig_at(mp, j, ld)];
    }
    const eig_int k = intv[mp - 1];
    if (k != mp) eig_swap_rows(ld, mm, z, k, mp);
  }
  return 0;
}
