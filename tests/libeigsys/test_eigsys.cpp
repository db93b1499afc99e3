// The eigen drivers against LAPACK on seeded random and structured
// matrices: eigenvalues compared with the oracle, eigenvectors judged by
// residual and orthogonality ratios in the manner of the LAPACK tests.
#include <gtest/gtest.h>
#include "eig_test_util.h"

using namespace eigtest;

namespace {

// seed is a base value that each test offsets by its own constant, so tests draw different
// matrices for the same shape.
struct Shape {
  eig_int n, nm;
  unsigned seed;
};

// Small sizes keep the sanitizer build quick; n < nm checks the leading
// dimension handling.
const Shape kShapes[] = {{1, 1, 1},  {2, 2, 2},   {2, 5, 3},  {5, 5, 4},
                         {9, 12, 5}, {24, 24, 6}, {41, 45, 7}};

// Each TEST_P below runs once for every entry of kShapes.
class Drivers : public ::testing::TestWithParam<Shape> {};

// The tolerance is kThresh * n * eps * scale; n = 5 and scale = 3 give 30 * 5 * 2.22e-16 * 3,
// about 1e-13. The ASSERT on sizes leaves only this helper.
void expect_values_close(const std::vector<double> &got, const std::vector<double> &want,
                         double scale) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_NEAR(got[i], want[i], kThresh * got.size() * kEps * scale) << "eigenvalue " << i;
}

// Runs every real symmetric driver on the same matrix.
void check_symmetric(const Mat &a0) {
  const eig_int n = a0.n, nm = a0.nm;
  // The floor of 1 turns the tolerance absolute for matrices of small norm.
  const double an = std::max(norm1(a0), 1.0);
  const std::vector<double> ref = lapack_sym_values(a0);
  std::vector<double> w(n), fv1(n), fv2(n);
  // ierr starts at -1 so a driver that never sets it fails the ASSERT_EQ(ierr, 0) checks.
  eig_int ierr = -1, matz;

  // matz 0 asks for values only and 1 for vectors too; a is recopied from a0 each pass because the
  // driver receives it as writable storage.
  for (matz = 0; matz <= 1; ++matz) {  // rs_
    // z is filled with 555 everywhere, padding included, so a write past row n shows below.
    Mat a = a0, z(nm, n, 555.0);
    rs_(&nm, &n, a.data(), w.data(), &matz, z.data(), fv1.data(), fv2.data(), &ierr);
    ASSERT_EQ(ierr, 0);
    expect_values_close(w, ref, an);
    if (matz) {
      EXPECT_LT(sym_residual(a0, z, w.data(), n), kThresh);
      EXPECT_LT(orthogonality(z, n), kThresh);
      // The padding rows of every column must still hold the sentinel.
      for (eig_int j = 0; j < n; ++j)
        for (eig_int i = n; i < nm; ++i) EXPECT_EQ(z(i, j), 555.0);
    }
  }
  for (matz = 0; matz <= 1; ++matz) {  // rsp_
    // The lower triangle is packed row by row, (i, j) with j <= i going to i(i+1)/2 + j; for n =
    // 3, nv = 6 and (2, 0) lands at 3, (2, 2) at 5.
    eig_int nv = n * (n + 1) / 2;
    std::vector<double> ap(nv);
    for (eig_int i = 0; i < n; ++i)
      for (eig_int j = 0; j <= i; ++j) ap[i * (i + 1) / 2 + j] = a0(i, j);
    Mat z(nm, n, 555.0);
    rsp_(&nm, &n, &nv, ap.data(), w.data(), &matz, z.data(), fv1.data(), fv2.data(), &ierr);
    ASSERT_EQ(ierr, 0);
    expect_values_close(w, ref, an);
    if (matz) {
      EXPECT_LT(sym_residual(a0, z, w.data(), n), kThresh);
      EXPECT_LT(orthogonality(z, n), kThresh);
    }
  }
  {  // rsm_: all values, vectors of the smallest half
    // The vector counts are none, half rounded up and all; n = 5 gives 0, 3 and 5.
    for (eig_int m : {(eig_int)0, (n + 1) / 2, n}) {
      // z keeps at least one column, so with m = 0 there is still a slot whose sentinel can be
      // checked.
      Mat a = a0, z(nm, std::max<eig_int>(m, 1), 555.0);
      std::vector<double> fw(8 * n);
      std::vector<eig_int> iw(n);
      rsm_(&nm, &n, a.data(), w.data(), &m, z.data(), fw.data(), iw.data(), &ierr);
      ASSERT_EQ(ierr, 0);
      expect_values_close(w, ref, an);
      if (m > 0) {
        // z has only m columns; copying them into an n-column matrix gives sym_residual and
        // orthogonality the shape they expect, and both look only at the first m columns.
        Mat zz(nm, n);
        for (eig_int j = 0; j < m; ++j)
          for (eig_int i = 0; i < nm; ++i) zz(i, j) = z(i, j);
        EXPECT_LT(sym_residual(a0, zz, w.data(), m), kThresh);
        EXPECT_LT(orthogonality(zz, m), kThresh);
      } else {
        // With m = 0 no vector is written, so the first entry must keep the sentinel.
        EXPECT_EQ(z(0, 0), 555.0);
      }
    }
  }
}

