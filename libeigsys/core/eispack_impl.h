/* Internal helpers of the core eigen routines. */
#ifndef EISPACK_IMPL_H
#define EISPACK_IMPL_H

#include <cmath>
#include <complex>
#include "eigsys.h"

namespace ek {

typedef eig_int idx;
typedef std::complex<double> cplx;

const double eps = 2.220446049250313080847263336181640625e-16;

/* Column-major element, 0-based. */
inline double &at(double *a, idx ld, idx i, idx j) { return a[i + j * ld]; }
inline double at(const double *a, idx ld, idx i, idx j) { return a[i + j * ld]; }

inline double hypot2(double a, double b) { return pythag_(&a, &b); }
inline double sign_of(double a, double b) { return b >= 0.0 ? std::fabs(a) : -std::fabs(a); }
inline double abs1(cplx z) { return std::fabs(z.real()) + std::fabs(z.imag()); }

/* The subdiagonal element e[i] (0-based, coupling d[i-1] and d[i]) of a
 * symmetric tridiagonal matrix counts as zero: the split between the
 * independent blocks that the vectors-by-inverse-iteration routines share. */
inline bool tri_split(const double *d, const double *e, idx i) {
  return std::fabs(e[i]) <= eps * (std::fabs(d[i - 1]) + std::fabs(d[i]));
}

/* Implicit QL on the symmetric tridiagonal (d, e) of order n, where e[i]
 * couples d[i] and d[i+1] and e[n-1] is ignored.  Rotations accumulate
 * into the nrow x n matrix z (leading dimension ld) unless z is null.
 * Eigenvalues come back unsorted.  Returns 0, or the 1-based index of the
 * eigenvalue that did not converge within 30 iterations. */
idx ql_implicit(idx n, double *d, double *e, double *z, idx ld, idx nrow);

/* Sort d ascending, carrying columns of z (rows nrow) along. */
void sort_with_vectors(idx n, double *d, double *z, idx ld, idx nrow);

/* z(:, lo..lo+cnt) := z * (rotations), applying the rotations for planes
 * (i, i+1), i = hi, hi-1, ..., hi-cnt+1 in that order, each
 * (zi, zi1) := (c zi - s zi1, s zi + c zi1), to rows 0..nrow-1. */
void apply_ql_rotations(double *z, idx ld, idx nrow, idx hi, idx cnt, const double *c,
                        const double *s);

/* y += alpha * x over len elements; dot product of two vectors. */
void axpy(idx len, double alpha, const double *x, double *y);
double dot(idx len, const double *x, const double *y);

/* Francis double-shift QR on the upper Hessenberg h (rows and columns
 * low..igh active, 0-based).  wantt: keep the whole quasi-triangular Schur
 * form (and accumulate into z when non-null).  Returns 0 or the 1-based
 * index of the eigenvalue that was not found. */
idx francis_qr(idx ld, idx n, idx low, idx igh, double *h, double *wr, double *wi, double *z,
               bool wantt);

/* Back-substitution for the eigenvectors of the quasi-triangular pencil
 * (t, s) (s null: the identity), eigenvalue j being (ar[j] + i ai[j]) / b[j]
 * (b null: 1), vectors stored in t's upper triangle in the real/imaginary
 * column convention; then z := z * X in place.  norm: size of the problem
 * for perturbing zero pivots. */
void quasi_tri_vectors(idx ld, idx n, double *t, const double *s, const double *ar,
                       const double *ai, const double *b, double *z, double norm);

/* z := z * X for X upper triangular held in x (columns 0..n-1). */
void mult_upper_in_place(idx ld, idx nrow, idx n, double *z, const double *x);

}  // namespace ek

#endif
