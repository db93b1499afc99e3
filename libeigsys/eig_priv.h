/* Private helpers shared by the library's modules. */
#ifndef EIG_PRIV_H
#define EIG_PRIV_H

#include "eigsys.h"

#include <initializer_list>

/* The check every driver makes first, in the manner of the reference
 * LAPACK, before it touches any array: the code of the first failure, or 0.
 *   -k   argument k (counted from 1) is a null pointer; `args` lists every
 *        argument of the call in order (see eig_if_used);
 *   -1   nm < 1;
 *   -2   n < 0;
 *   10n  n > nm.
 * The first two arguments are nm and n.  The driver's own conditions come
 * after these. */
static inline eig_int eig_check_args(std::initializer_list<const void *> args) {
  eig_int k = 0;
  for (const void *p : args) {
    ++k;
    if (p == nullptr) return -k;
  }
  const eig_int nm = *static_cast<const eig_int *>(args.begin()[0]);
  const eig_int n = *static_cast<const eig_int *>(args.begin()[1]);
  if (nm < 1) return -1;
  if (n < 0) return -2;
  if (n > nm) return 10 * n;
  return 0;
}

/* An argument the call reads or writes only when `used`: any pointer,
 * null included, passes the check otherwise. */
static inline const void *eig_if_used(bool used, const void *p) {
  static const char unused = 0;
  return used ? p : &unused;
}

/* A failed check's code stored in ierr, and the driver's result: 0, or the
 * code itself when ierr is null (nothing else can carry it). */
static inline int eig_reject(eig_int code, eig_int *ierr) {
  if (ierr == nullptr) return static_cast<int>(code);
  *ierr = code;
  return 0;
}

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