TEST_P(Drivers, SymmetricFullPackedAndPartial) {
  const Shape s = GetParam();
  check_symmetric(random_symmetric(s.nm, s.n, s.seed));
}

TEST_P(Drivers, SymmetricBand) {
  const Shape s = GetParam();
  const eig_int n = s.n, nm = s.nm;
  // Half-bandwidths 1 (diagonal only), 2, 4 and n (full), each capped at n; n = 2 gives 1, 2, 2,
  // 2, so capped cases simply repeat.
  for (eig_int mb : {(eig_int)1, std::min<eig_int>(2, n), std::min<eig_int>(4, n), n}) {
    Mat full = random_symmetric(nm, n, s.seed + 100);
    // Entries at distance mb or more from the diagonal are zeroed, so the reference sees exactly
    // the band matrix rsb_ gets.
    for (eig_int j = 0; j < n; ++j)
      for (eig_int i = 0; i < n; ++i)
        if (std::abs((long)(i - j)) >= mb) full(i, j) = 0.0;
    const std::vector<double> ref = lapack_sym_values(full);
    for (eig_int matz = 0; matz <= 1; ++matz) {
      // Band storage puts (i, j) at row i, column j - i + mb - 1: the diagonal lands in the last
      // column and subdiagonal k in column mb-1-k. With mb = 2, (i, i) goes to column 1 and (i,
      // i-1) to column 0; slots before the first row stay 0.
      Mat band(nm, mb, 0.0);
      for (eig_int i = 0; i < n; ++i)
        for (eig_int j = std::max<eig_int>(0, i - mb + 1); j <= i; ++j)
          band(i, j - i + mb - 1) = full(i, j);
      Mat z(nm, n);
      std::vector<double> w(n), fv1(n), fv2(n);
      eig_int ierr = -1;
      rsb_(&nm, &n, &mb, band.data(), w.data(), &matz, z.data(), fv1.data(), fv2.data(), &ierr);
      ASSERT_EQ(ierr, 0) << "mb " << mb;
      expect_values_close(w, ref, std::max(norm1(full), 1.0));
      if (matz) {
        EXPECT_LT(sym_residual(full, z, w.data(), n), kThresh) << "mb " << mb;
        EXPECT_LT(orthogonality(z, n), kThresh);
      }
    }
  }
}

TEST_P(Drivers, TridiagonalSymmetricAndNonsymmetric) {
  const Shape s = GetParam();
  const eig_int n = s.n, nm = s.nm;
  std::mt19937_64 g(s.seed);
  // The off-diagonal draws are at least 0.1, so every product of a sub- and superdiagonal pair is
  // positive and its square root is real.
  std::uniform_real_distribution<double> u(0.1, 2.0);
  // t holds the subdiagonal, diagonal and superdiagonal in columns 0, 1 and 2; t(0, 0) and t(n-1,
  // 2) lie outside the matrix and stay 0.
  Mat t(nm, 3), sym(nm, n), full(nm, n);
  for (eig_int i = 0; i < n; ++i) {
    t(i, 1) = u(g) - 1.0;
    if (i > 0) t(i, 0) = u(g);
    if (i + 1 < n) t(i, 2) = u(g);
  }
  std::vector<double> d(n), e(n, 0.0);
  for (eig_int i = 0; i < n; ++i) {
    sym(i, i) = full(i, i) = d[i] = t(i, 1);
    if (i > 0) {
      // Replacing each off-diagonal pair by the square root of its product is a diagonal
      // similarity when the products are positive, so sym has the same eigenvalues as the
      // nonsymmetric full; e[0] stays 0.
      e[i] = std::sqrt(t(i, 0) * t(i - 1, 2));
      sym(i, i - 1) = sym(i - 1, i) = e[i];
      full(i, i - 1) = t(i, 0);
      full(i - 1, i) = t(i - 1, 2);
    }
  }
  // One symmetric reference serves both rst_ and rt_, since the two matrices share eigenvalues.
  const std::vector<double> ref = lapack_sym_values(sym);
  const double an = std::max(norm1(sym), 1.0);
  for (eig_int matz = 0; matz <= 1; ++matz) {
    // d and e are recopied each pass because rst_ gets them through writable pointers and returns
    // the eigenvalues in w.
    std::vector<double> w = d, ee = e;
    Mat z(nm, n);
    eig_int ierr = -1;
    rst_(&nm, &n, w.data(), ee.data(), &matz, z.data(), &ierr);
    ASSERT_EQ(ierr, 0);
    expect_values_close(w, ref, an);
    if (matz) {
      EXPECT_LT(sym_residual(sym, z, w.data(), n), kThresh);
      EXPECT_LT(orthogonality(z, n), kThresh);
    }
    Mat tt = t, z2(nm, n);
    std::vector<double> w2(n), fv1(n);
    rt_(&nm, &n, tt.data(), w2.data(), &matz, z2.data(), fv1.data(), &ierr);
    ASSERT_EQ(ierr, 0);
    expect_values_close(w2, ref, an);
    if (matz) {
      // All eigenvalues of full are real, so zero imaginary parts make vectors_from_pairs take
      // each column as it stands.
      std::vector<double> zero(n, 0.0);
      EXPECT_LT(general_residual(full, vectors_from_pairs(z2, zero.data()),
                                 std::vector<cplx>(w2.begin(), w2.end())),
                kThresh);
    }
  }
}

