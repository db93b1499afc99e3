/* Reduction of the generalized symmetric problems A x = lambda B x and
 * B A x = lambda x to standard form by the Cholesky factor of B. */
#include "eispack_impl.h"

using namespace ek;

namespace {

/* Factor B = L L' from its upper triangle: strict lower part of L into b,
 * diagonal into dl.  Returns false when B is not positive definite. */
bool cholesky_upper_in(idx ld, idx n, double *b, double *dl) {
  for (idx j = 0; j < n; ++j) {
    double s = at(b, ld, j, j);
    for (idx k = 0; k < j; ++k) s -= at(b, ld, j, k) * at(b, ld, j, k);
    if (!(s > 0.0)) return false;
    const double y = std::sqrt(s);
    dl[j] = y;
    for (idx i = j + 1; i < n; ++i) {
      double x = at(b, ld, j, i); /* B(i,j) from the upper triangle */
      for (idx k = 0; k < j; ++k) x -= at(b, ld, i, k) * at(b, ld, j, k);
      at(b, ld, i, j) = x / y;
    }
  }
  return true;
}

/* Lower triangle of a := its upper triangle (a made fully symmetric). */
void mirror_upper(idx ld, idx n, double *a) {
  for (idx j = 0; j < n; ++j)
    for (idx i = j + 1; i < n; ++i) at(a, ld, i, j) = at(a, ld, j, i);
}

inline double lval(const double *b, const double *dl, idx ld, idx i, idx j) {
  return i == j ? dl[i] : at(b, ld, i, j);
}

}  // namespace

/* nm, n: in (n negative: b and dl already hold the factor of a previous
 * call, order |n|).  a: in, symmetric (upper triangle read); out, the
 * lower triangle of L^-1 A L^-T (strict upper triangle destroyed).
 * b: in, symmetric positive definite (upper triangle read); out, strict
 * lower triangle of L.  dl: out, diagonal of L.  ierr: out, 0, or 7n+1
 * when B is not positive definite. */
extern "C" int reduc_(const eig_int *nm, const eig_int *n, double *a, double *b, double *dl,
                      eig_int *ierr) {
  const idx ld = *nm, nn = *n < 0 ? -*n : *n;
  *ierr = 0;
  if (*n >= 0 && !cholesky_upper_in(ld, nn, b, dl)) {
    *ierr = 7 * nn + 1;
    return 0;
  }
  mirror_upper(ld, nn, a);
  /* Y = L^-1 A, column by column */
  for (idx j = 0; j < nn; ++j) {
    double *y = a + j * ld;
    for (idx i = 0; i < nn; ++i) {
      double x = y[i];
      for (idx k = 0; k < i; ++k) x -= at(b, ld, i, k) * y[k];
      y[i] = x / dl[i];
    }
  }
  /* C = Y L^-T: row i of C solves L c = (row i of Y)'; only the lower
     * triangle is kept, so row i needs columns 0..i */
  for (idx i = 0; i < nn; ++i) {
    for (idx j = 0; j <= i; ++j) {
      double x = at(a, ld, i, j);
      for (idx k = 0; k < j; ++k) x -= at(b, ld, j, k) * at(a, ld, i, k);
      at(a, ld, i, j) = x / dl[j];
    }
  }
  return 0;
}

/* nm, n: in (negative as in reduc_).  a: in, symmetric (upper triangle
 * read); out, the lower triangle of L' A L.  b, dl, ierr: as reduc_. */
extern "C" int reduc2_(const eig_int *nm, const eig_int *n, double *a, double *b, double *dl,
                       eig_int *ierr) {
  const idx ld = *nm, nn = *n < 0 ? -*n : *n;
  *ierr = 0;
  if (*n >= 0 && !cholesky_upper_in(ld, nn, b, dl)) {
    *ierr = 7 * nn + 1;
    return 0;
  }
  mirror_upper(ld, nn, a);
  /* A := A L in place, row by row: (AL)(i,j) needs A(i,k) for k >= j */
  for (idx i = 0; i < nn; ++i) {
    for (idx j = 0; j < nn; ++j) {
      double x = 0.0;
      for (idx k = j; k < nn; ++k) x += at(a, ld, i, k) * lval(b, dl, ld, k, j);
      at(a, ld, i, j) = x;
    }
  }
  /* C = L' (AL), lower triangle, column by column: C(i,j) needs
     * (AL)(k,j) for k >= i */
  for (idx j = 0; j < nn; ++j) {
    for (idx i = j; i < nn; ++i) {
      double x = 0.0;
      for (idx k = i; k < nn; ++k) x += lval(b, dl, ld, k, i) * at(a, ld, k, j);
      at(a, ld, i, j) = x;
    }
  }
  return 0;
}
