/* Householder reduction of real symmetric matrices to tridiagonal form
 * (full and packed storage) and the matching back-transformation. */
#include "eispack_impl.h"

using namespace ek;

namespace {

/* Forward reduction of the lower triangle of the n x n symmetric matrix in
 * a (leading dimension ld).  Step k builds the reflector H_k = I - v v'/h,
 * h = v'v/2, that zeroes column k below its subdiagonal; v is left in
 * a(k+1..n-1, k) (all zero when the column was already zero).  d receives
 * the diagonal, e[i] the subdiagonal (i, i-1) with e[0] = 0.  d doubles as
 * scratch for the product vector while it is not yet filled. */
void reduce_lower(idx ld, idx n, double *a, double *d, double *e) {
  for (idx k = 0; k + 2 < n; ++k) {
    double *col = a + k * ld;
    d[k] = col[k];
    const idx len = n - k - 1;
    double *v = col + k + 1;
    double scale = 0.0;
    for (idx i = 0; i < len; ++i) scale += std::fabs(v[i]);
    if (scale == 0.0 || !(scale <= 1e300 * 1e8)) {
      e[k + 1] = scale == 0.0 ? 0.0 : v[0];
      if (scale != 0.0)
        for (idx i = 0; i < len; ++i) v[i] = 0.0;
      continue;
    }
    for (idx i = 0; i < len; ++i) v[i] /= scale;
    const double sigma2 = dot(len, v, v);
    const double f = v[0];
    const double g = f >= 0.0 ? -std::sqrt(sigma2) : std::sqrt(sigma2);
    const double h = sigma2 - f * g;
    v[0] = f - g;
    e[k + 1] = scale * g;
    /* p = A v / h over the trailing block, lower triangle by columns */
    double *p = d + k + 1;
    for (idx i = 0; i < len; ++i) p[i] = 0.0;
    for (idx j = 0; j < len; ++j) {
      const double *aj = a + (k + 1 + j) * ld + (k + 1);
      const double vj = v[j];
      double acc = aj[j] * vj;
      const idx rest = len - j - 1;
      acc += dot(rest, aj + j + 1, v + j + 1);
      axpy(rest, vj, aj + j + 1, p + j + 1);
      p[j] += acc;
    }
    const double inv_h = 1.0 / h;
    for (idx i = 0; i < len; ++i) p[i] *= inv_h;
    const double kk = dot(len, v, p) / (2.0 * h);
    for (idx i = 0; i < len; ++i) p[i] -= kk * v[i];
    /* A := A - v q' - q v' on the lower triangle */
    for (idx j = 0; j < len; ++j) {
      double *aj = a + (k + 1 + j) * ld + (k + 1);
      const double qj = p[j], vj = v[j];
      for (idx i = j; i < len; ++i) aj[i] -= v[i] * qj + p[i] * vj;
    }
  }
  if (n >= 2) {
    d[n - 2] = a[(n - 2) + (n - 2) * ld];
    e[n - 1] = a[(n - 1) + (n - 2) * ld];
  }
  d[n - 1] = a[(n - 1) + (n - 1) * ld];
  e[0] = 0.0;
}

/* Apply H_k (vector v of length len, h = v'v/2) to columns 0..m-1 of the
 * row range the vector covers, starting at row r0 of z. */
void reflect_columns(double *z, idx ld, idx r0, idx m, const double *v, idx len) {
  const double h = 0.5 * dot(len, v, v);
  if (h == 0.0) return;
  for (idx j = 0; j < m; ++j) {
    double *zj = z + j * ld + r0;
    const double s = dot(len, v, zj) / h;
    axpy(len, -s, v, zj);
  }
}

}  // namespace

/* nm, n: in.  a: in, symmetric (lower triangle read); out, the reduction
 * record: the reflector of step k in a(k+2..n, k+1) (1-based), the upper
 * triangle unaltered.  d, e, e2: out, diagonal, subdiagonal e(2..n) with
 * e(1) = 0, and its squares. */
extern "C" int tred1_(const eig_int *nm, const eig_int *n, double *a, double *d, double *e,
                      double *e2) {
  const idx nn = *n;
  if (nn <= 0) return 0;
  reduce_lower(*nm, nn, a, d, e);
  for (idx i = 0; i < nn; ++i) e2[i] = e[i] * e[i];
  return 0;
}

/* nm, n: in.  a: in, symmetric (lower triangle read), unaltered.
 * d, e: out, as tred1_.  z: out, the orthogonal Q with Q' A Q tridiagonal. */