TEST_P(Drivers, GeneralizedSymmetric) {
  const Shape s = GetParam();
  const eig_int n = s.n, nm = s.nm;
  Mat a0 = random_symmetric(nm, n, s.seed + 7), m = random_general(nm, n, s.seed + 8), b0(nm, n);
  for (eig_int i = 0; i < n; ++i)
    for (eig_int j = 0; j < n; ++j) {
      double v = i == j ? (double)n : 0.0;
      for (eig_int k = 0; k < n; ++k) v += m(i, k) * m(j, k);
      b0(i, j) = v;
    }
  // ba = B A; the reference is its eigenvalues, real because B A is similar to B^(1/2) A B^(1/2),
  // which is symmetric, so the imaginary parts are dropped and the values sorted ascending.
  Mat ba(nm, n);
  for (eig_int i = 0; i < n; ++i)
    for (eig_int j = 0; j < n; ++j) {
      double v = 0.0;
      for (eig_int k = 0; k < n; ++k) v += b0(i, k) * a0(k, j);
      ba(i, j) = v;
    }
  std::vector<cplx> refc = lapack_gen_values(ba);
  std::vector<double> ref;
  for (const cplx &c : refc) ref.push_back(c.real());
  std::sort(ref.begin(), ref.end());
  for (eig_int matz = 0; matz <= 1; ++matz) {
    Mat a = a0, b = b0, z(nm, n);
    std::vector<double> w(n), fv1(n), fv2(n);
    eig_int ierr = -1;
    rsgba_(&nm, &n, a.data(), b.data(), w.data(), &matz, z.data(), fv1.data(), fv2.data(), &ierr);
    ASSERT_EQ(ierr, 0);
    // The absolute tolerance 1e-10 * ||BA|| + 1e-12 reflects a reference taken from a nonsymmetric
    // solver; index-by-index comparison means w is expected ascending.
    for (eig_int i = 0; i < n; ++i) EXPECT_NEAR(w[i], ref[i], 1e-10 * norm1(ba) + 1e-12);
    if (matz) {
      std::vector<double> zero(n, 0.0);
      // Vectors are judged against B A directly, all treated as real.
      EXPECT_LT(general_residual(ba, vectors_from_pairs(z, zero.data()),
                                 std::vector<cplx>(w.begin(), w.end())),
                kThresh);
    }
  }
}

void check_general(const Mat &a0, double value_tol) {
  const eig_int n = a0.n, nm = a0.nm;
  const std::vector<cplx> ref = lapack_gen_values(a0);
  const double an = std::max(norm1(a0), 1e-300);
  for (eig_int matz = 0; matz <= 1; ++matz) {
    // Only the complex-pair layout and the matched values are tested here, not the padding rows.
    Mat a = a0, z(nm, n, 555.0);
    std::vector<double> wr(n), wi(n), fv1(n);
    std::vector<eig_int> iv1(n);
    eig_int ierr = -1;
    rg_(&nm, &n, a.data(), wr.data(), wi.data(), &matz, z.data(), iv1.data(), fv1.data(), &ierr);
    ASSERT_EQ(ierr, 0);
    std::vector<cplx> lam;
    for (eig_int i = 0; i < n; ++i) lam.push_back(cplx(wr[i], wi[i]));
    EXPECT_LT(match_distance(lam, ref), value_tol * an);
    // A positive wi must be followed by exactly its conjugate, equal wr and negated wi, and the
    // loop then skips that partner; any other slot must be real, so a negative wi without a
    // preceding positive one fails.
    for (eig_int i = 0; i < n; ++i) {
      if (wi[i] > 0.0) {
        // Stops before wi[i+1] could read past the end.
        ASSERT_LT(i + 1, n);
        EXPECT_EQ(wi[i + 1], -wi[i]);
        EXPECT_EQ(wr[i + 1], wr[i]);
        ++i;
      } else {
        EXPECT_EQ(wi[i], 0.0);
      }
    }
    if (matz) {
      EXPECT_LT(general_residual(a0, vectors_from_pairs(z, wi.data()), lam), kThresh);
    }
  }
}

