/* combak_: back-transformation after complex elimination to Hessenberg
 * form. */
#include "eig_priv.h"

/* nm, low, igh: in.  ar, ai: in, multipliers below the subdiagonal in
 * columns low..igh-2.  intv: in, interchanges.  m: in, number of columns.
 * zr, zi: in/out, eigenvectors of the Hessenberg matrix in, of the
 * original matrix out. */
extern "C" int combak_(const eig_int *nm, const eig_int *low, const eig_int *igh, const double *ar,
                       const double *ai, const eig_int *intv, const eig_int *m, double *zr,
                       double *zi) {
  const eig_int ld = *nm, lo = *low, hi = *igh, mm = *m;
  if (mm == 0 || hi - 1 < lo + 1) return 0;
  for (eig_int mp = hi - 1; mp >= lo + 1; --mp) {
    for (eig_int i = mp + 1; i <= hi; ++i) {
      const double xr = ar[eig_at(i, mp - 1, ld)];
      const double xi = ai[eig_at(i, mp - 1, ld)];
      if (xr == 0.0 && xi == 0.0) continue;
      for (eig_int j = 1; j <= mm; ++j) {
        const double pr = zr[eig_at(mp, j, ld)], pi = zi[eig_at(mp, j, ld)];
        /* evaluated left to right: (z + x*p) -+ x'*p' */
        double *zri = &zr[eig_at(i, j, ld)], *zii = &zi[eig_at(i, j, ld)];
        *zri = *zri + xr * pr - xi * pi;
        *zii = *zii + xr * pi + xi * pr;
      }
    }
    const eig_int k = intv[mp - 1];
    if (k == mp) continue;
    eig_swap_rows(ld, mm, zr, k, mp);
    eig_swap_rows(ld, mm, zi, k, mp);
  }
  return 0;
}
