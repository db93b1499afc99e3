/* cbabk2_: undo complex balancing on eigenvectors. */
#include "eig_priv.h"

/* As balbak_, on the complex matrix held as real part zr and imaginary
 * part zi. */
extern "C" int cbabk2_(const eig_int *nm, const eig_int *n, const eig_int *low,
                       const eig_int *igh, const double *scale,
                       const eig_int *m, double *zr, double *zi)
{
    const eig_int ld = *nm, lo = *low, hi = *igh, mm = *m;
    if (mm == 0) return 0;
    if (lo < hi) {
        for (eig_int i = lo; i <= hi; ++i) {
            const double s = scale[i - 1];
            for (eig_int j = 1; j <= mm; ++j) {
                zr[eig_at(i, j, ld)] *= s;
                zi[eig_at(i, j, ld)] *= s;
            }
        }
    }
    for (eig_int ii = 1; ii <= *n; ++ii) {
        eig_int i = ii;
        if (i >= lo && i <= hi) continue;
        if (i < lo) i = lo - ii;
        const eig_int k = (eig_int)scale[i - 1];
        if (k == i) continue;
        for (eig_int j = 1; j <= mm; ++j) {
            double s = zr[eig_at(i, j, ld)];
            zr[eig_at(i, j, ld)] = zr[eig_at(k, j, ld)];
            zr[eig_at(k, j, ld)] = s;
            s = zi[eig_at(i, j, ld)];
            zi[eig_at(i, j, ld)] = zi[eig_at(k, j, ld)];
            zi[eig_at(k, j, ld)] = s;
        }
    }
    return 0;
}