TEST_P(Drivers, RealGeneral) {
  const Shape s = GetParam();
  check_general(random_general(s.nm, s.n, s.seed + 11), 1e-10);
}

TEST_P(Drivers, ComplexHermitian) {
  const Shape s = GetParam();
  const eig_int n = s.n, nm = s.nm;
  // ar is symmetric and ai skew-symmetric with zero diagonal, so ar + i*ai is Hermitian.
  Mat ar = random_symmetric(nm, n, s.seed + 21), ai = random_general(nm, n, s.seed + 22);
  for (eig_int j = 0; j < n; ++j) {
    ai(j, j) = 0.0;
    for (eig_int i = 0; i < j; ++i) ai(i, j) = -ai(j, i);
  }
  int ni = (int)n, lda = std::max(1, ni), info = 0, lwork = 64 * std::max(1, ni);
  std::vector<cplx> c(lda * std::max(1, ni)), work(lwork);
  std::vector<double> ref(std::max(1, ni)), rwork(3 * std::max(1, ni));
  for (eig_int j = 0; j < n; ++j)
    for (eig_int i = 0; i < n; ++i) c[i + j * lda] = cplx(ar(i, j), ai(i, j));
  // "N" and "L" ask for eigenvalues only from the lower triangle; they come back ascending, so ch_
  // output is compared slot by slot.
  zheev_("N", "L", &ni, c.data(), &lda, ref.data(), work.data(), &lwork, rwork.data(), &info, 1, 1);
  ASSERT_EQ(info, 0);
  double an = 0.0;
  for (eig_int j = 0; j < n; ++j) {
    // The 1-norm of the complex matrix uses the modulus of each entry.
    double sum = 0.0;
    for (eig_int i = 0; i < n; ++i) sum += std::abs(cplx(ar(i, j), ai(i, j)));
    an = std::max(an, sum);
  }
  for (eig_int matz = 0; matz <= 1; ++matz) {
    // fm1 is a 2 x n workspace for ch_; xr and xi are fresh copies each pass.
    Mat xr = ar, xi = ai, zr(nm, n), zi(nm, n), fm1(2, n);
    std::vector<double> w(n), fv1(n), fv2(n);
    eig_int ierr = -1;
    ch_(&nm, &n, xr.data(), xi.data(), w.data(), &matz, zr.data(), zi.data(), fv1.data(),
        fv2.data(), fm1.data(), &ierr);
    ASSERT_EQ(ierr, 0);
    for (eig_int i = 0; i < n; ++i) EXPECT_NEAR(w[i], ref[i], kThresh * n * kEps * an);
    if (!matz) continue;
    double worst_r = 0.0, worst_o = 0.0;
    for (eig_int j = 0; j < n; ++j) {
      for (eig_int i = 0; i < n; ++i) {
        cplx sum = 0.0;
        for (eig_int k = 0; k < n; ++k) sum += cplx(ar(i, k), ai(i, k)) * cplx(zr(k, j), zi(k, j));
        sum -= w[j] * cplx(zr(i, j), zi(i, j));
        // This residual takes the largest entry modulus rather than the vector norm and is not
        // divided by ||z_j||.
        worst_r = std::max(worst_r, std::abs(sum) / (an * n * kEps));
      }
      for (eig_int q = 0; q < n; ++q) {
        cplx dotv = 0.0;
        for (eig_int i = 0; i < n; ++i)
          dotv += std::conj(cplx(zr(i, j), zi(i, j))) * cplx(zr(i, q), zi(i, q));
        worst_o = std::max(worst_o, std::abs(dotv - (j == q ? 1.0 : 0.0)) / (n * kEps));
      }
    }
    EXPECT_LT(worst_r, kThresh);
    EXPECT_LT(worst_o, kThresh);
  }
}

