// eigen_demo: solves a few small built-in problems with the eigen drivers
// and prints the eigenvalues and the largest residual |A z - lambda z| of
// each problem.
#include <cerrno>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <vector>
#include "eigsys.h"

namespace {

typedef std::complex<double> cplx;

void symmetric() {
  // The 5-point second-difference matrix: eigenvalues 2 - 2cos(k pi / 6).
  const eig_int n = 5, matz = 1;
  // Column-major storage, element (i,j) at i + j*n; a0 keeps the matrix because rs_ overwrites a.
  std::vector<double> a(n * n, 0.0), a0, w(n), z(n * n), f1(n), f2(n);
  for (eig_int i = 0; i < n; ++i) {
    a[i + i * n] = 2.0;
    // Both off-diagonal entries are set so that the residual check below uses the full symmetric
    // matrix, even though rs_ reads only the lower triangle.
    if (i + 1 < n) a[i + 1 + i * n] = a[i + (i + 1) * n] = -1.0;
  }
  a0 = a;
  eig_int ierr;
  rs_(&n, &n, a.data(), w.data(), &matz, z.data(), f1.data(), f2.data(), &ierr);
  double res = 0.0;
  for (eig_int j = 0; j < n; ++j)
    for (eig_int i = 0; i < n; ++i) {
      // s builds row i of A z - w z for eigenpair j.
      double s = -w[j] * z[i + j * n];
      for (eig_int k = 0; k < n; ++k) s += a0[i + k * n] * z[k + j * n];
      res = std::fmax(res, std::fabs(s));
    }
  std::printf("rs_ (second-difference matrix, n=5), ierr %ld\n  eigenvalues:", (long)ierr);
  for (double x : w) std::printf(" %.12f", x);
  std::printf("\n  exact:      ");
  // Prints the closed form for comparison; for example, k = 1 gives 2 - 2cos(pi/6) = 2 - sqrt(3),
  // about 0.268, which matches the first ascending eigenvalue.
  for (eig_int k = 1; k <= n; ++k) std::printf(" %.12f", 2.0 - 2.0 * std::cos(k * M_PI / 6.0));
  std::printf("\n  max residual %.2e\n", res);
}

void general() {
  // A companion matrix of (x - 1)(x - 2)(x^2 + 1): roots 1, 2, +i, -i.
  const eig_int n = 4, matz = 1;
  // Coefficients run from the constant term upward, so coef[0] = 2 is the constant term.
  const double coef[4] = {2, -3, 3, -3};  // x^4 - 3x^3 + 3x^2 - 3x + 2
  std::vector<double> a(n * n, 0.0), a0, wr(n), wi(n), z(n * n), f1(n);
  std::vector<eig_int> iv(n);
  for (eig_int i = 1; i < n; ++i) a[i + (i - 1) * n] = 1.0;
  // Ones on the subdiagonal and the negated coefficients in the last column make the
  // characteristic polynomial equal x^4 - 3x^3 + 3x^2 - 3x + 2.
  for (eig_int i = 0; i < n; ++i) a[i + (n - 1) * n] = -coef[i];
  a0 = a;
  eig_int ierr;
  rg_(&n, &n, a.data(), wr.data(), wi.data(), &matz, z.data(), iv.data(), f1.data(), &ierr);
  double res = 0.0;
  for (eig_int j = 0; j < n; ++j) {
    std::vector<cplx> v(n);
    // A complex pair occupies two adjacent columns (real part, then imaginary part), with the
    // positive-imaginary member first; the second member is rebuilt as the conjugate of the first.
    for (eig_int i = 0; i < n; ++i)
      v[i] = wi[j] == 0  ? cplx(z[i + j * n])
             : wi[j] > 0 ? cplx(z[i + j * n], z[i + (j + 1) * n])
                         : cplx(z[i + (j - 1) * n], -z[i + j * n]);
    double vn = 0.0;
    for (const cplx &x : v) vn = std::fmax(vn, std::abs(x));
    for (eig_int i = 0; i < n; ++i) {
      cplx s = -cplx(wr[j], wi[j]) * v[i];
      for (eig_int k = 0; k < n; ++k) s += a0[i + k * n] * v[k];
      // Dividing by the largest |v_i| makes the residual independent of how the eigenvectors are
      // scaled.
      res = std::fmax(res, std::abs(s) / vn);
    }
  }
  std::printf("rg_ (companion matrix of (x-1)(x-2)(x^2+1)), ierr %ld\n  eigenvalues:", (long)ierr);
  for (eig_int i = 0; i < n; ++i) std::printf(" (%.12f, %.12f)", wr[i], wi[i]);
  std::printf("\n  max residual %.2e\n", res);
}

void pencil() {
  // A x = lambda B x with B = diag(1, 2, 4): eigenvalues 3, 2.5, 1.25.
  const eig_int n = 3, matz = 1;
  // Column-major, so A is upper triangular with diagonal 3, 5, 5; against B's diagonal 1, 2, 4
  // this gives 3/1, 5/2 and 5/4.
  std::vector<double> a = {3, 0, 0, 1, 5, 0, 2, 1, 5}, b = {1, 0, 0, 0, 2, 0, 0, 0, 4};
  std::vector<double> a0 = a, b0 = b, ar(n), ai(n), be(n), z(n * n);
  eig_int ierr;
  rgg_(&n, &n, a.data(), b.data(), ar.data(), ai.data(), be.data(), &matz, z.data(), &ierr);
  double res = 0.0;
  for (eig_int j = 0; j < n; ++j)
    for (eig_int i = 0; i < n; ++i) {
      double s = 0.0;
      for (eig_int k = 0; k < n; ++k)
        s += (be[j] * a0[i + k * n] - ar[j] * b0[i + k * n]) * z[k + j * n];
      res = std::fmax(res, std::fabs(s));
    }
  std::printf("rgg_ (upper triangular A, diagonal B), ierr %ld\n  eigenvalues:", (long)ierr);
  for (eig_int i = 0; i < n; ++i) std::printf(" %.12f", ar[i] / be[i]);
  std::printf("\n  max residual |beta A z - alpha B z| %.2e\n", res);
}

}  // namespace

int main() {
  symmetric();
  general();
  pencil();
  /* a failed write (full disk, closed pipe) must not pass for success */
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "** eigen_demo: write error on standard output: %s\n",
                 std::strerror(errno));
    return 1;
  }
  return 0;
}
