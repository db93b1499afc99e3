/* trbak3_: back-transformation after the packed reduction. */
#include "eig_priv.h"

/* nm, n, nv: in.  a: in, the packed record: for row i = 2..n, with
 * iz = i(i-1)/2, positions iz+1..iz+i-1 hold that step's vector and
 * position iz+i its scale h (0: no transformation).  m: in, number of
 * columns of z to transform.  z: in/out, eigenvectors of the tridiagonal
 * matrix in, of the packed matrix out. */
extern "C" int trbak3_(const eig_int *nm, const eig_int *n, const eig_int *nv, const double *a,
                       const eig_int *m, double *z) {
  (void)nv;
  if (*m == 0 || *n < 2) return 0;
  const eig_int ld = *nm;
  for (eig_int i = 2; i <= *n; ++i) {
    const eig_int l = i - 1;
    const eig_int iz = (i * l) / 2;
    const double h = a[iz + i - 1];
    if (h == 0.0) continue;
    const double *u = a + iz;
    for (eig_int j = 1; j <= *m; ++j) {
      double *col = z + (j - 1) * ld;
      double s = 0.0;
      for (eig_int k = 0; k < l; ++k) s += u[k] * col[k];
      s = (s / h) / h;
      for (eig_int k = 0; k < l; ++k) col[k] -= s * u[k];
    }
  }
  return 0;
}
