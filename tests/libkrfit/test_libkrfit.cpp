// The fitting library through its C interface: known parameters recovered
// from series made with them, the maps of a block independent of the
// number of workers and equal to the one-series fit, the status of series
// that cannot be fitted, the catalogue, and the one-line refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdlib>
#include <string>
#include <vector>

#include "libkrfit.h"

namespace {

// Loads a plug-in model by name. KOVA_PLUGIN_PATH is set to empty first, so each test sees the
// same setting whatever the shell's environment holds. A failed load fails the test with the
// library's message. The handle is released when the holder goes out of scope.
struct ModelPtr {
  krfit_model *m;
  explicit ModelPtr(const char *name) {
    krfit_error err{};
    setenv("KOVA_PLUGIN_PATH", "", 1);
    m = krfit_model_load(name, &err);
    EXPECT_NE(m, nullptr) << err.message;
  }
  ~ModelPtr() { krfit_model_release(m); }
};

// Owns a fit handle and releases it at scope end, so a fit is let go even when an ASSERT returns
// from the test early.
struct FitPtr {
  krfit_fit *f;
  explicit FitPtr(krfit_fit *fit) : f(fit) {}
  ~FitPtr() { krfit_fit_release(f); }
};

// Evenly spaced times from 0: stepped(40, 0.5) gives 0, 0.5, …, 19.5.
std::vector<double> stepped(int n, double dt) {
  std::vector<double> t(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) t[static_cast<size_t>(i)] = i * dt;
  return t;
}

// c + a e^(b t) for each (c, a, b), one series after another.
std::vector<float> decays(const std::vector<double> &t, const std::vector<std::vector<double>> &p) {
  // Series-major: series j fills y[j*t.size() .. (j+1)*t.size()), the block layout fit_block
  // passes on. Three triples over 40 times give 120 values.
  std::vector<float> y;
  for (const auto &q : p)
    for (double ti : t) y.push_back(static_cast<float>(q[0] + q[1] * std::exp(q[2] * ti)));
  return y;
}

// Equal, NaN (a standard error held at a bound) equal to NaN.
bool same(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Different sizes never match. Equal sizes must match element by element, with NaN matching NaN.
bool same(const std::vector<float> &a, const std::vector<float> &b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](float x, float y) { return same(x, y); });
}

// Exponential signal model over constant noise, sampled at the 40 times 0 to 19.5.
class Decays : public ::testing::Test {
 protected:
  Decays() : expo_("fitmod_expo"), constant_("fitmod_const"), times_(stepped(40, 0.5)) {}
  // Signal parameter 1 (the rate b) is bounded to [-2, 0]. The caller owns the returned fit.
  krfit_fit *make(int jobs) {
    krfit_error err{};
    krfit_fit *fit = krfit_fit_create(expo_.m, constant_.m, static_cast<int>(times_.size()),
                                      times_.data(), nullptr, &err);
    EXPECT_NE(fit, nullptr) << err.message;
    EXPECT_EQ(krfit_fit_set_bounds(fit, KRFIT_SIGNAL, 1, -2.0, 0.0, &err), 0) << err.message;
    EXPECT_EQ(krfit_fit_set_jobs(fit, jobs, &err), 0) << err.message;
    return fit;
  }
  // n is the number of series in y. The maps come back map-major: map m of series i sits at
  // maps[m*n + i]. The maps are prefilled with -1 and the statuses with 9, so any entry the
  // library leaves unwritten stands out.
  std::vector<float> fit_block(krfit_fit *fit, const std::vector<float> &y,
                               std::vector<uint8_t> &status, const int64_t *index = nullptr) {
    const int64_t n = static_cast<int64_t>(y.size() / times_.size());
    std::vector<float> maps(static_cast<size_t>(krfit_fit_map_count(fit) * n), -1.0f);
    status.assign(static_cast<size_t>(n), 9);
    krfit_error err{};
    EXPECT_EQ(krfit_fit_series(fit, n, y.data(), index, maps.data(), status.data(), nullptr,
                               nullptr, &err),
              0)
        << err.message;
    return maps;
  }
  ModelPtr expo_, constant_;
  std::vector<double> times_;
};

