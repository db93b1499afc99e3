// Arithmetic helpers, the drivers' argument checks and the
// back-transformation routines on their edge cases.
#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include "eig_test_util.h"
#include "test_util.h"

using namespace eigtest;

namespace {

// The expectations are exact doubles, so the rounding of the iteration is pinned: 3 and 4 give 5
// plus one unit in the last place, and 5 and 12 give one unit below 13; any change to the
// iteration shows here.
TEST(Arithmetic, PythagIterationValues) {
  // pythag_ takes its arguments by pointer, so the lambda's by-value parameters give it
  // addressable copies.
  auto py = [](double a, double b) { return pythag_(&a, &b); };
  EXPECT_EQ(py(3, 4), 5.000000000000001);
  EXPECT_EQ(py(5, 12), 12.999999999999998);
  EXPECT_EQ(py(0, 5), 5.0);
  EXPECT_EQ(py(-5, 0), 5.0);
  EXPECT_EQ(py(0, 0), 0.0);
  // Squaring 1e300 would overflow and squaring 1e-300 would underflow to zero, so ratios near
  // sqrt(2) show that the result is reached without forming the squares.
  EXPECT_NEAR(py(1e300, 1e300) / 1e300, std::sqrt(2.0), 1e-15);
  EXPECT_NEAR(py(1e-300, 1e-300) / 1e-300, std::sqrt(2.0), 1e-15);
  // non-finite arguments must still return
  EXPECT_TRUE(std::isinf(py(INFINITY, INFINITY)));
  // A NaN argument comes back as NaN rather than being absorbed by the iteration.
  EXPECT_TRUE(std::isnan(py(NAN, 1.0)));
  EXPECT_TRUE(std::isinf(py(INFINITY, 2.0)));
}

// Worked case: (1+2i)/(3-4i) = (1+2i)(3+4i)/25 = (-5+10i)/25 = -0.2+0.4i.
TEST(Arithmetic, ComplexDivisionAndAliasing) {
  double ar = 1, ai = 2, br = 3, bi = -4, cr, ci;
  cdiv_(&ar, &ai, &br, &bi, &cr, &ci);
  EXPECT_NEAR(cr, -0.2, 1e-16);
  EXPECT_NEAR(ci, 0.4, 1e-16);
  // With the outputs on the inputs, the second call still matches the first, so cdiv_ must read
  // every input before it writes either output.
  cdiv_(&ar, &ai, &br, &bi, &ar, &ai);  // outputs on the inputs
  EXPECT_EQ(ar, cr);
  EXPECT_EQ(ai, ci);
  double z = 0.0, one = 1.0;
  // Division by zero returns non-finite parts instead of stopping the program.
  cdiv_(&one, &one, &z, &z, &cr, &ci);
  EXPECT_FALSE(std::isfinite(cr));
  EXPECT_FALSE(std::isfinite(ci));
}

TEST(Arithmetic, ComplexSquareRootBranches) {
  struct Case {
    double xr, xi, yr, yi;
  };
  // Each row is x then its expected square root on the principal branch: sqrt(-2i) = 1-i because
  // (1-i)^2 = -2i, and sqrt(-3-4i) = 1-2i because (1-2i)^2 = -3-4i.
  const Case cases[] = {{-4, 0, 0, 2}, {4, 0, 2, 0}, {0, -2, 1, -1},
                        {0, 0, 0, 0},  {3, 4, 2, 1}, {-3, -4, 1, -2}};
  for (const Case &c : cases) {
    // The 99 sentinels make a branch that forgets to write an output fail.
    double yr = 99, yi = 99;
    csroot_(&c.xr, &c.xi, &yr, &yi);
    EXPECT_NEAR(yr, c.yr, 1e-15) << c.xr << "," << c.xi;
    EXPECT_NEAR(yi, c.yi, 1e-15) << c.xr << "," << c.xi;
  }
  // A negative-zero imaginary part still gives +2i, but the real part comes back as negative zero,
  // which EXPECT_EQ alone cannot tell from +0, hence the signbit check.
  double xr = -4, xi = -0.0, yr, yi;
  csroot_(&xr, &xi, &yr, &yi);
  EXPECT_EQ(yi, 2.0);
  EXPECT_EQ(yr, 0.0);
  EXPECT_TRUE(std::signbit(yr));
  // Both outputs alias both inputs; the result must still be 2i.
  csroot_(&xr, &xi, &xr, &xi);  // aliasing
  EXPECT_EQ(xi, 2.0);
}

TEST(Arithmetic, Epslon) {
  double one = 1, m3 = -3, z = 0;
  // epslon_ scales 2^-52 by |x|: 1 gives 2^-52, -3 gives 3 * 2^-52, and 0 gives exactly 0.
  EXPECT_EQ(epslon_(&one), std::ldexp(1.0, -52));
  EXPECT_EQ(epslon_(&m3), 3 * std::ldexp(1.0, -52));
  EXPECT_EQ(epslon_(&z), 0.0);
}

// ---- argument errors: one table, every driver -----------------------------

struct ErrCase {
  const char *name;
  eig_int nm, n, extra;  // extra: nv, mb or m where the driver has one
  eig_int want;
  // Receives pointers to nm, n and extra, the shared block of reals, an integer work array and
  // ierr; each lambda passes on only what its driver takes.
  std::function<void(eig_int *, eig_int *, eig_int *, double *, eig_int *, eig_int *)> call;
};

// Eight blocks of 512 reals carved out by D; the highest address used is in block 7, so every call
// stays inside this size.
const eig_int kBig = 4096;  // every array of the call, filled with a sentinel

std::vector<ErrCase> error_cases() {
  std::vector<ErrCase> v;
  // D(f, k) is the k-th 512-element block, so each array argument of a call gets its own region of
  // f.
  auto D = [](double *p, int k) { return p + k * 512; };
  // nm = 3 is smaller than n = 4; every "n>nm" row expects 40 for that dimension mismatch.
  v.push_back({"rs_", 3, 4, 0, 40,
               [=](eig_int *nm, eig_int *n, eig_int *, double *f, eig_int *, eig_int *ierr) {
                 eig_int matz = 1;
                 rs_(nm, n, D(f, 0), D(f, 1), &matz, D(f, 2), D(f, 3), D(f, 4), ierr);
               }});
  v.push_back({"rsp_ n>nm", 3, 4, 10, 40,
               [=](eig_int *nm, eig_int *n, eig_int *x, double *f, eig_int *, eig_int *ierr) {
                 eig_int matz = 1;
                 rsp_(nm, n, x, D(f, 0), D(f, 1), &matz, D(f, 2), D(f, 3), D(f, 4), ierr);
               }});
  // nm and n agree, but nv = 9 is one short of n(n+1)/2 = 10, a different check with its own code.
  v.push_back({"rsp_ nv short", 4, 4, 9, 80,
               [=](eig_int *nm, eig_int *n, eig_int *x, double *f, eig_int *, eig_int *ierr) {
                 eig_int matz = 1;
                 rsp_(nm, n, x, D(f, 0), D(f, 1), &matz, D(f, 2), D(f, 3), D(f, 4), ierr);
               }});
  // matz = 0 here, so the dimension check must come before any branch on matz.
  v.push_back({"rsb_ n>nm", 3, 4, 2, 40,
               [=](eig_int *nm, eig_int *n, eig_int *x, double *f, eig_int *, eig_int *ierr) {
                 eig_int matz = 0;
                 rsb_(nm, n, x, D(f, 0), D(f, 1), &matz, D(f, 2), D(f, 3), D(f, 4), ierr);
               }});
  // mb = 0 and mb = n+1 in the next row both expect 48, so both ends of the mb range are checked.
  v.push_back({"rsb_ mb=0", 4, 4, 0, 48,
               [=](eig_int *nm, eig_int *n, eig_int *x, double *f, eig_int *, eig_int *ierr) {
                 eig_int matz = 1;
                 rsb_(nm, n, x, D(f, 0), D(f, 1), &matz, D(f, 2), D(f, 3), D(f, 4), ierr);
               }});
  v.push_back({"rsb_ mb=n+1", 4, 4, 5, 48,
               [=](eig_int *nm, eig_int *n, eig_int *x, double *f, eig_int *, eig_int *ierr) {
                 eig_int matz = 1;
                 rsb_(nm, n, x, D(f, 0), D(f, 1), &matz, D(f, 2), D(f, 3), D(f, 4), ierr);
               }});
  v.push_back({"rst_", 3, 4, 0, 40,
               [=](eig_int *nm, eig_int *n, eig_int *, double *f, eig_int *, eig_int *ierr) {
                 eig_int matz = 1;
                 rst_(nm, n, D(f, 0), D(f, 1), &matz, D(f, 2), ierr);
               }});
  v.push_back({"rt_", 3, 4, 0, 40,
               [=](eig_int *nm, eig_int *n, eig_int *, double *f, eig_int *, eig_int *ierr) {
                 eig_int matz = 1;
                 rt_(nm, n, D(f, 0), D(f, 1), &matz, D(f, 2), D(f, 3), ierr);
               }});
  v.push_back({"rsm_ n>nm", 3, 4, 1, 40,
               [=](eig_int *nm, eig_int *n, eig_int *x, double *f, eig_int *iw, eig_int *ierr) {
                 rsm_(nm, n, D(f, 0), D(f, 1), x, D(f, 2), D(f, 3), iw, ierr);
               }});
  // For rsm_, extra is m; m = 5 exceeds nm = 4 while n itself fits.
  v.push_back({"rsm_ m>nm", 4, 4, 5, 40,
               [=](eig_int *nm, eig_int *n, eig_int *x, double *f, eig_int *iw, eig_int *ierr) {
                 rsm_(nm, n, D(f, 0), D(f, 1), x, D(f, 2), D(f, 3), iw, ierr);
               }});
  v.push_back({"rsgba_", 3, 4, 0, 40,
               [=](eig_int *nm, eig_int *n, eig_int *, double *f, eig_int *, eig_int *ierr) {
                 eig_int matz = 1;
                 rsgba_(nm, n, D(f, 0), D(f, 1), D(f, 2), &matz, D(f, 3), D(f, 4), D(f, 5), ierr);
               }});
  v.push_back({"rg_", 3, 4, 0, 40,
               [=](eig_int *nm, eig_int *n, eig_int *, double *f, eig_int *iw, eig_int *ierr) {
                 eig_int matz = 1;
                 rg_(nm, n, D(f, 0), D(f, 1), D(f, 2), &matz, D(f, 3), iw, D(f, 4), ierr);
               }});
  v.push_back({"cg_", 3, 4, 0, 40,
               [=](eig_int *nm, eig_int *n, eig_int *, double *f, eig_int *, eig_int *ierr) {
                 eig_int matz = 1;
                 // The last real array starts 100 elements into block 7, sharing that block with
                 // the previous argument.
                 cg_(nm, n, D(f, 0), D(f, 1), D(f, 2), D(f, 3), &matz, D(f, 4), D(f, 5), D(f, 6),
                     D(f, 7), D(f, 7) + 100, ierr);
               }});
  v.push_back({"ch_", 3, 4, 0, 40,
               [=](eig_int *nm, eig_int *n, eig_int *, double *f, eig_int *, eig_int *ierr) {
                 eig_int matz = 1;
                 ch_(nm, n, D(f, 0), D(f, 1), D(f, 2), &matz, D(f, 3), D(f, 4), D(f, 5), D(f, 6),
                     D(f, 7), ierr);
               }});
  v.push_back({"rgg_", 3, 4, 0, 40,
               [=](eig_int *nm, eig_int *n, eig_int *, double *f, eig_int *, eig_int *ierr) {
                 eig_int matz = 1;
                 rgg_(nm, n, D(f, 0), D(f, 1), D(f, 2), D(f, 3), D(f, 4), &matz, D(f, 5), ierr);
               }});
  return v;
}

// Each case gets fresh sentinel arrays and ierr = -5, so both a missing ierr write and any array
// write are caught.
TEST(DriverErrors, ReportedBeforeAnyArrayIsTouched) {
  for (const ErrCase &c : error_cases()) {
    std::vector<double> f(kBig, 321.0);
    std::vector<eig_int> iw(64, 77);
    eig_int nm = c.nm, n = c.n, extra = c.extra, ierr = -5;
    c.call(&nm, &n, &extra, f.data(), iw.data(), &ierr);
    EXPECT_EQ(ierr, c.want) << c.name;
    // ASSERT stops at the first changed element, so one bad case does not print thousands of
    // failures.
    for (double x : f) ASSERT_EQ(x, 321.0) << c.name;
    for (eig_int x : iw) ASSERT_EQ(x, 77) << c.name;
    // The scalar arguments are inputs and must come back as given.
    EXPECT_EQ(nm, c.nm);
    EXPECT_EQ(n, c.n);
    EXPECT_EQ(extra, c.extra);
  }
}

// Every routine with an ierr, its arguments by kind: 'm' nm, 'n' n, 'i' the
// routine's other integer (nv, mb or m; value `extra`), 'z' matz (1), 'd' an
// array of reals, 'w' an array of integers, 'e' ierr.  Called through
// untyped pointers so that any one argument can be made null.
struct Checked {
  const char *name;
  // One character per argument in call order, so strlen(kinds) is the argument count and a
  // position k maps to args[k].
  const char *kinds;
  eig_int extra;
  // Returns the driver's int result, which is where the error code goes when ierr itself is null.
  int (*call)(void **a);
};

// Casts an untyped argument slot to the pointer type of that parameter; a null slot stays null.
#define I_(k) static_cast<eig_int *>(a[k])
#define R_(k) static_cast<double *>(a[k])
const Checked kChecked[] = {
    {"rs_", "mnddzddde", 0,
     [](void **a) { return rs_(I_(0), I_(1), R_(2), R_(3), I_(4), R_(5), R_(6), R_(7), I_(8)); }},
    {"rsp_", "mniddzddde", 10,
     [](void **a) {
       return rsp_(I_(0), I_(1), I_(2), R_(3), R_(4), I_(5), R_(6), R_(7), R_(8), I_(9));
     }},
    {"rsb_", "mniddzddde", 2,
     [](void **a) {
       return rsb_(I_(0), I_(1), I_(2), R_(3), R_(4), I_(5), R_(6), R_(7), R_(8), I_(9));
     }},
    {"rst_", "mnddzde", 0,
     [](void **a) { return rst_(I_(0), I_(1), R_(2), R_(3), I_(4), R_(5), I_(6)); }},
    {"rt_", "mnddzdde", 0,
     [](void **a) { return rt_(I_(0), I_(1), R_(2), R_(3), I_(4), R_(5), R_(6), I_(7)); }},
    {"rsm_", "mnddiddwe", 2,
     [](void **a) { return rsm_(I_(0), I_(1), R_(2), R_(3), I_(4), R_(5), R_(6), I_(7), I_(8)); }},
    {"rsgba_", "mndddzddde", 0,
     [](void **a) {
       return rsgba_(I_(0), I_(1), R_(2), R_(3), R_(4), I_(5), R_(6), R_(7), R_(8), I_(9));
     }},
    {"rg_", "mndddzdwde", 0,
     [](void **a) {
       return rg_(I_(0), I_(1), R_(2), R_(3), R_(4), I_(5), R_(6), I_(7), R_(8), I_(9));
     }},
    {"cg_", "mnddddzddddde", 0,
     [](void **a) {
       return cg_(I_(0), I_(1), R_(2), R_(3), R_(4), R_(5), I_(6), R_(7), R_(8), R_(9), R_(10),
                  R_(11), I_(12));
     }},
    {"ch_", "mndddzddddde", 0,
     [](void **a) {
       return ch_(I_(0), I_(1), R_(2), R_(3), R_(4), I_(5), R_(6), R_(7), R_(8), R_(9), R_(10),
                  I_(11));
     }},
    {"rgg_", "mndddddzde", 0,
     [](void **a) {
       return rgg_(I_(0), I_(1), R_(2), R_(3), R_(4), R_(5), R_(6), I_(7), R_(8), I_(9));
     }},
    {"figi_", "mndddde", 0,
     [](void **a) { return figi_(I_(0), I_(1), R_(2), R_(3), R_(4), R_(5), I_(6)); }},
    {"figi2_", "mndddde", 0,
     [](void **a) { return figi2_(I_(0), I_(1), R_(2), R_(3), R_(4), R_(5), I_(6)); }},
    {"bakvec_", "mnddide", 2,
     [](void **a) { return bakvec_(I_(0), I_(1), R_(2), R_(3), I_(4), R_(5), I_(6)); }},
};
#undef I_
#undef R_

// The arguments of one call: nm and n as given, every array filled with a
// sentinel that a rejected call must leave alone.
struct CheckedCall {
  // args stores addresses of this object's own members and vectors, so a CheckedCall must not be
  // copied or moved once built, and reals and ints must not be resized.
  explicit CheckedCall(const Checked &c, eig_int nm_, eig_int n_) : nm(nm_), n(n_), extra(c.extra) {
    const size_t count = std::strlen(c.kinds);
    // One array per argument position, including positions that are not arrays, so index k
    // addresses the right array without a separate counter.
    reals.assign(count, std::vector<double>(512, 321.0));
    ints.assign(count, std::vector<eig_int>(64, 77));
    for (size_t k = 0; k < count; ++k) {
      switch (c.kinds[k]) {
        case 'm': args.push_back(&nm); break;
        case 'n': args.push_back(&n); break;
        case 'i': args.push_back(&extra); break;
        case 'z': args.push_back(&matz); break;
        case 'd': args.push_back(reals[k].data()); break;
        case 'w': args.push_back(ints[k].data()); break;
        case 'e': args.push_back(&ierr); break;
      }
    }
  }
  // Looks only at the arrays; the scalars are checked by the tests that use this object.
  bool untouched() const {
    for (const auto &r : reals)
      for (double x : r)
        if (x != 321.0) return false;
    for (const auto &v : ints)
      for (eig_int x : v)
        if (x != 77) return false;
    return true;
  }
  // matz = 1 asks for eigenvectors, so every array is required; ierr = -12345 makes a call that
  // never stores a code fail.
  eig_int nm, n, extra, matz = 1, ierr = -12345;
  std::vector<std::vector<double>> reals;
  std::vector<std::vector<eig_int>> ints;
  std::vector<void *> args;
};

// A null pointer in any position: its code -k (k counted from 1) before any
// array is touched; a null ierr: the code as the result.
TEST(DriverErrors, NullArgumentGivesMinusItsPosition) {
  for (const Checked &c : kChecked) {
    for (size_t k = 0; k < std::strlen(c.kinds); ++k) {
      SCOPED_TRACE(std::string(c.name) + " argument " + std::to_string(k + 1));
      CheckedCall call(c, 4, 4);
      // Only argument k is replaced by null; every other argument stays valid, so the code must
      // name that position.
      call.args[k] = nullptr;
      const int result = c.call(call.args.data());
      // For example, a null third argument must give -3.
      const eig_int want = -static_cast<eig_int>(k + 1);
      // With ierr itself null the code cannot be stored, so it must come back as the result;
      // otherwise the result is 0 and the code is in ierr.
      if (c.kinds[k] == 'e') {
        EXPECT_EQ(result, want);
      } else {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(call.ierr, want);
      }
      EXPECT_TRUE(call.untouched());
    }
  }
}

// nm and n out of range, as LAPACK orders the checks: nm first.
TEST(DriverErrors, DimensionsOutOfRange) {
  struct Case {
    eig_int nm, n, want;
  };
  // nm <= 0 gives -1 whatever n is, even when n is 0 too; a valid nm with negative n gives -2; nm
  // = 3 with n = 4 gives the positive code 40 for every routine in the table.
  const Case cases[] = {{0, 0, -1}, {0, 4, -1}, {-3, 2, -1}, {4, -1, -2}, {1, -7, -2}, {3, 4, 40}};
  for (const Checked &c : kChecked) {
    for (const Case &d : cases) {
      SCOPED_TRACE(std::string(c.name) + " nm " + std::to_string(d.nm) + " n " +
                   std::to_string(d.n));
      CheckedCall call(c, d.nm, d.n);
      // ierr is non-null here, so the result is 0 and the code must be in ierr.
      EXPECT_EQ(c.call(call.args.data()), 0);
      EXPECT_EQ(call.ierr, d.want);
      EXPECT_TRUE(call.untouched());
    }
  }
}

// Without eigenvectors the eigenvector array is not needed: a null one is
// accepted, and the eigenvalues are those of a call with one.
TEST(DriverErrors, NoEigenvectorsNoEigenvectorArray) {
  // nm larger than n makes the drivers step columns by nm rather than by n.
  const eig_int n = 5, nm = 6;
  const Mat a = random_symmetric(nm, n, 3);
  std::vector<double> want(n), got(n), f1(n), f2(n), z(nm * n), work(8 * n);
  std::vector<eig_int> iwork(n);
  Mat copy = a;
  eig_int matz = 1, ierr = -1, none = 0;
  // The reference eigenvalues come from a call that also computes eigenvectors.
  rs_(&nm, &n, copy.data(), want.data(), &matz, z.data(), f1.data(), f2.data(), &ierr);
  ASSERT_EQ(ierr, 0);
  // rs_ overwrites its matrix, so each call starts from a fresh copy of a.
  copy = a;
  matz = 0;
  // matz = 0 with a null z must run and leave ierr at 0.
  rs_(&nm, &n, copy.data(), got.data(), &matz, nullptr, f1.data(), f2.data(), &ierr);
  ASSERT_EQ(ierr, 0);
  for (eig_int i = 0; i < n; ++i) EXPECT_NEAR(got[i], want[i], 1e-13) << i;
  copy = a;
  ierr = -1;
  // rsm_ with m = 0 asks for no vectors, so its z array may also be null.
  rsm_(&nm, &n, copy.data(), got.data(), &none, nullptr, work.data(), iwork.data(), &ierr);
  ASSERT_EQ(ierr, 0);
  // The no-vector paths are compared within 1e-13, not for exact equality.
  for (eig_int i = 0; i < n; ++i) EXPECT_NEAR(got[i], want[i], 1e-13) << i;
}

TEST(DriverErrors, BoundaryArgumentsRun) {
  const eig_int n = 4, nm = 4;
  Mat a = random_symmetric(nm, n, 1);
  // nv = 10 is exactly n(n+1)/2, the smallest accepted value.
  eig_int nv = n * (n + 1) / 2, matz = 0, ierr = -1;
  std::vector<double> ap(nv), w(n), f1(n), f2(n), z(16);
  for (eig_int i = 0; i < n; ++i)
    for (eig_int j = 0; j <= i; ++j) ap[i * (i + 1) / 2 + j] = a(i, j);
  rsp_(&nm, &n, &nv, ap.data(), w.data(), &matz, z.data(), f1.data(), f2.data(), &ierr);
  EXPECT_EQ(ierr, 0);
  // mb = 1 means only the diagonal column, so the band matrix is diagonal with entries 4, 3, 2, 1.
  Mat band(nm, 1);
  for (eig_int i = 0; i < n; ++i) band(i, 0) = 4.0 - i;
  eig_int mb = 1;
  rsb_(&nm, &n, &mb, band.data(), w.data(), &matz, z.data(), f1.data(), f2.data(), &ierr);
  EXPECT_EQ(ierr, 0);
  // The eigenvalues come back ascending and exact: 1 first, 4 last.
  EXPECT_EQ(w[0], 1.0);
  EXPECT_EQ(w[3], 4.0);
}

TEST(SymmetricDrivers, TwoByTwoExample) {
  const eig_int n = 2;
  // [[2,1],[1,2]] has eigenvalues 1 and 3, with eigenvectors (1,-1)/sqrt(2) and (1,1)/sqrt(2); z
  // is column-major, so z[0], z[1] is the first vector.
  double a[] = {2, 1, 1, 2}, w[2], z[4], f1[2], f2[2];
  eig_int matz = 1, ierr;
  rs_(&n, &n, a, w, &matz, z, f1, f2, &ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_NEAR(w[0], 1.0, 1e-15);
  EXPECT_NEAR(w[1], 3.0, 1e-15);
  const double r = 1.0 / std::sqrt(2.0);
  // An eigenvector's sign is free, so only magnitudes and the relation between components are
  // checked.
  EXPECT_NEAR(std::fabs(z[0]), r, 1e-15);
  EXPECT_NEAR(z[0], -z[1], 1e-15);
  EXPECT_NEAR(z[2], z[3], 1e-15);
  EXPECT_NEAR(std::fabs(z[2]), r, 1e-15);
}

// ---- figi_, figi2_, bakvec_, rt_ codes --------------------------------------

TEST(Tridiagonal, SymmetrizerCodes) {
  const eig_int n = 3, nm = 3;
  // t(3,1) * t(2,3) negative
  double t[9] = {0, 1, -2, 5, 6, 7, 3, 4, 0};
  double d[3], e[3], e2[3], z[9];
  eig_int ierr;
  figi_(&nm, &n, t, d, e, e2, &ierr);
  // The product check fails at the third row, so ierr is n+3 = 6.
  EXPECT_EQ(ierr, n + 3);
  figi2_(&nm, &n, t, d, e, z, &ierr);
  EXPECT_EQ(ierr, n + 3);
  for (eig_int matz = 0; matz <= 1; ++matz) {
    double tt[9];
    // Each rt_ call works on its own copy of t, so the matz = 1 call sees the same input as the
    // matz = 0 call.
    std::memcpy(tt, t, sizeof tt);
    double w[3], fv[3];
    rt_(&nm, &n, tt, w, &matz, z, fv, &ierr);
    EXPECT_EQ(ierr, n + 3) << matz;
  }
  // t(2,1) = 0 with t(1,3) non-zero: a warning for figi_, an error for figi2_
  double u[9] = {0, 0, 2, 5, 6, 7, 3, 4, 0};
  // Presetting d to -1 shows that figi_ keeps filling d after it has raised the warning.
  for (double &x : d) x = -1;
  figi_(&nm, &n, u, d, e, e2, &ierr);
  // The warning is -(3n+2) = -11, and the reduction carries on: d(3) = t(3,2) = 7 and e(3) =
  // sqrt(t(3,1) * t(2,3)) = sqrt(2 * 4).
  EXPECT_EQ(ierr, -(3 * n + 2));
  EXPECT_EQ(d[2], 7.0);
  EXPECT_EQ(e[2], std::sqrt(8.0));
  figi2_(&nm, &n, u, d, e, z, &ierr);
  // figi2_ treats the same input as an error, 2n+2 = 8.
  EXPECT_EQ(ierr, 2 * n + 2);
  // figi_ with e and e2 the same array keeps the unsquared values
  double t3[9] = {0, 4, 9, 1, 1, 1, 1, 1, 0};
  figi_(&nm, &n, t3, d, e, e, &ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(e[1], 2.0);
  EXPECT_EQ(e[2], 3.0);
}

TEST(Tridiagonal, BakvecCases) {
  const eig_int n = 3, nm = 3;
  // Column 3 of t holds 2, 2 and 0, the divisors of the e recurrence below.
  double t[9] = {0, 2, 8, 1, 1, 1, 2, 2, 0};
  double e[3] = {9, 2, 4}, z[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  eig_int m = 0, ierr = 5;
  // m = 0 gives an immediate return: ierr is cleared from the 5 sentinel and e stays untouched.
  bakvec_(&nm, &n, t, e, &m, z, &ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(e[0], 9.0);
  m = 1;
  bakvec_(&nm, &n, t, e, &m, z, &ierr);
  EXPECT_EQ(ierr, 0);
  // e(1) is set to 1, and each later e(i) becomes e(i) * e(i-1) / t(i-1,3).
  EXPECT_EQ(e[0], 1.0);
  EXPECT_EQ(e[1], 1.0);  // 2 * 1 / t(1,3)
  EXPECT_EQ(e[2], 2.0);  // 4 * 1 / t(2,3)
  // Row i of the first column is multiplied by the new e(i): 1 * 1 and 1 * 2.
  EXPECT_EQ(z[1], 1.0);
  EXPECT_EQ(z[2], 2.0);
  EXPECT_EQ(z[3], 1.0);  // column 2 untouched
  // zero e with both factors zero counts as 1
  double t2[9] = {0, 0, 3, 1, 1, 1, 0, 1, 0};
  double e2[3] = {0, 0, 5};
  double z2[3] = {1, 1, 1};
  bakvec_(&nm, &n, t2, e2, &m, z2, &ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(e2[1], 1.0);
  // zero e with a non-zero factor stops with 2n+i and leaves z alone
  double e3[3] = {0, 0, 5};
  double t3[9] = {0, 1, 3, 1, 1, 1, 0, 1, 0};
  double z3[3] = {1, 1, 1};
  // t(2,1) = 1 is non-zero while e(2) = 0, so ierr is 2n+2 = 8 and z is left as it was.
  bakvec_(&nm, &n, t3, e3, &m, z3, &ierr);
  EXPECT_EQ(ierr, 2 * n + 2);
  EXPECT_EQ(z3[1], 1.0);
  double e4[1] = {7}, z4[1] = {3};
  const eig_int one = 1;
  // With n = 1, e(1) still becomes 1, but there is no recurrence and z stays 3.
  bakvec_(&one, &one, t, e4, &one, z4, &ierr);
  EXPECT_EQ(e4[0], 1.0);
  EXPECT_EQ(z4[0], 3.0);
}

// ---- back-transformations replaying real records ---------------------------

TEST(BackTransforms, Trbak3NoOpCases) {
  const eig_int nm = 2, nv = 3;
  double a[3] = {1, 2, 3}, z[4] = {1, 2, 3, 4};
  eig_int n = 2, m = 0;
  // m = 0 asks for no vectors, so z is unchanged.
  trbak3_(&nm, &n, &nv, a, &m, z);
  EXPECT_EQ(z[0], 1.0);
  n = 1;
  m = 2;
  // With n = 1 there is nothing to transform, so z is unchanged.
  trbak3_(&nm, &n, &nv, a, &m, z);
  EXPECT_EQ(z[1], 2.0);
}

TEST(BackTransforms, BalbakInterchangesAndScaling) {
  const eig_int nm = 4, n = 4, m = 2;
  double z[8];
  for (int i = 0; i < 8; ++i) z[i] = i + 1;
  // low = igh = 2: nothing scaled; row 1 swapped with 3, rows 3, 4 with
  // themselves
  double scale[4] = {3, 10, 3, 4};
  eig_int low = 2, igh = 2;
  balbak_(&nm, &n, &low, &igh, scale, &m, z);
  // z is 4 x 2 column-major holding 1..8: rows 1 and 3 swap in both columns (1 <-> 3 and 5 <-> 7),
  // and row 2 keeps 2.
  EXPECT_EQ(z[0], 3.0);
  EXPECT_EQ(z[2], 1.0);
  EXPECT_EQ(z[1], 2.0);
  EXPECT_EQ(z[4], 7.0);
  // scale(i) = i outside the range: nothing swapped, range scaled
  double s2[4] = {1, 2, 0.5, 4};
  for (int i = 0; i < 8; ++i) z[i] = i + 1;
  low = 2;
  igh = 3;
  balbak_(&nm, &n, &low, &igh, s2, &m, z);
  // Rows 2 and 3 are multiplied by 2 and 0.5: column 1 becomes 1, 4, 1.5, 4 and column 2 becomes
  // 5, 12, 3.5, 8.
  const double want[8] = {1, 4, 1.5, 4, 5, 12, 3.5, 8};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(z[i], want[i]);
  eig_int zero = 0;
  // m = 0 must leave z as it is.
  balbak_(&nm, &n, &low, &igh, s2, &zero, z);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(z[i], want[i]);
}

TEST(BackTransforms, BalancingUndoneInRowOrderRealAndComplex) {
  // Rows low-1 down to 1 are interchanged first, then rows igh+1 up to n;
  // chained interchanges show the order.  cbabk2_ must treat both parts
  // exactly as balbak_ treats z.
  struct Case {
    eig_int low, igh;
    double scale[4];
    double want[4];
  };
  const Case cases[] = {
      {4, 4, {1, 1, 1, 4}, {2, 3, 1, 4}},     // rows 3, 2, 1
      {1, 1, {9, 4, 2, 4}, {1, 3, 4, 2}},     // rows 2, 3, 4; no scaling
      {2, 3, {3, 0.5, 4, 4}, {12, 1, 1, 4}},  // scaled, then row 1 with 3
  };
  const eig_int nm = 4, n = 4, m = 1;
  for (const Case &c : cases) {
    double z[4] = {1, 2, 3, 4}, zr[4] = {1, 2, 3, 4}, zi[4] = {10, 20, 30, 40};
    balbak_(&nm, &n, &c.low, &c.igh, c.scale, &m, z);
    cbabk2_(&nm, &n, &c.low, &c.igh, c.scale, &m, zr, zi);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(z[i], c.want[i]) << "low " << c.low << " row " << i + 1;
      EXPECT_EQ(zr[i], c.want[i]) << "low " << c.low << " row " << i + 1;
      // The imaginary parts start as ten times the real parts, so they must end as ten times the
      // expected rows.
      EXPECT_EQ(zi[i], 10 * c.want[i]) << "low " << c.low << " row " << i + 1;
    }
  }
}

TEST(BackTransforms, ReplayedReductionsGiveEigenvectors) {
  const eig_int n = 7, nm = 9;
  // elmhes_ + hqr2_ on the Hessenberg matrix, then elmbak_
  {
    // a0 is kept unchanged for the residual; a is reduced in place.
    Mat a0 = random_general(nm, n, 12), a = a0, z(nm, n);
    eig_int low = 1, igh = n, ierr;
    std::vector<eig_int> intv(n);
    std::vector<double> wr(n), wi(n);
    // Reduces a to upper Hessenberg form in place, leaving the multipliers below the subdiagonal
    // and the row interchanges in intv for elmbak_.
    elmhes_(&nm, &n, &low, &igh, a.data(), intv.data());
    Mat h = a;
    for (eig_int j = 0; j < n; ++j) {
      for (eig_int i = 0; i < n; ++i) z(i, j) = i == j;
      // z starts as the identity; h is a copy with the multipliers zeroed, so hqr2_ sees only the
      // Hessenberg matrix while a keeps them.
      for (eig_int i = j + 2; i < n; ++i) h(i, j) = 0.0;
    }
    hqr2_(&nm, &n, &low, &igh, h.data(), wr.data(), wi.data(), z.data(), &ierr);
    ASSERT_EQ(ierr, 0);
    eig_int m = n;
    // m = n back-transforms every column of z from the Hessenberg basis to that of a0.
    elmbak_(&nm, &low, &igh, a.data(), intv.data(), &m, z.data());
    std::vector<cplx> lam;
    for (eig_int i = 0; i < n; ++i) lam.push_back(cplx(wr[i], wi[i]));
    // The residual is taken against the original matrix a0, so it checks both steps together.
    EXPECT_LT(general_residual(a0, vectors_from_pairs(z, wi.data()), lam), kThresh);
  }
  // comhes_ + comqr2_ (no reduction record: zero ortr/orti) + combak_
  {
    Mat ar0 = random_general(nm, n, 13), ai0 = random_general(nm, n, 14);
    Mat ar = ar0, ai = ai0, zr(nm, n), zi(nm, n);
    eig_int low = 1, igh = n, ierr;
    std::vector<eig_int> intv(n);
    // Zero ortr and orti mean comqr2_ has no unitary reduction to apply; the elimination record
    // stays in ar, ai and intv for combak_.
    std::vector<double> wr(n), wi(n), ortr(n, 0.0), orti(n, 0.0);
    comhes_(&nm, &n, &low, &igh, ar.data(), ai.data(), intv.data());
    Mat hr = ar, hi = ai;
    for (eig_int j = 0; j < n; ++j)
      for (eig_int i = j + 2; i < n; ++i) hr(i, j) = hi(i, j) = 0.0;
    comqr2_(&nm, &n, &low, &igh, ortr.data(), orti.data(), hr.data(), hi.data(), wr.data(),
            wi.data(), zr.data(), zi.data(), &ierr);
    ASSERT_EQ(ierr, 0);
    eig_int m = n;
    combak_(&nm, &low, &igh, ar.data(), ai.data(), intv.data(), &m, zr.data(), zi.data());
    // an ends as the largest column sum of |a0|, the matrix 1-norm.
    double worst = 0.0, an = 0.0;
    for (eig_int j = 0; j < n; ++j) {
      double s = 0.0;
      for (eig_int i = 0; i < n; ++i) s += std::abs(cplx(ar0(i, j), ai0(i, j)));
      an = std::max(an, s);
    }
    for (eig_int j = 0; j < n; ++j) {
      std::vector<cplx> v(n), r(n);
      for (eig_int i = 0; i < n; ++i) v[i] = cplx(zr(i, j), zi(i, j));
      for (eig_int i = 0; i < n; ++i) {
        cplx s = 0.0;
        for (eig_int k = 0; k < n; ++k) s += cplx(ar0(i, k), ai0(i, k)) * v[k];
        r[i] = s - cplx(wr[j], wi[j]) * v[i];
      }
      // Each residual ||A v - lambda v|| is measured in units of ||A|| * n * eps * ||v||, so one
      // scaled threshold covers every column.
      worst = std::max(worst, vnorm(r) / (an * n * kEps * vnorm(v)));
    }
    EXPECT_LT(worst, kThresh);
  }
  // reduc_ + rs_-style iteration + rebak_: A x = lambda B x
  {
    // b0 = I + M M^T, which is symmetric positive definite because x^T b0 x = |x|^2 + |M^T x|^2 >
    // 0 for every non-zero x.
    Mat a0 = random_symmetric(nm, n, 15), m0 = random_general(nm, n, 16), b0(nm, n);
    for (eig_int i = 0; i < n; ++i)
      for (eig_int j = 0; j < n; ++j) {
        double v = i == j ? 1.0 : 0.0;
        for (eig_int k = 0; k < n; ++k) v += m0(i, k) * m0(j, k);
        b0(i, j) = v;
      }
    Mat a = a0, b = b0, z(nm, n);
    std::vector<double> dl(n), w(n), e(n);
    eig_int ierr;
    // reduc_ turns A x = lambda B x into a standard symmetric problem, keeping its factor of B in
    // b and dl for rebak_.
    reduc_(&nm, &n, a.data(), b.data(), dl.data(), &ierr);
    ASSERT_EQ(ierr, 0);
    // tred2_ and tql2_ find the eigenpairs of the reduced matrix, and rebak_ maps the vectors back
    // to the original problem.
    tred2_(&nm, &n, a.data(), w.data(), e.data(), z.data());
    tql2_(&nm, &n, w.data(), e.data(), z.data(), &ierr);
    ASSERT_EQ(ierr, 0);
    eig_int m = n;
    rebak_(&nm, &n, b.data(), dl.data(), &m, z.data());
    double worst = 0.0;
    for (eig_int j = 0; j < n; ++j)
      for (eig_int i = 0; i < n; ++i) {
        double s = 0.0;
        // Builds row i of (a0 - w[j] b0) z_j; every component must be small against the norms of
        // a0 and b0.
        for (eig_int k = 0; k < n; ++k) s += (a0(i, k) - w[j] * b0(i, k)) * z(k, j);
        worst = std::max(worst, std::fabs(s));
      }
    EXPECT_LT(worst, 1e-10 * (norm1(a0) + norm1(b0)));
  }
}

TEST(BackTransforms, CombakSumsLeftToRight) {
  // zr(3,1) = zr(3,1) + xr*zr(2,1) - xi*zi(2,1) and
  // zi(3,1) = zi(3,1) + xr*zi(2,1) + xi*zr(2,1), each summed from the
  // left: with terms of 2^-53 beside 1 the order shows in the result.
  const eig_int nm = 3, low = 1, igh = 3, m = 1;
  // 1 + 2^-53 rounds to 1 under round-to-nearest-even, while 2^-53 + 2^-53 = 2^-52 and 1 + 2^-52
  // are both exact.
  const double tiny = std::ldexp(1.0, -53);
  double ar[9] = {0}, ai[9] = {0};
  ar[2] = 1.0;  // ar(3,1)
  ai[2] = 1.0;  // ai(3,1)
  // The identity interchange keeps rows in place, so only the multiplier step acts.
  eig_int intv[3] = {1, 2, 3};
  double zr[3] = {0, tiny, 1.0}, zi[3] = {0, tiny, 1.0};
  combak_(&nm, &low, &igh, ar, ai, intv, &m, zr, zi);
  // Left to right gives (1 + 2^-53) - 2^-53 = 1 - 2^-53; summing the last two terms first would
  // give exactly 1.
  EXPECT_EQ(zr[2], 1.0 - tiny);  // (1 + 2^-53) - 2^-53
  // Left to right gives 1 after both additions; summing the last two terms first would give 1 +
  // 2^-52.
  EXPECT_EQ(zi[2], 1.0);         // (1 + 2^-53) + 2^-53
  EXPECT_EQ(zr[1], tiny);
  EXPECT_EQ(zi[1], tiny);
}

TEST(SymmetricDrivers, RsmWithMoreVectorsThanEigenvalues) {
  // m may exceed n as long as it does not exceed nm; only n eigenvalues
  // exist, so only n vectors come back and w is never read past n.
  const eig_int n = 3, nm = 6, m = 5;
  // m = 5 exceeds n = 3 but not nm = 6; z starts filled with 555.
  Mat a0 = random_symmetric(nm, n, 33), a = a0, z(nm, m, 555.0);
  std::vector<double> w(n), fw(8 * n);
  std::vector<eig_int> iw(n);
  eig_int ierr = -1;
  rsm_(&nm, &n, a.data(), w.data(), &m, z.data(), fw.data(), iw.data(), &ierr);
  ASSERT_EQ(ierr, 0);
  // Only the first n columns are checked, copied out of z.
  Mat zz(nm, n);
  for (eig_int j = 0; j < n; ++j)
    for (eig_int i = 0; i < nm; ++i) zz(i, j) = z(i, j);
  EXPECT_LT(sym_residual(a0, zz, w.data(), n), kThresh);
  EXPECT_LT(orthogonality(zz, n), kThresh);
}

TEST(BackTransforms, NoOpCasesOfEliminationAndRebak) {
  const eig_int nm = 3, one = 1;
  double a[9] = {0}, ai[9] = {0}, z[9], zi[9];
  for (int i = 0; i < 9; ++i) z[i] = zi[i] = i + 1;
  eig_int intv[3] = {1, 2, 3}, low = 1, igh = 2, m = 3;
  // With low = 1 and igh = 2 there are no rows between low+1 and igh-1 to transform, so neither
  // routine changes z.
  elmbak_(&nm, &low, &igh, a, intv, &m, z);
  combak_(&nm, &low, &igh, a, ai, intv, &m, z, zi);
  // With identity interchanges and zero multipliers, every update adds zero, so z and zi must
  // still hold 1..9.
  igh = 3;  // identity interchanges, zero multipliers
  elmbak_(&nm, &low, &igh, a, intv, &m, z);
  combak_(&nm, &low, &igh, a, ai, intv, &m, z, zi);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(z[i], i + 1);
    EXPECT_EQ(zi[i], i + 1);
  }
  double b[1] = {5}, dl[1] = {2}, zz[9] = {4, 0, 0, 8, 0, 0, 6, 0, 0};
  eig_int three = 3;
  // nm = 3, so the three columns start at indices 0, 3 and 6: 4/2, 8/2 and 6/2.
  rebak_(&nm, &one, b, dl, &three, zz);  // n = 1: every column divided by dl(1)
  EXPECT_EQ(zz[0], 2.0);
  EXPECT_EQ(zz[3], 4.0);
  EXPECT_EQ(zz[6], 3.0);
}

}  // namespace

// ---- the demonstration program ------------------------------------------------

TEST(Demo, RunsAndReportsAFailedWrite) {
  const std::string demo = std::string(KOVA_BIN_DIR) + "/eigen_demo";
  // Runs the built demo directly; a non-zero exit prints its standard error.
  kovatest::RunResult ok = kovatest::run({demo});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_NE(ok.out.find("rs_ (second-difference matrix, n=5), ierr 0"), std::string::npos);
  EXPECT_NE(ok.out.find("rg_ (companion matrix"), std::string::npos);
  // sh -c runs the string with the demo path as $0, and the shell sends standard output to
  // /dev/full, where writes fail for lack of space.
  kovatest::RunResult full = kovatest::run({"/bin/sh", "-c", "exec \"$0\" > /dev/full", demo});
  // A failed write must give exit status 1 and a message on standard error.
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("** eigen_demo: write error on standard output"), std::string::npos)
      << full.err;
}
