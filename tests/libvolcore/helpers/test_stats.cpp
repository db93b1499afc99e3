// Moments, the gamma-variate fit and the Gauss-Laguerre tables.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "libvolcore.h"

namespace {

TEST(Moments, Table) {
  struct Case {
    std::vector<float> x;
    float mean, sigma;
  };
  const Case cases[] = {
      {{1, 2, 3}, 2.0f, 1.0f},
      {{2, 4, 4, 4, 5, 5, 7, 9}, 5.0f, 2.1380899f},
      {{0, 0, 0, 10}, 2.5f, 5.0f},
      {{-1.5f, 0.25f, 8.0f, 3.0f, 3.0f}, 2.55f, 3.5986108f},
  };
  // Expected skewness and kurtosis recomputed in double from the definition.
  for (const Case &c : cases) {
    const int n = static_cast<int>(c.x.size());
    double m = 0, ss = 0, s3 = 0, s4 = 0;
    for (float v : c.x) m += v;
    m /= n;
    for (float v : c.x) ss += (v - m) * (v - m);
    double sd = std::sqrt(ss / (n - 1));
    for (float v : c.x) {
      s3 += std::pow((v - m) / sd, 3);
      s4 += std::pow((v - m) / sd, 4);
    }
    EXPECT_FLOAT_EQ(getMean(c.x.data(), n), c.mean);
    EXPECT_FLOAT_EQ(getSigma(c.x.data(), n, c.mean), c.sigma);
    EXPECT_NEAR(getSkewness(c.x.data(), n), s3 / n, 1e-6);
    EXPECT_NEAR(getKurtosis(c.x.data(), n), s4 / n, 1e-6);
  }
  const float x[] = {1, 2, 3};
  EXPECT_FLOAT_EQ(getSkewness(x, 3), 0.0f);
  EXPECT_FLOAT_EQ(getKurtosis(x, 3), 2.0f / 3.0f);
}

TEST(Moments, SingleSumsStayInFloat) {
  // 1e8 + 1 + 1 + ... stays 1e8 in float: the sum is single precision.
  std::vector<float> x(9, 1.0f);
  x[0] = 1e8f;
  float want = 1e8f;
  for (int i = 1; i < 9; ++i) want += 1.0f;
  EXPECT_EQ(getMean(x.data(), 9), want / 9.0f);
  EXPECT_NE(getMean(x.data(), 9), static_cast<float>((1e8 + 8.0) / 9.0));
}

// The moments as their rules state them, written out step by step: float
// sums in index order, z in float, its power in double by pow, the running
// sum rounded back to float after each addition, the last division in float.
struct LiteralMoments {
  float mean, sigma, skew, kurt;
};

LiteralMoments literal_moments(const std::vector<float> &x) {
  const int n = static_cast<int>(x.size());
  volatile float sum = 0.0f;
  for (int i = 0; i < n; ++i) sum = sum + x[i];
  LiteralMoments r;
  r.mean = sum / static_cast<float>(n);
  volatile float ss = 0.0f;
  for (int i = 0; i < n; ++i) {
    volatile float d = x[i] - r.mean;
    volatile float d2 = d * d;
    ss = ss + d2;
  }
  volatile float var = ss / static_cast<float>(n - 1);
  r.sigma = std::sqrt(static_cast<float>(var));
  volatile float s3 = 0.0f, s4 = 0.0f;
  for (int i = 0; i < n; ++i) {
    volatile float z = (x[i] - r.mean) / r.sigma;
    s3 = static_cast<float>(static_cast<double>(s3) + std::pow(static_cast<double>(z), 3.0));
    s4 = static_cast<float>(static_cast<double>(s4) + std::pow(static_cast<double>(z), 4.0));
  }
  r.skew = s3 / static_cast<float>(n);
  r.kurt = s4 / static_cast<float>(n);
  return r;
}

TEST(Moments, BitForBitWithTheStatedPrecision) {
  // Series where double sums or a double running sum would round
  // differently: large offsets, mixed magnitudes, long runs.
  unsigned state = 12345u;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / 16777216.0f;  // [0, 1)
  };
  std::vector<std::vector<float>> series;
  for (int len : {2, 3, 7, 64, 1000, 4097}) {
    std::vector<float> a(len), b(len), c(len);
    for (int i = 0; i < len; ++i) {
      a[i] = 1000.0f + next();
      b[i] = (next() - 0.5f) * 1e6f * (i % 3 == 0 ? 1e-5f : 1.0f);
      c[i] = std::exp(8.0f * next());
    }
    series.push_back(a);
    series.push_back(b);
    series.push_back(c);
  }
  for (size_t k = 0; k < series.size(); ++k) {
    const std::vector<float> &x = series[k];
    const int n = static_cast<int>(x.size());
    SCOPED_TRACE(testing::Message() << "series " << k << " n " << n);
    LiteralMoments want = literal_moments(x);
    EXPECT_EQ(getMean(x.data(), n), want.mean);
    EXPECT_EQ(getSigma(x.data(), n, want.mean), want.sigma);
    EXPECT_EQ(getSkewness(x.data(), n), want.skew);
    EXPECT_EQ(getKurtosis(x.data(), n), want.kurt);
  }
}