TEST_F(Decays, MapsAreLabelledAndHoldTheParametersTheSeriesWereMadeWith) {
  FitPtr fit(make(2));
  // The noise parameter comes first, then the signal parameters, then the statistics.
  const std::vector<std::string> labels = {
      "noise:constant", "signal:a", "signal:b", "RSS", "R2", "F"};
  ASSERT_GE(krfit_fit_map_count(fit.f), static_cast<int>(labels.size()));
  for (size_t b = 0; b < labels.size(); ++b)
    EXPECT_EQ(krfit_fit_map_label(fit.f, static_cast<int>(b)), labels[b]);
  // One past the last map has no label.
  EXPECT_EQ(krfit_fit_map_label(fit.f, krfit_fit_map_count(fit.f)), nullptr);
  // Each triple is (c, a, b), with every rate b inside the [-2, 0] bound.
  const std::vector<std::vector<double>> made = {{5, 20, -0.5}, {-3, 30, -0.25}, {100, -40, -1.5}};
  std::vector<uint8_t> status;
  const std::vector<float> maps = fit_block(fit.f, decays(times_, made), status);
  for (size_t i = 0; i < made.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(status[i], KRFIT_FITTED);
    // Maps 0 to 2 are constant, a and b, in triple order. The tolerance grows with the value: for
    // a = -40 it is 1e-3 * 41 = 0.041.
    for (size_t k = 0; k < 3; ++k)
      EXPECT_NEAR(maps[k * made.size() + i], made[i][k], 1e-3 * (1 + std::fabs(made[i][k])));
    // Noiseless data, so the fit is near exact.
    EXPECT_NEAR(maps[4 * made.size() + i], 1.0, 1e-6);  // R2
  }
}

TEST_F(Decays, BlockMapsDependNeitherOnWorkersNorOnOrderAndMatchTheOneSeriesFit) {
  const std::vector<std::vector<double>> made = {
      {5, 20, -0.5}, {1, 3, -0.1}, {2, -7, -0.9}, {0, 1, -1.9}, {4, 4, -0.3}};
  std::vector<float> y = decays(times_, made);
  // Some noise, so that the fits are not exact and the search matters.
  for (size_t i = 0; i < y.size(); ++i) y[i] += 0.05f * static_cast<float>(std::sin(7.3 * i));
  FitPtr one(make(1)), three(make(3));
  std::vector<uint8_t> s1, s3;
  const std::vector<float> a = fit_block(one.f, y, s1), b = fit_block(three.f, y, s3);
  // Bitwise equality with NaN matching NaN, not closeness: the worker count must not change any
  // result.
  EXPECT_TRUE(same(a, b));
  EXPECT_EQ(s1, s3);
  // Reversed, with no index: a series' fit is its own, wherever it sits.
  const size_t n = made.size(), nt = times_.size();
  std::vector<float> reversed;
  // Counts i down from n-1 to 0; the i-- > 0 form stops at 0 without the unsigned index wrapping.
  for (size_t i = n; i-- > 0;)
    reversed.insert(reversed.end(), y.begin() + static_cast<long>(i * nt),
                    y.begin() + static_cast<long>((i + 1) * nt));
  std::vector<uint8_t> sr;
  const std::vector<float> r = fit_block(three.f, reversed, sr);
  const int nmaps = krfit_fit_map_count(three.f);
  for (int m = 0; m < nmaps; ++m)
    for (size_t i = 0; i < n; ++i)
      EXPECT_TRUE(same(r[m * n + (n - 1 - i)], a[m * n + i])) << "map " << m << " series " << i;
  // The one-series fit gives the block's parameters and RSS before rounding.
  krfit_error err{};
  // The RSS map follows the parameter maps, at index p.size().
  std::vector<double> p(static_cast<size_t>(krfit_fit_param_count(one.f)));
  for (size_t i = 0; i < n; ++i) {
    double rss = -1;
    ASSERT_EQ(
        krfit_fit_one(one.f, &y[i * nt], static_cast<int64_t>(i), p.data(), &rss, nullptr, &err), 0)
        << err.message;
    // Each block map equals the one-series double rounded to float.
    for (size_t k = 0; k < p.size(); ++k) EXPECT_EQ(static_cast<float>(p[k]), a[k * n + i]);
    EXPECT_EQ(static_cast<float>(rss), a[p.size() * n + i]);
  }
}