TEST_P(Drivers, ComplexGeneral) {
  const Shape s = GetParam();
  const eig_int n = s.n, nm = s.nm;
  Mat ar = random_general(nm, n, s.seed + 31), ai = random_general(nm, n, s.seed + 32);
  int ni = (int)n, lda = std::max(1, ni), info = 0, one = 1, lwork = 64 * std::max(1, ni);
  std::vector<cplx> c(lda * std::max(1, ni)), ref(std::max(1, ni)), work(lwork), dummy(1);
  std::vector<double> rwork(2 * std::max(1, ni));
  for (eig_int j = 0; j < n; ++j)
    for (eig_int i = 0; i < n; ++i) c[i + j * lda] = cplx(ar(i, j), ai(i, j));
  zgeev_("N", "N", &ni, c.data(), &lda, ref.data(), dummy.data(), &one, dummy.data(), &one,
         work.data(), &lwork, rwork.data(), &info, 1, 1);
  ASSERT_EQ(info, 0);
  // ref was sized at least 1 for the order-0 case; this trims it to n.
  ref.resize(n);
  double an = 0.0;
  for (eig_int j = 0; j < n; ++j) {
    double sum = 0.0;
    for (eig_int i = 0; i < n; ++i) sum += std::abs(cplx(ar(i, j), ai(i, j)));
    an = std::max(an, sum);
  }
  for (eig_int matz = 0; matz <= 1; ++matz) {
    Mat xr = ar, xi = ai, zr(nm, n), zi(nm, n);
    std::vector<double> wr(n), wi(n), fv1(n), fv2(n), fv3(n);
    eig_int ierr = -1;
    cg_(&nm, &n, xr.data(), xi.data(), wr.data(), wi.data(), &matz, zr.data(), zi.data(),
        fv1.data(), fv2.data(), fv3.data(), &ierr);
    ASSERT_EQ(ierr, 0);
    std::vector<cplx> lam;
    for (eig_int i = 0; i < n; ++i) lam.push_back(cplx(wr[i], wi[i]));
    // A complex matrix has no conjugate-pair layout to check, so only the greedy match is tested.
    EXPECT_LT(match_distance(lam, ref), 1e-10 * an);
    if (!matz) continue;
    double worst = 0.0;
    for (eig_int j = 0; j < n; ++j) {
      std::vector<cplx> v(n), r(n);
      for (eig_int i = 0; i < n; ++i) v[i] = cplx(zr(i, j), zi(i, j));
      for (eig_int i = 0; i < n; ++i) {
        cplx sum = 0.0;
        for (eig_int k = 0; k < n; ++k) sum += cplx(ar(i, k), ai(i, k)) * v[k];
        r[i] = sum - lam[j] * v[i];
      }
      // Dividing by ||v|| allows cg_ vectors of any length.
      worst = std::max(worst, vnorm(r) / (an * n * kEps * vnorm(v)));
    }
    EXPECT_LT(worst, kThresh);
  }
}

void check_pencil(const Mat &a0, const Mat &b0, bool compare_values = true) {
  const eig_int n = a0.n, nm = a0.nm;
  int ni = (int)n, lda = std::max(1, ni), info = 0, one = 1, lwork = 64 * std::max(1, ni) + 64;
  std::vector<double> ca(lda * std::max(1, ni)), cb(lda * std::max(1, ni)), ar(ni + 1), ai(ni + 1),
      be(ni + 1), work(lwork), dummy(1);
  for (eig_int j = 0; j < n; ++j)
    for (eig_int i = 0; i < n; ++i) {
      ca[i + j * lda] = a0(i, j);
      cb[i + j * lda] = b0(i, j);
    }
  dggev_("N", "N", &ni, ca.data(), &lda, cb.data(), &lda, ar.data(), ai.data(), be.data(),
         dummy.data(), &one, dummy.data(), &one, work.data(), &lwork, &info, 1, 1);
  ASSERT_EQ(info, 0);
  std::vector<cplx> ref;
  // The reference eigenvalue is alpha / beta; a zero be makes it non-finite, so the singular-B
  // test turns value comparison off.
  for (int i = 0; i < ni; ++i) ref.push_back(cplx(ar[i], ai[i]) / be[i]);
  const double an = std::max(norm1(a0), 1e-300), bn = std::max(norm1(b0), 1e-300);
  for (eig_int matz = 0; matz <= 1; ++matz) {
    Mat a = a0, b = b0, z(nm, n);
    std::vector<double> alfr(n), alfi(n), beta(n);
    eig_int ierr = -1;
    rgg_(&nm, &n, a.data(), b.data(), alfr.data(), alfi.data(), beta.data(), &matz, z.data(),
         &ierr);
    ASSERT_EQ(ierr, 0);
    std::vector<cplx> lam;
    for (eig_int i = 0; i < n; ++i) lam.push_back(cplx(alfr[i], alfi[i]) / beta[i]);
    if (compare_values) {
      // The tolerance grows with the ratio ||A|| / ||B||, since the quotients alpha / beta scale
      // with it.
      EXPECT_LT(match_distance(lam, ref), 1e-9 * std::max(1.0, an / bn));
    }
    if (!matz) continue;
    // alfi follows the same pair layout as wi, so the vectors are assembled the same way.
    auto vs = vectors_from_pairs(z, alfi.data());
    double worst = 0.0;
    for (eig_int j = 0; j < n; ++j) {
      const cplx alpha(alfr[j], alfi[j]);
      std::vector<cplx> r(n);
      for (eig_int i = 0; i < n; ++i) {
        cplx sa = 0.0, sb = 0.0;
        for (eig_int k = 0; k < n; ++k) {
          sa += a0(i, k) * vs[j][k];
          sb += b0(i, k) * vs[j][k];
        }
        // beta A v - alpha B v needs no division by beta, so the residual stays defined for
        // infinite eigenvalues.
        r[i] = beta[j] * sa - alpha * sb;
      }
      // The scale is (|beta| ||A|| + |alpha| ||B||) n eps ||v||, so both sides of the pencil
      // contribute.
      const double scale =
          (std::fabs(beta[j]) * an + std::abs(alpha) * bn) * n * kEps * vnorm(vs[j]);
      worst = std::max(worst, vnorm(r) / scale);
    }
    EXPECT_LT(worst, kThresh);
  }
}