TEST(Moments, DegenerateSeries) {
  const float c[] = {4, 4, 4, 4};
  EXPECT_EQ(getSigma(c, 4, getMean(c, 4)), 0.0f);
  EXPECT_TRUE(std::isnan(getSkewness(c, 4)));
  EXPECT_TRUE(std::isnan(getKurtosis(c, 4)));
  const float one[] = {3};
  EXPECT_TRUE(std::isnan(getSigma(one, 1, 3.0f)));
  for (int n : {0, -2}) {
    SCOPED_TRACE(n);
    float want = 0.0f / static_cast<float>(n);
    auto same = [&](float got) { return std::isnan(want) ? std::isnan(got) : got == want; };
    EXPECT_TRUE(same(getMean(c, n)));
    EXPECT_TRUE(same(getSigma(c, n, 0.0f)));
    EXPECT_TRUE(same(getSkewness(c, n)));
    EXPECT_TRUE(same(getKurtosis(c, n)));
  }
}

// Full width at half maximum of t^p exp(-t/q), by bisection on the log of
// the curve (independent of the fit's Newton steps).
double measured_fwhm(double p, double q) {
  const double m = p * q;
  auto f = [&](double t) { return p * std::log(t / m) - (t - m) / q + M_LN2; };  // 0 at half max
  auto bisect = [&](double lo, double hi) {
    for (int i = 0; i < 200; ++i) {
      double mid = 0.5 * (lo + hi);
      if ((f(mid) > 0) == (f(lo) > 0))
        lo = mid;
      else
        hi = mid;
    }
    return 0.5 * (lo + hi);
  };
  double hi = m;
  while (f(hi) > 0) hi *= 2;
  return bisect(m, hi) - bisect(m * 1e-12, m);
}

TEST(GammaFit, PeakAndWidthAsWanted) {
  // Widths from 5% of the peak up to twice it: the fitted curve's peak is
  // exact up to rounding and its measured FWHM within 1e-6 relative.
  double worst = 0.0;
  for (double peak : {1.0, 2.5, 4.0, 6.0, 8.0, 12.0, 30.0})
    for (double frac : {0.05, 0.1, 0.2, 0.3, 0.5, 0.7, 0.9, 1.2, 1.6, 2.0}) {
      const double width = frac * peak;
      SCOPED_TRACE(testing::Message() << "peak " << peak << " width " << width);
      gam_params g = gam_find_pq(peak, width);
      ASSERT_GT(g.p, 0.0);
      ASSERT_GT(g.q, 0.0);
      EXPECT_NEAR(g.p * g.q, peak, 1e-12 * peak);
      double w = measured_fwhm(g.p, g.q);
      double rel = std::fabs(w - width) / width;
      EXPECT_LT(rel, 1e-6) << "fwhm " << w;
      worst = std::fmax(worst, rel);
    }
  RecordProperty("worst_fwhm_rel_error", testing::PrintToString(worst));
}