TEST_F(Decays, SeriesThatCannotBeFittedGetAStatusAndZeroMaps) {
  FitPtr fit(make(2));
  std::vector<float> y = decays(times_, {{5, 20, -0.5}, {1, 1, -1}, {1, 1, -1}});
  const size_t nt = times_.size();
  // Series 1 is constant 7. Series 2 has a NaN at its fourth time point.
  for (size_t t = 0; t < nt; ++t) y[nt + t] = 7.0f;  // constant
  y[2 * nt + 3] = std::nanf("");
  std::vector<uint8_t> status;
  const std::vector<float> maps = fit_block(fit.f, y, status);
  EXPECT_EQ(status, (std::vector<uint8_t>{KRFIT_FITTED, KRFIT_CONSTANT, KRFIT_NONFINITE}));
  for (int b = 0; b < krfit_fit_map_count(fit.f); ++b) {
    // With three series and map-major layout, series 1 and 2 of map b are at b*3+1 and b*3+2.
    EXPECT_EQ(maps[static_cast<size_t>(b) * 3 + 1], 0.0f);
    EXPECT_EQ(maps[static_cast<size_t>(b) * 3 + 2], 0.0f);
  }
}

TEST_F(Decays, InferenceMapsCurveAndBoundsThroughTheInterface) {
  FitPtr fit(make(1));
  krfit_error err{};
  // F's degrees of freedom, named in the p-value's label, follow the bounds.
  int df1 = -1, df2 = -1;
  krfit_fit_f_df(fit.f, &df1, &df2);
  // 40 points less 3 free parameters leave df2 = 37, and df1 is 2 here.
  EXPECT_EQ(df1, 2);
  EXPECT_EQ(df2, 37);
  const std::vector<std::string> labels = {
      "RSS",         "R2",         "F", "p(F) df=2,37", "AIC", "BIC", "SE:noise:constant",
      "SE:signal:a", "SE:signal:b"};
  // Three parameter maps precede these labels, which puts p(F) at index 6 and the standard errors
  // at 9 to 11.
  ASSERT_EQ(krfit_fit_map_count(fit.f), 3 + static_cast<int>(labels.size()));
  for (size_t b = 0; b < labels.size(); ++b)
    EXPECT_EQ(krfit_fit_map_label(fit.f, 3 + static_cast<int>(b)), labels[b]);
  ASSERT_EQ(krfit_fit_set_bounds(fit.f, KRFIT_SIGNAL, 1, -0.5, -0.5, &err), 0) << err.message;
  // With b fixed at -0.5 the expected degrees of freedom become 1 and 38, and the label follows
  // them.
  EXPECT_STREQ(krfit_fit_map_label(fit.f, 6), "p(F) df=1,38");
  // Restores the [-2, 0] bound before fitting.
  ASSERT_EQ(krfit_fit_set_bounds(fit.f, KRFIT_SIGNAL, 1, -2.0, 0.0, &err), 0) << err.message;
  // One series' maps unrounded are the block's maps before rounding.
  std::vector<float> y = decays(times_, {{5, 20, -0.5}});
  for (size_t i = 0; i < y.size(); ++i) y[i] += 0.05f * static_cast<float>(std::sin(7.3 * i));
  std::vector<uint8_t> status;
  const std::vector<float> block = fit_block(fit.f, y, status);
  std::vector<double> maps(static_cast<size_t>(krfit_fit_map_count(fit.f)));
  // Returns the series status rather than 0 on success.
  ASSERT_EQ(krfit_fit_one_maps(fit.f, y.data(), 0, maps.data(), &err), KRFIT_FITTED) << err.message;
  for (size_t b = 0; b < maps.size(); ++b) EXPECT_EQ(static_cast<float>(maps[b]), block[b]) << b;
  EXPECT_GT(maps[6], 0.0);  // p of a clear decay: small but not 0
  EXPECT_LT(maps[6], 1e-30);
  // These are the standard errors of noise:constant, signal:a and signal:b.
  for (size_t k = 0; k < 3; ++k) EXPECT_GT(maps[9 + k], 0.0) << k;
  // The fitted sum at the fitted parameters: its residuals give the RSS.
  std::vector<double> curve(times_.size());
  ASSERT_EQ(krfit_fit_curve(fit.f, maps.data(), curve.data(), &err), 0) << err.message;
  double rss = 0.0;
  for (size_t i = 0; i < curve.size(); ++i) {
    // The tolerance is 1e-4 * 25 = 0.0025.
    EXPECT_NEAR(curve[i], maps[0] + maps[1] * std::exp(maps[2] * times_[i]), 1e-4 * 25);
    rss += (y[i] - curve[i]) * (y[i] - curve[i]);
  }
  EXPECT_NEAR(rss, maps[3], 1e-4 * maps[3]);
  // 1e39 exceeds the largest float, about 3.4e38, so the call is refused.
  const double huge[] = {1e39, 0.0, 0.0};
  EXPECT_EQ(krfit_fit_curve(fit.f, huge, curve.data(), &err), -1);
  EXPECT_STREQ(err.message, "parameter 0 is not a finite single-precision number");
  // At a bound: within 1e-4 of the range.
  EXPECT_EQ(krfit_fit_at_bound(fit.f, KRFIT_SIGNAL, 1, -9e-5), 1);
  EXPECT_EQ(krfit_fit_at_bound(fit.f, KRFIT_SIGNAL, 1, -1e-3), 0);
  EXPECT_EQ(krfit_fit_at_bound(fit.f, KRFIT_SIGNAL, 1, -2.0), -1);
  EXPECT_EQ(krfit_fit_at_bound(fit.f, KRFIT_SIGNAL, 7, 0.0), 0);
  // A decay faster than the bounds allow: its rate is held at the lower
  // bound, with a standard error of NaN; the others have theirs.
  const std::vector<float> fast = decays(times_, {{5, 20, -5.0}});
  ASSERT_EQ(krfit_fit_one_maps(fit.f, fast.data(), 0, maps.data(), &err), KRFIT_FITTED);
  // Map 11 is SE:signal:b, the rate held at -2; map 9 is SE:noise:constant.
  EXPECT_TRUE(std::isnan(maps[11]));
  EXPECT_FALSE(std::isnan(maps[9]));
}

