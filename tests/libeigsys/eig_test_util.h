// Shared helpers of the eigen-routine tests: seeded matrices, the LAPACK
// oracle (Fortran symbols, our own prototypes) and the residual measures.
#pragma once
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>
#include "eigsys.h"

extern "C" {
// Every argument goes by pointer, Fortran style, and the two trailing size_t values are the hidden
// lengths of the two one-letter option strings, passed as 1 at each call below.
void dsyev_(const char *, const char *, const int *, double *, const int *, double *, double *,
            const int *, int *, size_t, size_t);
void dgeev_(const char *, const char *, const int *, double *, const int *, double *, double *,
            double *, const int *, double *, const int *, double *, const int *, int *, size_t,
            size_t);
void zheev_(const char *, const char *, const int *, std::complex<double> *, const int *, double *,
            std::complex<double> *, const int *, double *, int *, size_t, size_t);
void zgeev_(const char *, const char *, const int *, std::complex<double> *, const int *,
            std::complex<double> *, std::complex<double> *, const int *, std::complex<double> *,
            const int *, std::complex<double> *, const int *, double *, int *, size_t, size_t);
void dggev_(const char *, const char *, const int *, double *, const int *, double *, const int *,
            double *, double *, double *, double *, const int *, double *, const int *, double *,
            const int *, int *, size_t, size_t);
}

namespace eigtest {

typedef std::complex<double> cplx;
// The double-precision unit roundoff, 2^-52; every residual and orthogonality ratio is measured in
// multiples of n times this.
const double kEps = 2.220446049250313e-16;

// Column-major nm x n matrix, rows n..nm-1 padded with a sentinel.
struct Mat {
  // nm is the leading dimension, the rows stored per column, and n the order actually used;
  // element (i, j) sits at i + j*nm, so rows n..nm-1 of each column are padding.
  eig_int nm, n;
  std::vector<double> v;
  // At least one column is allocated, so an order-0 matrix still owns nm values: Mat(3, 0) holds 3
  // and data() points into storage.
  Mat(eig_int nm_, eig_int n_, double fill = 0.0)
      : nm(nm_), n(n_), v(nm_ * (n_ > 0 ? n_ : 1), fill) {}
  double &operator()(eig_int i, eig_int j) { return v[i + j * nm]; }
  double operator()(eig_int i, eig_int j) const { return v[i + j * nm]; }
  double *data() { return v.data(); }
};

// Only the leading n x n block is drawn, uniform in [-1, 1), from a 64-bit Mersenne Twister; the
// padding rows keep pad, so a routine writing there is caught. The same seed always yields the
// same matrix.
inline Mat random_general(eig_int nm, eig_int n, unsigned seed, double pad = 777.0) {
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Mat m(nm, n, pad);
  for (eig_int j = 0; j < n; ++j)
    for (eig_int i = 0; i < n; ++i) m(i, j) = u(g);
  return m;
}

inline Mat random_symmetric(eig_int nm, eig_int n, unsigned seed, double pad = 777.0) {
  Mat m = random_general(nm, n, seed, pad);
  for (eig_int j = 0; j < n; ++j)
    for (eig_int i = 0; i < j; ++i) m(i, j) = m(j, i);
  return m;
}

// The 1-norm, the largest column sum of absolute values over the n x n block; columns (1, -2) and
// (3, 0) give max(3, 3) = 3. It scales every tolerance.
inline double norm1(const Mat &a) {
  double best = 0.0;
  for (eig_int j = 0; j < a.n; ++j) {
    double s = 0.0;
    for (eig_int i = 0; i < a.n; ++i) s += std::fabs(a(i, j));
    best = std::max(best, s);
  }
  return best;
}

// LAPACK eigenvalues of a symmetric matrix, ascending.
inline std::vector<double> lapack_sym_values(const Mat &a) {
  // The copy is packed with leading dimension n, so the padding never reaches LAPACK; sizes are
  // floored at 1 so an order-0 call still gets valid buffers.
  int n = (int)a.n, lda = std::max(1, n), info = 0, lwork = std::max(1, 3 * n + 64 * n);
  std::vector<double> c(lda * std::max(1, n)), w(std::max(1, n)), work(lwork);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) c[i + j * lda] = a(i, j);
  // "N" asks for eigenvalues only and "L" reads the lower triangle; they come back ascending in w.
  dsyev_("N", "L", &n, c.data(), &lda, w.data(), work.data(), &lwork, &info, 1, 1);
  // w was sized at least 1 for the order-0 case; this trims it back to exactly n values.
  w.resize(n);
  return w;
}

inline std::vector<cplx> lapack_gen_values(const Mat &a) {
  // No eigenvectors are requested, so one-element dummy arrays with leading dimension 1 stand in
  // for them.
  int n = (int)a.n, lda = std::max(1, n), info = 0, one = 1, lwork = 8 * n + 64;
  std::vector<double> c(lda * std::max(1, n)), wr(n + 1), wi(n + 1), work(lwork), dummy(1);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) c[i + j * lda] = a(i, j);
  dgeev_("N", "N", &n, c.data(), &lda, wr.data(), wi.data(), dummy.data(), &one, dummy.data(), &one,
         work.data(), &lwork, &info, 1, 1);
  std::vector<cplx> out;
  // A conjugate pair arrives as (wr, +wi) and (wr, -wi) in adjacent slots; each slot becomes one
  // complex value.
  for (int i = 0; i < n; ++i) out.push_back(cplx(wr[i], wi[i]));
  return out;
}