extern "C" int tred2_(const eig_int *nm, const eig_int *n, const double *a, double *d, double *e,
                      double *z) {
  const idx ld = *nm, nn = *n;
  if (nn <= 0) return 0;
  for (idx j = 0; j < nn; ++j)
    for (idx i = j; i < nn; ++i) z[i + j * ld] = a[i + j * ld];
  reduce_lower(ld, nn, z, d, e);
  /* Q = H_0 H_1 ... H_{n-3}, formed from the back in place of the
     * reflectors: before step k the trailing block from k+1 holds
     * H_{k+1}...H_{n-3}, and column k+1 is still free. */
  z[(nn - 1) + (nn - 1) * ld] = 1.0;
  if (nn >= 2) {
    z[(nn - 2) + (nn - 1) * ld] = 0.0;
    z[(nn - 1) + (nn - 2) * ld] = 0.0;
    z[(nn - 2) + (nn - 2) * ld] = 1.0;
  }
  for (idx k = nn - 3; k >= 0; --k) {
    const double *v = z + k * ld + k + 1;
    const idx len = nn - k - 1;
    for (idx j = k + 2; j < nn; ++j) z[(k + 1) + j * ld] = 0.0;
    const double h = 0.5 * dot(len, v, v);
    double *ck = z + (k + 1) * ld + (k + 1);
    if (h == 0.0) {
      ck[0] = 1.0;
      for (idx i = 1; i < len; ++i) ck[i] = 0.0;
      continue;
    }
    for (idx j = k + 2; j < nn; ++j) {
      double *zj = z + j * ld + (k + 1);
      const double s = dot(len, v, zj) / h;
      axpy(len, -s, v, zj);
    }
    const double f = v[0] / h;
    for (idx i = 0; i < len; ++i) ck[i] = -f * v[i];
    ck[0] += 1.0;
  }
  for (idx i = 1; i < nn; ++i) {
    z[i] = 0.0;
    z[i * ld] = 0.0;
  }
  z[0] = 1.0;
  return 0;
}

/* n, nv: in.  a: in, lower triangle packed by rows; out, the record: for
 * row i = 2..n (1-based), positions i(i-1)/2+1 .. i(i-1)/2+i-1 hold that
 * step's vector u and position i(i-1)/2+i its scale h with h^2 = u'u/2
 * (0: no transformation).  d, e, e2: out, as tred1_. */
extern "C" int tred3_(const eig_int *n, const eig_int *nv, double *a, double *d, double *e,
                      double *e2) {
  (void)nv;
  const idx nn = *n;
  if (nn <= 0) return 0;
  for (idx i = nn - 1; i >= 1; --i) {
    double *row = a + i * (i + 1) / 2;
    d[i] = row[i];
    const idx l = i;
    double scale = 0.0;
    for (idx k = 0; k < l; ++k) scale += std::fabs(row[k]);
    if (l == 1 || scale == 0.0) {
      e[i] = row[l - 1];
      row[i] = 0.0;
      continue;
    }
    for (idx k = 0; k < l; ++k) row[k] /= scale;
    const double sigma2 = dot(l, row, row);
    const double f = row[l - 1];
    const double g = f >= 0.0 ? -std::sqrt(sigma2) : std::sqrt(sigma2);
    const double h = sigma2 - f * g;
    row[l - 1] = f - g;
    e[i] = scale * g;
    /* p = A u / h over the leading l x l block, into e[0..l-1] */
    double *p = e;
    for (idx r = 0; r < l; ++r) p[r] = 0.0;
    for (idx r = 0; r < l; ++r) {
      const double *ar = a + r * (r + 1) / 2;
      p[r] += dot(r, ar, row) + ar[r] * row[r];
      axpy(r, row[r], ar, p);
    }
    for (idx r = 0; r < l; ++r) p[r] /= h;
    const double kk = dot(l, row, p) / (2.0 * h);
    for (idx r = 0; r < l; ++r) p[r] -= kk * row[r];
    for (idx r = 0; r < l; ++r) {
      double *ar = a + r * (r + 1) / 2;
      const double ur = row[r], qr = p[r];
      for (idx c = 0; c <= r; ++c) ar[c] -= row[c] * qr + p[c] * ur;
    }
    row[i] = std::sqrt(h);
  }
  d[0] = a[0];
  e[0] = 0.0;
  for (idx i = 0; i < nn; ++i) e2[i] = e[i] * e[i];
  return 0;
}

/* nm, n: in.  a: in, the record tred1_ left.  e: in, not needed by this
 * implementation (the record in a is complete).  m: in, number of columns.
 * z: in/out, eigenvectors of the tridiagonal matrix in, of a out. */
extern "C" int trbak1_(const eig_int *nm, const eig_int *n, const double *a, const double *e,
                       const eig_int *m, double *z) {
  (void)e;
  const idx ld = *nm, nn = *n, mm = *m;
  if (mm <= 0) return 0;
  for (idx k = nn - 3; k >= 0; --k)
    reflect_columns(z, ld, k + 1, mm, a + k * ld + k + 1, nn - k - 1);
  return 0;
}