TEST(KrfitModels, RecordsAndEvaluationAsThePlugInGivesThem) {
  // The linear plug-in is a noise model with two parameters. Index 2 has no label. Index -1 has no
  // default bounds.
  ModelPtr lin("fitmod_lin.so");
  EXPECT_STREQ(krfit_model_label(lin.m), "Linear");
  EXPECT_EQ(krfit_model_kind(lin.m), KRFIT_NOISE);
  ASSERT_EQ(krfit_model_param_count(lin.m), 2);
  EXPECT_STREQ(krfit_model_param_label(lin.m, 1), "linear");
  EXPECT_EQ(krfit_model_param_label(lin.m, 2), nullptr);
  double lo = 0, hi = 0;
  EXPECT_EQ(krfit_model_default_bounds(lin.m, 0, &lo, &hi), 0);
  EXPECT_EQ(lo, -100.0);
  EXPECT_EQ(hi, 100.0);
  EXPECT_EQ(krfit_model_default_bounds(lin.m, -1, &lo, &hi), -1);
  const double params[2] = {2.0, 0.5}, times[3] = {0, 1, 2};
  float values[3];
  krfit_error err{};
  // Evaluates 2 + 0.5 t: 2 at t = 0 and 3 at t = 2.
  ASSERT_EQ(krfit_model_evaluate(lin.m, params, 3, times, nullptr, values, &err), 0);
  EXPECT_EQ(values[0], 2.0f);
  EXPECT_EQ(values[2], 3.0f);
}

