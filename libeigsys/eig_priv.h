/* Private helpers shared by the library's modules. */
#ifndef EIG_PRIV_H
#define EIG_PRIV_H

#include "eigsys.h"

/* Offset of element (i,j), counted from 1, of a column-major array with
 * leading dimension nm. */
static inline eig_int eig_at(eig_int i, eig_int j, eig_int nm) { return (i - 1) + (j - 1) * nm; }

/* Rows 1..n of columns 1..n set to the identity; rows n+1..nm untouched. */
static inline void eig_set_identity(eig_int nm, eig_int n, double *z) {
  for (eig_int j = 1; j <= n; ++j) {
    double *col = z + (j - 1) * nm;
    for (eig_int i = 0; i < n; ++i) col[i] = 0.0;
    col[j - 1] = 1.0;
  }
}

/* Swap rows i and k of columns 1..m. */
static inline void eig_swap_rows(eig_int nm, eig_int m, double *z, eig_int i, eig_int k) {
  for (eig_int j = 1; j <= m; ++j) {
    const double s = z[eig_at(i, j, nm)];
    z[eig_at(i, j, nm)] = z[eig_at(k, j, nm)];
    z[eig_at(k, j, nm)] = s;
  }
}

#endif