// Largest distance from each eigenvalue of `got` to its partner in `want`,
// pairing greedily by nearness.
inline double match_distance(std::vector<cplx> got, std::vector<cplx> want) {
  double worst = 0.0;
  // Lists of different length cannot be paired; infinity fails every tolerance.
  if (got.size() != want.size()) return INFINITY;
  // want is a copy, and each matched partner is erased, so no reference value serves two computed
  // ones. Greedy pairing is not optimal: got {1, 1.1} against want {1.05, 2} pairs 1 with 1.05,
  // leaving 1.1 with 2 and a result of 0.9.
  for (const cplx &g : got) {
    size_t best = 0;
    double bd = INFINITY;
    for (size_t k = 0; k < want.size(); ++k) {
      const double d = std::abs(g - want[k]);
      if (d < bd) {
        bd = d;
        best = k;
      }
    }
    worst = std::max(worst, bd);
    want.erase(want.begin() + best);
  }
  return worst;
}

// Complex eigenvectors from the real/imaginary column convention.
inline std::vector<std::vector<cplx>> vectors_from_pairs(const Mat &z, const double *wi) {
  std::vector<std::vector<cplx>> out;
  for (eig_int j = 0; j < z.n; ++j) {
    std::vector<cplx> v(z.n);
    // A real eigenvalue's vector is column j as it stands.
    if (wi[j] == 0.0) {
      for (eig_int i = 0; i < z.n; ++i) v[i] = z(i, j);
    } else if (wi[j] > 0.0) {
      for (eig_int i = 0; i < z.n; ++i) v[i] = cplx(z(i, j), z(i, j + 1));
    } else {
      // The second member of a pair takes the conjugate of the first pair's vector: columns j-1
      // and -j.
      for (eig_int i = 0; i < z.n; ++i) v[i] = cplx(z(i, j - 1), -z(i, j));
    }
    out.push_back(v);
  }
  return out;
}

inline double vnorm(const std::vector<cplx> &v) {
  double s = 0.0;
  // std::norm is the squared modulus, so this is the Euclidean length.
  for (const cplx &x : v) s += std::norm(x);
  return std::sqrt(s);
}

// max over j of ||A v_j - lambda_j v_j|| / (||A|| n eps ||v_j||)
inline double general_residual(const Mat &a, const std::vector<std::vector<cplx>> &vs,
                               const std::vector<cplx> &lam) {
  const eig_int n = a.n;
  // The floor keeps a zero matrix from dividing by zero.
  const double an = std::max(norm1(a), 1e-300);
  double worst = 0.0;
  for (eig_int j = 0; j < n; ++j) {
    std::vector<cplx> r(n);
    for (eig_int i = 0; i < n; ++i) {
      cplx s = 0.0;
      for (eig_int k = 0; k < n; ++k) s += a(i, k) * vs[j][k];
      r[i] = s - lam[j] * vs[j][i];
    }
    const double vn = vnorm(vs[j]);
    // A zero vector satisfies A v = lambda v trivially, so it is reported as a failure.
    if (vn == 0.0) return INFINITY;
    // Example: n = 5, ||A|| = 3, ||v|| = 1 and a residual of 1e-14 give 1e-14 / (3 * 5 *
    // 2.22e-16), about 3.0, well under the threshold of 30.
    worst = std::max(worst, vnorm(r) / (an * n * kEps * vn));
  }
  return worst;
}

// ||Z'Z - I|| / (n eps) over the first m columns.
inline double orthogonality(const Mat &z, eig_int m) {
  double worst = 0.0;
  // Every pair of the first m columns is checked over rows 0..n-1; the result is the largest entry
  // of |Z'Z - I|.
  for (eig_int p = 0; p < m; ++p)
    for (eig_int q = 0; q < m; ++q) {
      double s = 0.0;
      for (eig_int i = 0; i < z.n; ++i) s += z(i, p) * z(i, q);
      worst = std::max(worst, std::fabs(s - (p == q ? 1.0 : 0.0)));
    }
  // n is floored at 1 so an order-0 matrix divides by eps rather than by zero.
  return worst / (std::max<eig_int>(z.n, 1) * kEps);
}

// Symmetric residual with real eigenpairs, first m columns.
inline double sym_residual(const Mat &a, const Mat &z, const double *w, eig_int m) {
  std::vector<std::vector<cplx>> vs;
  std::vector<cplx> lam;
  for (eig_int j = 0; j < m; ++j) {
    std::vector<cplx> v(a.n);
    for (eig_int i = 0; i < a.n; ++i) v[i] = z(i, j);
    vs.push_back(v);
    lam.push_back(w[j]);
  }
  Mat sub = a;
  double an = std::max(norm1(a), 1e-300);
  double worst = 0.0;
  // Unlike general_residual, this ratio is not divided by ||z_j||, so it assumes unit columns; the
  // orthogonality check tests that separately.
  for (eig_int j = 0; j < m; ++j) {
    double rn = 0.0;
    for (eig_int i = 0; i < a.n; ++i) {
      double s = 0.0;
      for (eig_int k = 0; k < a.n; ++k) s += a(i, k) * z(k, j);
      s -= w[j] * z(i, j);
      rn += s * s;
    }
    worst = std::max(worst, std::sqrt(rn) / (an * a.n * kEps));
  }
  (void)sub;
  return worst;
}

// The thresholds the LAPACK test programs use for these ratios.
const double kThresh = 30.0;

}  // namespace eigtest