TEST_P(Drivers, RealGeneralized) {
  const Shape s = GetParam();
  check_pencil(random_general(s.nm, s.n, s.seed + 41), random_general(s.nm, s.n, s.seed + 42));
}

INSTANTIATE_TEST_SUITE_P(Sizes, Drivers, ::testing::ValuesIn(kShapes));

// ---- structured matrices ------------------------------------------------

Mat orthogonal(eig_int nm, eig_int n, unsigned seed) {
  // Q from the eigenvectors of a random symmetric matrix (rs_ itself is
  // checked for orthogonality above).
  Mat a = random_symmetric(nm, n, seed), z(nm, n);
  std::vector<double> w(n), f1(n), f2(n);
  eig_int matz = 1, ierr;
  rs_(&nm, &n, a.data(), w.data(), &matz, z.data(), f1.data(), f2.data(), &ierr);
  // The eigenvector matrix of a symmetric matrix serves as the orthogonal Q.
  return z;
}

// Builds Q diag(d) Q', a symmetric matrix whose eigenvalues are the given diagonal up to rounding.
Mat similar(const Mat &q, const std::vector<double> &diag) {
  const eig_int n = q.n;
  Mat a(q.nm, n);
  for (eig_int i = 0; i < n; ++i)
    for (eig_int j = 0; j < n; ++j) {
      double s = 0.0;
      for (eig_int k = 0; k < n; ++k) s += q(i, k) * diag[k] * q(j, k);
      a(i, j) = s;
    }
  return a;
}

TEST(Structured, DiagonalMatrices) {
  const eig_int n = 6;
  Mat a(n, n);
  // Two equal eigenvalues of -1 and a zero one.
  const double d[] = {3, -1, 0, 7, -1, 2};
  for (eig_int i = 0; i < n; ++i) a(i, i) = d[i];
  check_symmetric(a);
  // Tolerance 1e-14: a diagonal matrix's eigenvalues are its entries.
  check_general(a, 1e-14);
}

TEST(Structured, RepeatedAndClusteredEigenvalues) {
  const eig_int n = 12;
  Mat q = orthogonal(n, n, 99);
  // Multiplicities of 4, 3 and 2.
  check_symmetric(similar(q, {1, 1, 1, 1, 2, 2, 2, 3, 3, 4, 5, 6}));
  // Clusters separated by as little as 1e-14.
  check_symmetric(similar(q, {1, 1 + 1e-13, 1 + 2e-13, 1 + 3e-12, 2, 2 + 1e-14, 3, 4, 5, 6, 7, 8}));
}

TEST(Structured, GradedMatrix) {
  const eig_int n = 10;
  Mat a = random_symmetric(n, n, 5);
  // Scaling by 10^-(i+j) is D A D with D = diag(10^-i), keeping symmetry while entries fall to
  // about 1e-18 at (9, 9).
  for (eig_int i = 0; i < n; ++i)
    for (eig_int j = 0; j < n; ++j) a(i, j) *= std::pow(10.0, -(double)(i + j));
  check_symmetric(a);
  Mat g = random_general(n, n, 6);
  // Scaling by 4^(i-j) is D G D^-1 with D = diag(4^i), a similarity, so the eigenvalues are
  // unchanged while entries spread from 4^-9 to 4^9.
  for (eig_int i = 0; i < n; ++i)
    for (eig_int j = 0; j < n; ++j) g(i, j) *= std::pow(4.0, (double)(i - j));
  check_general(g, 1e-10);
}