TEST(GammaFit, CostAndRefusals) {
  gam_params g = gam_find_pq(5.0, 3.0);
  ASSERT_GT(g.p, 0.0);
  double p = g.p;
  EXPECT_LT(gam_find_cost(1, &p), 1e-3);
  for (double bad : {0.0, -1.0}) {
    double q = bad;
    EXPECT_EQ(gam_find_cost(1, &q), 3.0) << "p <= 0 gives the wanted width";
  }
  struct Bad {
    double peak, width;
  };
  for (Bad b : {Bad{0, 3}, Bad{5, 0}, Bad{-1, 2}, Bad{2, -1}}) {
    gam_params r = gam_find_pq(b.peak, b.width);
    EXPECT_EQ(r.p, -1.0);
    EXPECT_EQ(r.q, -1.0);
  }
  // The refused calls left the targets of the last good fit.
  p = g.p;
  EXPECT_LT(gam_find_cost(1, &p), 1e-3);
}

TEST(Laguerre, RulesIntegrateMomentsExactly) {
  double worst = 0.0;
  for (int n = 2; n <= 20; ++n) {
    SCOPED_TRACE(n);
    const double *x = nullptr, *w = nullptr;
    get_laguerre_table(n, &x, &w);
    ASSERT_NE(x, nullptr);
    ASSERT_NE(w, nullptr);
    for (int i = 0; i + 1 < n; ++i) EXPECT_LT(x[i], x[i + 1]) << "nodes ascending";
    long double wsum = 0;
    for (int i = 0; i < n; ++i) {
      EXPECT_GT(w[i], 0.0);
      wsum += w[i];
    }
    EXPECT_NEAR(static_cast<double>(wsum), 1.0, 4e-16);
    // Integral of x^k e^-x over [0, inf) is k!; exact for k <= 2n - 1.
    long double fact = 1;
    for (int k = 0; k <= 2 * n - 1; ++k) {
      if (k > 0) fact *= k;
      long double sum = 0;
      for (int i = 0; i < n; ++i) sum += w[i] * std::pow(static_cast<long double>(x[i]), k);
      double rel = static_cast<double>(std::fabs(sum - fact) / fact);
      EXPECT_LT(rel, 2e-15 * (1 + k)) << "k " << k;
      worst = std::fmax(worst, rel);
    }
  }
  RecordProperty("worst_moment_rel_error", testing::PrintToString(worst));
}

TEST(Laguerre, TellingRows) {
  const double *x, *w;
  get_laguerre_table(2, &x, &w);
  EXPECT_DOUBLE_EQ(x[0], 2.0 - std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(x[1], 2.0 + std::sqrt(2.0));
  EXPECT_NEAR(w[0], 0.853553390593274, 1e-15);
  EXPECT_NEAR(w[1], 0.146446609406726, 1e-15);
  get_laguerre_table(3, &x, &w);
  const double x3[] = {0.415774556783479, 2.294280360279042, 6.289945082937479};
  const double w3[] = {0.711093009929173, 0.278517733569241, 0.010389256501586};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(x[i], x3[i], 1e-14);
    EXPECT_NEAR(w[i], w3[i], 1e-15);
  }
  get_laguerre_table(20, &x, &w);
  EXPECT_NEAR(x[0], 0.070539889691989, 1e-15);
  EXPECT_NEAR(x[19], 66.52441652561575, 1e-13);
  EXPECT_NEAR(w[0], 0.168746801851114, 1e-15);
  EXPECT_NEAR(w[19] / 1.656456612499023e-28, 1.0, 1e-14);
}

TEST(Laguerre, OutOfRangeAndNullDestinations) {
  const double sentinel = 1.0;
  for (int n : {-1, 0, 1, 21, 1000}) {
    const double *x = &sentinel, *w = &sentinel;
    get_laguerre_table(n, &x, &w);
    EXPECT_EQ(x, nullptr) << n;
    EXPECT_EQ(w, nullptr) << n;
  }
  const double *x = &sentinel;
  get_laguerre_table(5, &x, nullptr);
  EXPECT_EQ(x, &sentinel);
  get_laguerre_table(5, nullptr, &x);
  EXPECT_EQ(x, &sentinel);
}

}  // namespace
