// The fitting engine's statistics routines against scipy: the upper tail
// of the F distribution (scipy.stats.f.sf) far into both tails, and the
// rule that puts a parameter at a bound.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "inference.h"
#include "test_util.h"

namespace {

// P(F' >= f) over a grid reaching far into both tails, against scipy and
// against mpmath's incomplete beta at 40 digits (scipy itself strays by up
// to 1e-9 relative where df2 is large and f small).
TEST(KrfitFTail, MatchesScipyIntoTheTails) {
  const char script[] = R"(
import mpmath
from scipy.stats import f
mpmath.mp.dps = 40
for d1 in (1, 2, 3, 5, 10, 57):
    for d2 in (1, 2, 7, 36, 200, 5000):
        for x in (0.0, 1e-8, 1e-3, 0.3, 1.0, 2.5, 10.0, 1e3, 1e6, 1e12, 3e38):
            z = mpmath.mpf(d2) / (d2 + d1 * mpmath.mpf(x))
            exact = mpmath.betainc(d2 / 2.0, d1 / 2.0, 0, z, regularized=True)
            print(d1, d2, repr(x), repr(f.sf(x, d1, d2)), repr(float(exact)))
)";
  const kovatest::RunResult r = kovatest::run({"/usr/bin/python3", "-c", script});
  ASSERT_EQ(0, r.status) << r.err;
  std::istringstream in(r.out);
  int d1, d2, rows = 0;
  double x, scipy, exact;
  while (in >> d1 >> d2 >> x >> scipy >> exact) {
    ++rows;
    const double got = krvex::f_upper_tail(x, d1, d2);
    if (exact < 1e-300) {  // beyond double precision: 0 or a denormal
      EXPECT_LE(got, 1e-300) << d1 << " " << d2 << " " << x;
      continue;
    }
    EXPECT_LE(std::fabs(got - exact), 1e-12 * exact)
        << "F(" << d1 << "," << d2 << ") at " << x << ": " << got << " vs " << exact;
    EXPECT_LE(std::fabs(got - scipy), 1e-8 * scipy)
        << "F(" << d1 << "," << d2 << ") at " << x << ": " << got << " vs scipy " << scipy;
  }
  EXPECT_EQ(6 * 6 * 11, rows);
  // Undefined without degrees of freedom; certain at 0 and infinity.
  EXPECT_TRUE(std::isnan(krvex::f_upper_tail(1.0, 0, 10)));
  EXPECT_TRUE(std::isnan(krvex::f_upper_tail(1.0, 2, 0)));
  EXPECT_EQ(1.0, krvex::f_upper_tail(-1.0, 2, 10));
  EXPECT_EQ(0.0, krvex::f_upper_tail(INFINITY, 2, 10));
}

TEST(KrfitAtBound, WithinATenThousandthOfTheRange) {
  struct Case {
    double v, lo, hi;
    int side;
  };
  const Case cases[] = {
      {-9e-6, -0.5, 0.0, 1}, {-1e-3, -0.5, 0.0, 0},  {-0.49996, -0.5, 0.0, -1},
      {-0.5, -0.5, 0.0, -1}, {499.96, -500, 500, 1}, {0.0, -500, 500, 0},
      {1.0, 1.0, 1.0, 0},  // fixed: held, not at a bound
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.side, krvex::bound_side(c.v, c.lo, c.hi)) << c.v << " in " << c.lo << ".." << c.hi;
}

}  // namespace