TEST(KrfitCatalog, ListsTheBuiltModelsOnceEachInNameOrder) {
  setenv("KOVA_PLUGIN_PATH", "", 1);
  krfit_error err{};
  krfit_catalog *c = krfit_catalog_open(&err);
  ASSERT_NE(c, nullptr) << err.message;
  std::vector<std::string> names;
  for (int i = 0; i < krfit_catalog_count(c); ++i) names.push_back(krfit_catalog_name(c, i));
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // Sorted with no equal neighbours means each name appears once.
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  for (const char *m : {"fitmod_expo", "fitmod_const", "fitmod_formula"})
    EXPECT_NE(std::find(names.begin(), names.end(), m), names.end()) << m;
  EXPECT_EQ(krfit_catalog_name(c, krfit_catalog_count(c)), nullptr);
  krfit_catalog_release(c);
}

// Each refusal: its one-line reason, no line end.
TEST(KrfitRefusals, EachGivesItsOneLineReason) {
  krfit_error err{};
  setenv("KOVA_PLUGIN_PATH", "", 1);
  EXPECT_EQ(krfit_model_load("fitmod_nosuch", &err), nullptr);
  // rfind with position 0 tests that the message starts with this text.
  EXPECT_EQ(
      std::string(err.message).rfind("'fitmod_nosuch': no such plug-in in KOVA_PLUGIN_PATH", 0), 0u)
      << err.message;
  EXPECT_EQ(krfit_model_load("/nonexistent/x.so", &err), nullptr);
  EXPECT_NE(std::string(err.message).find("cannot load plug-in"), std::string::npos) << err.message;
  ModelPtr expo("fitmod_expo"), constant("fitmod_const");
  const std::vector<double> t = stepped(4, 1.0);
  // The arguments are swapped, so the noise model stands in the signal slot.
  EXPECT_EQ(krfit_fit_create(constant.m, expo.m, 4, t.data(), nullptr, &err), nullptr);
  EXPECT_STREQ(err.message, "'Constant' is a noise model, not a signal model");
  // 1e300 has no single-precision value.
  const double bad_times[2] = {0.0, 1e300};
  EXPECT_EQ(krfit_fit_create(expo.m, constant.m, 2, bad_times, nullptr, &err), nullptr);
  EXPECT_STREQ(err.message, "time point 1 is not a finite single-precision number");

  FitPtr fit(krfit_fit_create(expo.m, constant.m, 2, t.data(), nullptr, &err));
  ASSERT_NE(fit.f, nullptr) << err.message;
  struct Case {
    std::function<int()> call;
    const char *message;
  };
  // Each call writes err, so each message is checked right after its own call.
  const Case cases[] = {
      {[&] { return krfit_fit_set_bounds(fit.f, KRFIT_SIGNAL, 2, 0, 1, &err); },
       "parameter 2 does not exist in model 'Exp' (2 parameters)"},
      {[&] { return krfit_fit_set_bounds(fit.f, KRFIT_NOISE, 0, 1, 0, &err); },
       "lower bound above upper bound"},
      {[&] { return krfit_fit_set_bounds(fit.f, KRFIT_NOISE, 0, 0, 1e39, &err); },
       "a bound is not a finite single-precision number"},
      {[&] { return krfit_fit_set_jobs(fit.f, 5000, &err); },
       "jobs 5000 is out of range (0 to 1024)"},
      {[&] { return krfit_fit_set_search(fit.f, 0, -1, 1, &err); },
       "starts -1 is out of range (0 to 100000)"},
      {[&] { return krfit_fit_set_search(fit.f, 1, 0, 1, &err); },
       "samples 1 is too few (0, or 2 and more)"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.call(), -1) << c.message;
    EXPECT_STREQ(err.message, c.message);
  }
  // Two points, three free parameters once b is freed.
  ASSERT_EQ(krfit_fit_set_bounds(fit.f, KRFIT_SIGNAL, 1, -1, 0, &err), 0);
  const float y[2] = {1, 2};
  float maps[6];
  EXPECT_EQ(krfit_fit_series(fit.f, 1, y, nullptr, maps, nullptr, nullptr, nullptr, &err), -1);
  EXPECT_STREQ(err.message, "the series have 2 points, fewer than the 3 free parameters");
}

}  // namespace
