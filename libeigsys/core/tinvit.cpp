/* Eigenvectors of a symmetric tridiagonal matrix by inverse iteration. */
#include "eispack_impl.h"

using namespace ek;

namespace {

/* One solve of (T - lambda I) x = b for the block rows 0..p-1 (diagonal
 * dd, subdiagonal sub[i] coupling rows i-1 and i), by elimination with
 * partial pivoting done together with the right-hand side; zero pivots are
 * replaced by eps3.  b in x on entry, the solution on exit.  u1, u2, u3
 * and rhs are work vectors of p. */
void tri_solve(idx p, const double *dd, const double *sub, double lambda, double eps3, double *x,
               double *u1, double *u2, double *u3, double *rhs) {
  double ca = dd[0] - lambda;
  double cc = p > 1 ? sub[1] : 0.0;
  double cd = 0.0;
  double cb = x[0];
  for (idx i = 0; i + 1 < p; ++i) {
    const double sb = sub[i + 1];
    const double dg = dd[i + 1] - lambda;
    const double sp = i + 2 < p ? sub[i + 2] : 0.0;
    const double rb = x[i + 1];
    if (std::fabs(ca) >= std::fabs(sb)) {
      if (ca == 0.0) ca = eps3;
      const double mlt = sb / ca;
      u1[i] = ca;
      u2[i] = cc;
      u3[i] = cd;
      rhs[i] = cb;
      ca = dg - mlt * cc;
      cc = sp - mlt * cd;
      cd = 0.0;
      cb = rb - mlt * cb;
    } else {
      const double mlt = ca / sb;
      u1[i] = sb;
      u2[i] = dg;
      u3[i] = sp;
      rhs[i] = rb;
      ca = cc - mlt * dg;
      cc = cd - mlt * sp;
      cd = 0.0;
      cb = cb - mlt * rb;
    }
  }
  if (ca == 0.0) ca = eps3;
  u1[p - 1] = ca;
  rhs[p - 1] = cb;
  for (idx i = p - 1; i >= 0; --i) {
    double v = rhs[i];
    if (i + 1 < p) v -= u2[i] * x[i + 1];
    if (i + 2 < p) v -= u3[i] * x[i + 2];
    x[i] = v / u1[i];
  }
}

/* Remove from x (block rows r0..r0+p-1 of column t) the components along
 * earlier vectors of the same block whose eigenvalues lie within ortol. */
void orthogonalize(idx ld, idx p, idx r0, double *x, const double *z, const double *w,
                   const eig_int *ind, idx t, double ortol) {
  for (idx u = t - 1; u >= 0; --u) {
    if (w[t] - w[u] > ortol) break;
    if (ind[u] != ind[t]) continue;
    const double *zu = z + u * ld + r0;
    const double s = dot(p, zu, x);
    axpy(p, -s, zu, x);
  }
}

}  // namespace

/* nm, n: in.  d, e, e2: in, the tridiagonal matrix (diagonal, subdiagonal
 * e(2..n), its squares); unchanged.  m: in, number of vectors.  w: in,
 * eigenvalues ascending (n of them).  ind: in, submatrix number of each
 * eigenvalue (from imtqlv_).  z: out, unit eigenvectors in columns 1..min(m,n),
 * zero outside their submatrix.  ierr: out, 0, or -r when vector r did not
 * converge in 5 iterations (the last iterate is kept).  rv1..rv4, rv6:
 * work (n). */
extern "C" int tinvit_(const eig_int *nm, const eig_int *n, const double *d, const double *e,
                       const double *e2, const eig_int *m, const double *w, const eig_int *ind,
                       double *z, eig_int *ierr, double *rv1, double *rv2, double *rv3, double *rv4,
                       double *rv6) {
  (void)e2;
  /* There are only n eigenvalues: a request for more vectors (which the
     * caller's m <= nm allows when n < nm) stops at n, so w and ind are
     * never read past their n entries. */
  const idx ld = *nm, nn = *n, mm = *m < *n ? *m : *n;
  *ierr = 0;
  if (mm <= 0) return 0;
  idx prev_tag = -1;
  double prev_lambda = 0.0;
  for (idx t = 0; t < mm; ++t) {
    /* locate the block of this eigenvalue */
    idx tag = 1, r0 = 0;
    for (idx i = 1; i < nn && tag < ind[t]; ++i)
      if (tri_split(d, e, i)) {
        ++tag;
        r0 = i;
      }
    idx r1 = r0 + 1;
    while (r1 < nn && !tri_split(d, e, r1)) ++r1;
    const idx p = r1 - r0;
    double *zt = z + t * ld;
    for (idx i = 0; i < nn; ++i) zt[i] = 0.0;
    if (p == 1) {
      zt[r0] = 1.0;
      prev_tag = ind[t];
      prev_lambda = w[t];
      continue;
    }
    double norm = 0.0;
    for (idx i = r0; i < r1; ++i) {
      double s = std::fabs(d[i]);
      if (i > r0) s += std::fabs(e[i]);
      if (i + 1 < r1) s += std::fabs(e[i + 1]);
      if (s > norm) norm = s;
    }
    if (norm == 0.0) norm = 1.0;
    const double eps3 = eps * norm;
    const double ortol = 1e-3 * norm;
    double lambda = w[t];
    if (prev_tag == ind[t] && lambda - prev_lambda < eps3) lambda = prev_lambda + eps3;
    prev_tag = ind[t];
    prev_lambda = lambda;
    /* starting vector: a fixed pseudo-random sequence */
    unsigned long long seed = 0x9E3779B97F4A7C15ULL ^ (unsigned long long)(t + 1);
    double *x = rv6 + r0;
    for (idx i = 0; i < p; ++i) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      x[i] = (double)(seed >> 11) * (1.0 / 9007199254740992.0) - 0.5;
    }
    const double crit = std::sqrt(0.1 / (double)p);
    bool done = false;
    int extra = 0;
    for (int its = 0; its < 5 && !done; ++its) {
      orthogonalize(ld, p, r0, x, z, w, ind, t, ortol);
      double s1 = 0.0;
      for (idx i = 0; i < p; ++i) s1 += std::fabs(x[i]);
      if (s1 == 0.0) {
        for (idx i = 0; i < p; ++i) x[i] = (i % 2 == 0) ? 1.0 : -1.0;
        s1 = (double)p;
      }
      const double scale = (double)p * eps3 / s1;
      for (idx i = 0; i < p; ++i) x[i] *= scale;
      tri_solve(p, d + r0, e + r0, lambda, eps3, x, rv1, rv2, rv3, rv4);
      double big = 0.0;
      for (idx i = 0; i < p; ++i) big = std::fmax(big, std::fabs(x[i]));
      if (!(big > 0.0) || !std::isfinite(big)) break;
      for (idx i = 0; i < p; ++i) x[i] /= big;
      if (big >= crit) {
        if (++extra >= 2) done = true;
      }
    }
    if (!done) *ierr = -(t + 1);
    orthogonalize(ld, p, r0, x, z, w, ind, t, ortol);
    double nrm = std::sqrt(dot(p, x, x));
    if (nrm > 0.0 && std::isfinite(nrm))
      for (idx i = 0; i < p; ++i) zt[r0 + i] = x[i] / nrm;
  }
  return 0;
}