TEST(Structured, ComplexPairsAndRotation) {
  const eig_int n = 2;
  Mat r(n, n);
  // A quarter-turn rotation with eigenvalues +i and -i; the positive imaginary part must come
  // first.
  r(0, 1) = -1;
  r(1, 0) = 1;
  Mat a = r, z(n, n);
  std::vector<double> wr(n), wi(n), fv1(n);
  std::vector<eig_int> iv(n);
  eig_int matz = 1, ierr;
  rg_(&n, &n, a.data(), wr.data(), wi.data(), &matz, z.data(), iv.data(), fv1.data(), &ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(wr[0], 0.0);
  EXPECT_EQ(wr[1], 0.0);
  EXPECT_DOUBLE_EQ(wi[0], 1.0);
  EXPECT_DOUBLE_EQ(wi[1], -1.0);
  // block-diagonal rotations of several speeds, mixed by a similarity
  const eig_int m = 8;
  Mat blocks(m, m);
  for (eig_int k = 0; k < m; k += 2) {
    // Block k rotates by 0.3(k+1), so k = 0, 2, 4, 6 give angles 0.3, 0.9, 1.5 and 2.1 and four
    // distinct pairs cos th +- i sin th on the unit circle.
    const double th = 0.3 * (k + 1);
    blocks(k, k) = blocks(k + 1, k + 1) = std::cos(th);
    blocks(k, k + 1) = -std::sin(th);
    blocks(k + 1, k) = std::sin(th);
  }
  // mixed = Q * blocks * Q', an orthogonal similarity hiding the block structure while keeping the
  // eigenvalues.
  Mat q = orthogonal(m, m, 17), mixed(m, m);
  for (eig_int i = 0; i < m; ++i)
    for (eig_int j = 0; j < m; ++j) {
      double s = 0.0;
      for (eig_int k = 0; k < m; ++k)
        for (eig_int l = 0; l < m; ++l) s += q(i, k) * blocks(k, l) * q(j, l);
      mixed(i, j) = s;
    }
  check_general(mixed, 1e-12);
}

TEST(Structured, DefectiveMatrix) {
  // A Jordan block: eigenvalue 2 of multiplicity 4 with one vector.  The
  // computed eigenvalues scatter by about eps^(1/4).
  const eig_int n = 4;
  Mat a(n, n);
  for (eig_int i = 0; i < n; ++i) {
    a(i, i) = 2.0;
    if (i + 1 < n) a(i, i + 1) = 1.0;
  }
  Mat x = a, z(n, n);
  std::vector<double> wr(n), wi(n), fv1(n);
  std::vector<eig_int> iv(n);
  eig_int matz = 1, ierr;
  rg_(&n, &n, x.data(), wr.data(), wi.data(), &matz, z.data(), iv.data(), fv1.data(), &ierr);
  ASSERT_EQ(ierr, 0);
  // eps^(1/4) is about 1.2e-4, so 1e-3 allows the expected scatter.
  for (eig_int i = 0; i < n; ++i) EXPECT_LT(std::abs(cplx(wr[i] - 2.0, wi[i])), 1e-3);
  std::vector<cplx> lam;
  for (eig_int i = 0; i < n; ++i) lam.push_back(cplx(wr[i], wi[i]));
  // The residual ratio needs no independence among the vectors, so it applies to a defective
  // matrix too.
  EXPECT_LT(general_residual(a, vectors_from_pairs(z, wi.data()), lam), kThresh);
}

TEST(Structured, PencilWithIdentityMatchesStandardProblem) {
  const eig_int n = 9;
  Mat a = random_general(n, n, 71), b(n, n);
  for (eig_int i = 0; i < n; ++i) b(i, i) = 1.0;
  Mat x = a, y = b, z(n, n);
  std::vector<double> alfr(n), alfi(n), beta(n);
  eig_int matz = 0, ierr;
  rgg_(&n, &n, x.data(), y.data(), alfr.data(), alfi.data(), beta.data(), &matz, z.data(), &ierr);
  ASSERT_EQ(ierr, 0);
  std::vector<cplx> lam;
  for (eig_int i = 0; i < n; ++i) {
    EXPECT_NE(beta[i], 0.0);
    lam.push_back(cplx(alfr[i], alfi[i]) / beta[i]);
  }
  EXPECT_LT(match_distance(lam, lapack_gen_values(a)), 1e-11);
  check_pencil(a, b);
}

TEST(Structured, PencilWithSingularB) {
  // B singular: one infinite eigenvalue (beta = 0) must come out.
  const eig_int n = 6;
  Mat a = random_general(n, n, 81), b = random_general(n, n, 82);
  // A zero last column leaves B singular, so exactly one beta should vanish.
  for (eig_int i = 0; i < n; ++i) b(i, n - 1) = 0.0;
  Mat x = a, y = b, z(n, n);
  std::vector<double> alfr(n), alfi(n), beta(n);
  eig_int matz = 1, ierr;
  rgg_(&n, &n, x.data(), y.data(), alfr.data(), alfi.data(), beta.data(), &matz, z.data(), &ierr);
  ASSERT_EQ(ierr, 0);
  int infinite = 0;
  for (eig_int i = 0; i < n; ++i)
    if (std::fabs(beta[i]) <= 1e-12 * norm1(b)) ++infinite;
  EXPECT_EQ(infinite, 1);
  // Values are not compared because the reference divides by a zero be; the residual check still
  // runs since it avoids division.
  check_pencil(a, b, false);
}

TEST(Structured, HermitianWithRealEntriesMatchesSymmetric) {
  const eig_int n = 8;
  // An all-zero imaginary part makes the Hermitian problem the real symmetric one.
  Mat a = random_symmetric(n, n, 91), zero(n, n), zr(n, n), zi(n, n), fm1(2, n), x = a;
  std::vector<double> w(n), w2(n), fv1(n), fv2(n);
  eig_int matz = 0, ierr;
  ch_(&n, &n, x.data(), zero.data(), w.data(), &matz, zr.data(), zi.data(), fv1.data(), fv2.data(),
      fm1.data(), &ierr);
  ASSERT_EQ(ierr, 0);
  x = a;
  // The same real matrix goes to rs_; values must agree to 1e-13 absolute.
  rs_(&n, &n, x.data(), w2.data(), &matz, zr.data(), fv1.data(), fv2.data(), &ierr);
  for (eig_int i = 0; i < n; ++i) EXPECT_NEAR(w[i], w2[i], 1e-13);
}

TEST(Structured, IndefiniteBStopsBeforeTouchingResults) {
  const eig_int n = 4;
  Mat a = random_symmetric(n, n, 3), b(n, n), z(n, n, 555.0);
  // A -1 on the diagonal makes B indefinite; w and z are prefilled with 444 and 555 to show they
  // stay untouched.
  for (eig_int i = 0; i < n; ++i) b(i, i) = i == 2 ? -1.0 : 2.0;
  std::vector<double> w(n, 444.0), fv1(n), fv2(n);
  eig_int matz = 1, ierr = 0;
  rsgba_(&n, &n, a.data(), b.data(), w.data(), &matz, z.data(), fv1.data(), fv2.data(), &ierr);
  EXPECT_NE(ierr, 0);
  for (eig_int i = 0; i < n; ++i) EXPECT_EQ(w[i], 444.0);
  for (double v : z.v) EXPECT_EQ(v, 555.0);
}

// A NaN or an infinity in the matrix never converges: every iteration is
// bounded, so the drivers return, and they say so with a non-zero code.
TEST(Structured, NonFiniteInputReturnsWithACode) {
  const eig_int n = 5;
  // Each non-finite value is tried in each of the three drivers.
  for (double bad : {NAN, INFINITY}) {
    Mat a = random_general(n, n, 4), z(n, n);
    a(2, 3) = bad;
    std::vector<double> wr(n), wi(n), fv1(n), fv2(n);
    std::vector<eig_int> iv(n);
    eig_int matz = 1, ierr = 0;
    rg_(&n, &n, a.data(), wr.data(), wi.data(), &matz, z.data(), iv.data(), fv1.data(), &ierr);
    EXPECT_NE(0, ierr) << "rg_ with " << bad;
    Mat s = random_symmetric(n, n, 4);
    // Both mirror positions are set so the matrix stays symmetric.
    s(2, 3) = s(3, 2) = bad;
    ierr = 0;
    rs_(&n, &n, s.data(), wr.data(), &matz, z.data(), fv1.data(), fv2.data(), &ierr);
    EXPECT_NE(0, ierr) << "rs_ with " << bad;
    Mat b = random_general(n, n, 5);
    a = random_general(n, n, 6);
    a(1, 1) = bad;
    ierr = 0;
    rgg_(&n, &n, a.data(), b.data(), wr.data(), wi.data(), fv1.data(), &matz, z.data(), &ierr);
    EXPECT_NE(0, ierr) << "rgg_ with " << bad;
  }
}

}  // namespace
