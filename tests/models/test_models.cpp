// The model plug-ins, loaded with dlopen from the real shared objects.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fitmodel.h"
#include "kova_parts.h"
#include "mri_image.h"
#include "test_util.h"

// From libXt (its header clashes with the test framework's names).
extern "C" void XtFree(char *);

namespace {

// Any field stays null when its dlopen or dlsym failed; entry is signal_model when the object
// exports it, else noise_model.
struct Plugin {
  void *handle = nullptr;
  MODEL_record *rec = nullptr;
  model_eval_fn *entry = nullptr;  // signal_model or noise_model by name
};

std::string plugin_path(const std::string &name) {
  // KOVA_PLUGIN_DIR comes from the build; fitmod_lin becomes that directory followed by
  // /fitmod_lin.so.
  return std::string(KOVA_PLUGIN_DIR) + "/" + name + ".so";
}

// Loaded once per process and kept, as the fitting program does.
const Plugin &load(const std::string &name) {
  // Records are released at exit; the objects stay loaded.
  struct Cache : std::map<std::string, Plugin> {
    ~Cache() {
      for (auto &kv : *this) XtFree(reinterpret_cast<char *>(kv.second.rec));
    }
  };
  // A failed load is cached too, so its EXPECT failures are reported only on the first load, and
  // later calls get the same null fields.
  static Cache cache;
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  Plugin p;
  // RTLD_NOW resolves every symbol at open, so an unresolved one fails here; RTLD_LOCAL keeps each
  // plug-in's symbols out of later lookups, so plug-ins exporting the same entry names cannot bind
  // to each other.
  p.handle = dlopen(plugin_path(name).c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(p.handle, nullptr) << dlerror();
  if (p.handle != nullptr) {
    auto *init = reinterpret_cast<model_init_fn *>(dlsym(p.handle, "initialize_model"));
    EXPECT_NE(init, nullptr);
    if (init != nullptr) p.rec = init();
    void *entry = dlsym(p.handle, "signal_model");
    if (entry == nullptr) entry = dlsym(p.handle, "noise_model");
    p.entry = reinterpret_cast<model_eval_fn *>(entry);
  }
  // Returns a reference into the map; std::map keeps references valid across later insertions, so
  // references held from earlier loads stay good.
  return cache[name] = p;
}

// Evaluate `name` with params at times (column 1) and regressors (column 2).
std::vector<float> eval(const std::string &name, std::vector<float> params,
                        const std::vector<float> &times, const std::vector<float> &reg = {}) {
  const Plugin &p = load(name);
  // Each row holds three floats. With times {0,1} and reg {9} the rows are {-777,0,9} and
  // {-777,1,0}, since a missing regressor becomes 0.
  std::vector<float> store(3 * times.size());
  std::vector<float *> rows(times.size());
  for (size_t i = 0; i < times.size(); ++i) {
    store[3 * i] = -777.0f;  // column 0 is read by no model
    store[3 * i + 1] = times[i];
    store[3 * i + 2] = i < reg.size() ? reg[i] : 0.0f;
    rows[i] = &store[3 * i];
  }
  // params is taken by value, so this trailing zero never reaches the caller's vector.
  params.push_back(0.0f);
  // NaN fill makes any point the model does not write show up as NaN.
  std::vector<float> out(times.size(), std::numeric_limits<float>::quiet_NaN());
  p.rec->evaluate(params.data(), static_cast<int>(times.size()), rows.data(), out.data());
  return out;
}

// The label and bounds one record parameter must have.
struct ParamRow {
  const char *label;
  float lower, upper;
};

// kind is 0 or 1; the ModelList test ties kind 0 to the noise-model list of the build.
struct RecordCase {
  const char *plugin;
  const char *label;
  int kind;
  std::vector<ParamRow> params;
};

// gtest prints a failing case by its plug-in name alone.
void PrintTo(const RecordCase &c, std::ostream *os) { *os << c.plugin; }

const std::vector<RecordCase> &record_cases() {
  // Built once and shared with the ModelList test. Bounds such as 0.1f are float literals, so they
  // compare exactly with the float bounds in the records; fitmod_expo's b has equal bounds of 1.
  static const std::vector<RecordCase> cases = {
      {"fitmod_const", "Constant", 0, {{"constant", -100, 100}}},
      {"fitmod_lin", "Linear", 0, {{"constant", -100, 100}, {"linear", -1, 1}}},
      {"fitmod_quad",
       "Quadratic",
       0,
       {{"constant", -100, 100}, {"linear", -1, 1}, {"quadratic", -0.1f, 0.1f}}},
      {"fitmod_lin_ort",
       "Linear+Ort",
       0,
       {{"constant", -100, 100}, {"linear", -1, 1}, {"Ort", -1, 1}}},
      {"fitmod_nil", "Zero", 0, {}},
      {"fitmod_void", "Null", 1, {}},
      {"fitmod_sine_ap", "SineWave_AP", 1, {{"amplitude", -100, 100}, {"phase", -90, 0}}},
      {"fitmod_sine_apf",
       "SineWave_APF",
       1,
       {{"amplitude", -100, 100}, {"phase", -90, 0}, {"frequency", 0.1f, 0.15f}}},
      {"fitmod_sq_ap", "SquareWave_AP", 1, {{"amplitude", -100, 100}, {"phase", -90, 0}}},
      {"fitmod_sq_apf",
       "SquareWave_APF",
       1,
       {{"amplitude", -100, 100}, {"phase", -90, 0}, {"frequency", 0.1f, 0.15f}}},
      {"fitmod_tri_ap", "TrnglrWave_AP", 1, {{"amplitude", -100, 100}, {"phase", -90, 0}}},
      {"fitmod_tri_apf",
       "TrnglrWave_APF",
       1,
       {{"amplitude", -100, 100}, {"phase", -90, 0}, {"frequency", 0.1f, 0.15f}}},
      {"fitmod_expo", "Exp", 1, {{"a", -500, 500}, {"b", 1.0f, 1.0f}}},
      {"fitmod_twoexp",
       "DiffExp",
       1,
       {{"t0", 45, 75}, {"k", -500, 500}, {"alpha1", 0, 0.15f}, {"alpha2", 0.15f, 0.5f}}},
      {"fitmod_gamvar",
       "GammaVar",
       1,
       {{"t0", 45, 75}, {"k", -200, 200}, {"r", 0, 1}, {"b", 1, 100}}},
      {"fitmod_betafn",
       "Beta",
       1,
       {{"t0", 27, 77}, {"tf", 78, 250}, {"k", -5000, 5000}, {"alpha", 0, 10}, {"beta", 0, 10}}},
      {"fitmod_washio", "expMEMRI", 1, {{"a", 0, 100}, {"b", -100, 0}, {"c scalefactor", 0, 100}}},
      {"fitmod_washio3",
       "expMEMRI3",
       1,
       {{"a - wash-in delay", 0, 100},
        {"b - wash-in rate", -100, 0},
        {"c - wash-in scalefactor", 0, 100},
        {"d - wash-out delay", 0, 500},
        {"e - wash-out rate", -100, 0}}},
      {"fitmod_diffuse", "ADC", 1, {{"So", 0, 32256}, {"D", 0, 0.004f}}},
  };
  return cases;
}

class ModelRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(ModelRecord, LabelKindParametersAndBounds) {
  const RecordCase &c = GetParam();
  const Plugin &p = load(c.plugin);
  // Stops before the parameter arrays are indexed when the count is wrong.
  ASSERT_NE(p.rec, nullptr);
  EXPECT_STREQ(p.rec->model_label, c.label);
  EXPECT_EQ(p.rec->model_kind, c.kind);
  ASSERT_EQ(p.rec->param_count, static_cast<int>(c.params.size()));
  for (size_t k = 0; k < c.params.size(); ++k) {
    EXPECT_STREQ(p.rec->param_labels[k], c.params[k].label);
    // Bounds are the nearest floats to the decimal numbers, bit for bit.
    EXPECT_EQ(p.rec->lower_bounds[k], c.params[k].lower) << c.params[k].label;
    EXPECT_EQ(p.rec->upper_bounds[k], c.params[k].upper) << c.params[k].label;
  }
  EXPECT_EQ(p.rec->evaluate, p.entry) << "evaluate must be the exported entry point";
  // Each call builds a new record.
  auto *init = reinterpret_cast<model_init_fn *>(dlsym(p.handle, "initialize_model"));
  MODEL_record *again = init();
  EXPECT_NE(again, p.rec);
  EXPECT_STREQ(again->model_label, c.label);
  // The second record belongs to this test and is freed here; the cached one is freed by the cache
  // at exit.
  XtFree(reinterpret_cast<char *>(again));
}

TEST_P(ModelRecord, NonPositiveCountWritesNothing) {
  const RecordCase &c = GetParam();
  const Plugin &p = load(c.plugin);
  // Eight parameters are more than any record here declares; the most is five.
  std::vector<float> params(8, 1.0f);
  float row[3] = {0, 1, 2};
  float *rows[1] = {row};
  // For a count of 0 and of -1 the model must leave both sentinel outputs as they were.
  for (int n : {0, -1}) {
    float out[2] = {123.0f, 456.0f};
    p.rec->evaluate(params.data(), n, rows, out);
    EXPECT_EQ(out[0], 123.0f);
    EXPECT_EQ(out[1], 456.0f);
  }
}

TEST_P(ModelRecord, ForcedLoadsTableNamesTheHostImageLibrary) {
  const Plugin &p = load(GetParam().plugin);
  using Forced = void *(int);
  // Indexes 0 to 3 must give the four image functions' addresses as this test program sees them,
  // so the plug-in's references resolve to the same definitions the test links; index 4 must give
  // null.
  auto *forced = reinterpret_cast<Forced *>(dlsym(p.handle, "ZQP_forced_loads"));
  ASSERT_NE(forced, nullptr);
  EXPECT_EQ(forced(0), reinterpret_cast<void *>(&mri_read_ascii));
  EXPECT_EQ(forced(1), reinterpret_cast<void *>(&mri_to_float));
  EXPECT_EQ(forced(2), reinterpret_cast<void *>(&mri_transpose));
  EXPECT_EQ(forced(3), reinterpret_cast<void *>(&mri_free));
  EXPECT_EQ(forced(4), nullptr);
}

// The shared object names no library and exports exactly its three entries.
TEST_P(ModelRecord, SharedObjectExportsOnlyItsEntryPoints) {
  const RecordCase &c = GetParam();
  const std::string so = plugin_path(c.plugin);
  kovatest::RunResult dyn = kovatest::run({"/usr/bin/readelf", "-d", "-W", so});
  ASSERT_EQ(dyn.status, 0) << dyn.err;
  // readelf lists dynamic-section entries; any NEEDED line would name a library the object depends
  // on.
  EXPECT_EQ(dyn.out.find("(NEEDED)"), std::string::npos) << dyn.out;

  // -j prints only names, one per line, so the output can be compared exactly.
  kovatest::RunResult nm = kovatest::run({"/usr/bin/nm", "-D", "--defined-only", "-j", so});
  ASSERT_EQ(nm.status, 0) << nm.err;
  // nm sorts by name by default, and the uppercase ZQP_forced_loads sorts before the lowercase
  // names; kind 1 expects signal_model, any other kind noise_model.
  std::string expected = std::string("ZQP_forced_loads\ninitialize_model\n") +
                         (c.kind == 1 ? "signal_model\n" : "noise_model\n");
  EXPECT_EQ(nm.out, expected);
}

// Test names end in the plug-in name, as in
// AllModels/ModelRecord.LabelKindParametersAndBounds/fitmod_lin.
INSTANTIATE_TEST_SUITE_P(AllModels, ModelRecord, ::testing::ValuesIn(record_cases()),
                         [](const auto &info) { return std::string(info.param.plugin); });

// Every model the build makes (its CMake lists) has its record checked:
// here, or in test_rate_expr_models.cpp for the two set up from the
// environment.  A model added to models/CMakeLists.txt without a case fails
// here, by name.
TEST(ModelList, EveryModelOfTheBuildHasARecordCase) {
  // KOVA_MODELS and KOVA_NOISE_MODELS expand to lists of string literals. Each built model needs a
  // case, unless it is one of the two checked elsewhere; each cased model must be built, and kind
  // must be 0 exactly for those in the noise list.
  const std::set<std::string> elsewhere = {"fitmod_mmrate", "fitmod_formula"};
  std::set<std::string> cased;
  for (const RecordCase &c : record_cases()) cased.insert(c.plugin);
  std::set<std::string> built;
  for (const char *name : {KOVA_MODELS}) {
    built.insert(name);
    EXPECT_TRUE(cased.count(name) || elsewhere.count(name))
        << name << " has no case in record_cases()";
  }
  for (const std::string &name : cased) EXPECT_TRUE(built.count(name)) << name << " is not built";
  const std::set<std::string> noise = {KOVA_NOISE_MODELS};
  for (const RecordCase &c : record_cases())
    EXPECT_EQ(c.kind, noise.count(c.plugin) ? 0 : 1) << c.plugin << ": kind against its CMake list";
}

// Values the models must give at chosen points.  tol 0 means bit for bit.
struct ValueCase {
  const char *name;
  const char *plugin;
  std::vector<float> params;
  std::vector<float> times;
  std::vector<float> expected;
  double tol;
  std::vector<float> reg = {};
};

void PrintTo(const ValueCase &c, std::ostream *os) { *os << c.name; }

class ModelValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ModelValues, MatchExpected) {
  const ValueCase &c = GetParam();
  std::vector<float> got = eval(c.plugin, c.params, c.times, c.reg);
  // eval gives one value per time, so expected must hold one value per time as well.
  ASSERT_EQ(got.size(), c.expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    if (c.tol == 0.0)
      EXPECT_EQ(got[i], c.expected[i]) << "t = " << c.times[i];
    else
      EXPECT_NEAR(got[i], c.expected[i], c.tol) << "t = " << c.times[i];
  }
}

// e rounded to float; the Exp case expects 2·kE at t = 1 within 1e-5.
const float kE = 2.718281828459045f;

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, ModelValues,
    ::testing::Values(
        ValueCase{
            "ConstantFourTimes", "fitmod_const", {2.5f}, {0, 1, 2, 3}, {2.5f, 2.5f, 2.5f, 2.5f}, 0},
        ValueCase{"ConstantFarOutsideBounds", "fitmod_const", {1000.0f}, {7}, {1000.0f}, 0},
        ValueCase{"Linear", "fitmod_lin", {2, 0.5f}, {0, 1, 2}, {2, 2.5f, 3}, 0},
        ValueCase{"Quadratic", "fitmod_quad", {1, 0, 0.1f}, {10}, {11}, 1e-5},
        ValueCase{"LinOrtZeroEqualsLinear",
                  "fitmod_lin_ort",
                  {2, 0.5f, 0},
                  {0, 1, 2},
                  {2, 2.5f, 3},
                  0,
                  {9, 9, 9}},
        ValueCase{"LinOrtAddsRegressor",
                  "fitmod_lin_ort",
                  {2, 0.5f, -1},
                  {0, 1, 2},
                  {1, 0.5f, 6},
                  0,
                  {1, 2, -3}},
        ValueCase{"ZeroModel", "fitmod_nil", {}, {0, 5}, {0, 0}, 0},
        ValueCase{"NullModel", "fitmod_void", {}, {0, 5}, {0, 0}, 0},
        ValueCase{"SineAP", "fitmod_sine_ap", {2, 0}, {0, 2, 6}, {0, 2, -2}, 1e-6},
        ValueCase{"SineAPF", "fitmod_sine_apf", {1, -90, 0.125f}, {0, 2}, {-1, 0}, 1e-6},
        ValueCase{"SquareAPAtHalfAndFullCycle",
                  "fitmod_sq_ap",
                  {3, 0},
                  {0, 3.999f, 4, 4.001f, 7.999f, 8},
                  {3, 3, 3, -3, -3, -3},
                  0},
        ValueCase{"SquareAPFNegativeAmplitude",
                  "fitmod_sq_apf",
                  {-5, 0, 0.125f},
                  {0.5f, 3.5f, 4.5f, 7.5f},
                  {-5, -5, 5, 5},
                  0},
        ValueCase{"TriangleAP", "fitmod_tri_ap", {1, 0}, {0, 1, 2, 4, 6}, {0, 0.5f, 1, 0, -1}, 0},
        ValueCase{"TriangleAPQuarterBack", "fitmod_tri_ap", {1.5f, -90}, {0}, {-1.5f}, 0},
        ValueCase{"TriangleAPFThirdPiece", "fitmod_tri_apf", {2, 0, 0.125f}, {2, 7}, {2, -1}, 0},
        ValueCase{"Exp", "fitmod_expo", {2, 1}, {0, 1}, {2, 2 * kE}, 1e-5},
        ValueCase{
            "DiffExp", "fitmod_twoexp", {50, 1, 0.1f, 0.2f}, {40, 50, 60}, {0, 0, 0.232544f}, 1e-6},
        ValueCase{"GammaVar", "fitmod_gamvar", {50, 2, 1, 10}, {50, 60}, {0, 7.35759f}, 1e-5},
        ValueCase{
            "GammaVarNonPositiveB", "fitmod_gamvar", {50, 2, 1, 0}, {40, 60, 100}, {0, 0, 0}, 0},
        ValueCase{"Beta", "fitmod_betafn", {0, 10, 1, 2, 2}, {0, 5, 10}, {0, 0.25f, 0}, 1e-6},
        ValueCase{
            "BetaEmptyInterval", "fitmod_betafn", {10, 10, 1, 2, 2}, {5, 10, 15}, {0, 0, 0}, 0},
        ValueCase{"ExpMEMRI", "fitmod_washio", {0, -1, 10}, {0}, {5}, 0},
        ValueCase{"ExpMEMRI3EqualHalves",
                  "fitmod_washio3",
                  {3, -0.5f, 10, 3, -0.5f},
                  {0, 1, 6, 50},
                  {0, 0, 0, 0},
                  0},
        ValueCase{"ADC", "fitmod_diffuse", {1000, 0.001f}, {1000}, {367.879f}, 1e-3}),
    [](const auto &info) { return std::string(info.param.name); });

// Independent single/double precision reference formulas: the plug-ins must
// agree bit for bit at random points, since the fitting program's results
// depend on the exact rounding.
using RefFn = float (*)(const float *p, float t, float r);

// t·π/4 is worked out in double, then rounded to float before sinf, so the period is 8 time units.
float ref_sine_ap(const float *p, float t, float) {
  const double pi = M_PI;
  float x = static_cast<float>(t * (pi / 4) + p[1] * (pi / 180));
  return sinf(x) * p[0];
}
// Phase and angular frequency are each rounded to float first, and the angle is then formed in
// float, so its rounding differs from ref_sine_ap's.
float ref_sine_apf(const float *p, float t, float) {
  const double pi = M_PI;
  float c = static_cast<float>(p[1] * (pi / 180));
  float w = static_cast<float>(p[2] * (2 * pi));
  float x = t * w + c;
  return sinf(x) * p[0];
}
float ref_sq_ap(const float *p, float t, float) {
  // sin is taken in double and rounded to float; a sine of exactly zero counts as positive and
  // gives +A.
  float s = static_cast<float>(sin(p[1] * (M_PI / 180) + t * (M_PI / 4)));
  return s >= 0 ? p[0] : -p[0];
}
float ref_sq_apf(const float *p, float t, float) {
  float s = static_cast<float>(sin((p[2] * (2 * M_PI)) * t + p[1] * (M_PI / 180)));
  return s >= 0 ? p[0] : -p[0];
}
// truncf leaves a negative fraction for negative x, which takes the first branch: −0.25 gives −A.
// A NaN x fails every comparison and yields NaN from the last branch.
float ref_tri(float x, float A) {
  float a = x - truncf(x);
  if (a <= 0.25f) return static_cast<float>(4.0 * a * A);
  if (a <= 0.75f) return static_cast<float>((2.0 - 4.0 * a) * A);
  return static_cast<float>((4.0 * a - 4.0) * A);
}
float ref_tri_ap(const float *p, float t, float) {
  float tt = t * 0.125f;
  return ref_tri(static_cast<float>(p[1] / 360.0 + tt), p[0]);
}
float ref_tri_apf(const float *p, float t, float) {
  float tt = t * p[2];
  return ref_tri(static_cast<float>(p[1] / 360.0 + tt), p[0]);
}
float ref_expo(const float *p, float t, float) {
  // The exponent is rounded to float, while exp and the product with a are done in double.
  float bt = p[1] * t;
  return static_cast<float>(p[0] * exp(static_cast<double>(bt)));
}
float ref_twoexp(const float *p, float t, float) {
  // t equal to t0 gives exp(0) − exp(0) = 0.
  if (t < p[0]) return 0.0f;
  float d = t - p[0];
  float e1 = -p[2] * d, e2 = -p[3] * d;
  return static_cast<float>(p[1] * (exp(static_cast<double>(e1)) - exp(static_cast<double>(e2))));
}
float ref_gamvar(const float *p, float t, float) {
  // Zero at or before t0 and whenever b is not positive; d to the power r is formed as exp(r·log
  // d) in double.
  if (t <= p[0] || p[3] <= 0) return 0.0f;
  float d = t - p[0];
  double pw = exp(p[2] * log(static_cast<double>(d))) * p[1];
  float q = -d / p[3];
  return static_cast<float>(pw * exp(static_cast<double>(q)));
}
float ref_betafn(const float *p, float t, float) {
  // Zero outside the open interval (t0, tf) and whenever t0 is not below tf, so log never sees 0.
  if (p[0] >= p[1] || t <= p[0] || t >= p[1]) return 0.0f;
  float u = (t - p[0]) / (p[1] - p[0]);
  return static_cast<float>(p[2] * exp((p[3] - 1.0) * log(static_cast<double>(u))) *
                            exp((p[4] - 1.0) * log(1.0 - u)));
}
float ref_washio(const float *p, float t, float) {
  float e = p[1] * t + p[0];
  // Logistic step of height c; with a = 0 and t = 0 it gives c/2.
  return static_cast<float>(p[2] / (exp(static_cast<double>(e)) + 1.0));
}
float ref_washio3(const float *p, float t, float) {
  float e1 = p[1] * t + p[0], e2 = p[4] * t + p[3];
  // With equal halves the two terms are identical doubles and the difference is exactly 0.
  return static_cast<float>(static_cast<double>(p[2]) / (exp(static_cast<double>(e1)) + 1.0) -
                            static_cast<double>(p[2]) / (exp(static_cast<double>(e2)) + 1.0));
}
float ref_diffuse(const float *p, float t, float) {
  // −t·D is rounded to float before exp runs in double.
  float x = (-t) * p[1];
  return static_cast<float>(p[0] * exp(static_cast<double>(x)));
}
// Float arithmetic only; the parentheses fix the order of operations so the rounding matches.
float ref_lin(const float *p, float t, float) { return p[0] + p[1] * t; }
float ref_quad(const float *p, float t, float) { return (p[0] + p[1] * t) + (p[2] * t) * t; }
float ref_lin_ort(const float *p, float t, float r) { return (p[0] + p[1] * t) + p[2] * r; }

// Random times are drawn from [0, tmax).
struct RefCase {
  const char *plugin;
  RefFn ref;
  float tmax;
};

void PrintTo(const RefCase &c, std::ostream *os) { *os << c.plugin; }

class ModelRounding : public ::testing::TestWithParam<RefCase> {};

TEST_P(ModelRounding, BitForBitAtRandomPointsWithinBounds) {
  const RefCase &c = GetParam();
  const Plugin &p = load(c.plugin);
  // The fixed seed gives the same points on every run: 20 parameter sets, each drawn within the
  // record's bounds, with 257 times and regressors in [−2, 2).
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const int n = 257;
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<float> params(p.rec->param_count + 1, 0.0f);
    for (int k = 0; k < p.rec->param_count; ++k)
      params[k] =
          p.rec->lower_bounds[k] + unit(rng) * (p.rec->upper_bounds[k] - p.rec->lower_bounds[k]);
    std::vector<float> times(n), reg(n);
    for (int i = 0; i < n; ++i) {
      times[i] = unit(rng) * c.tmax;
      reg[i] = unit(rng) * 4 - 2;
    }
    std::vector<float> got = eval(c.plugin, params, times, reg);
    for (int i = 0; i < n; ++i) {
      float want = c.ref(params.data(), times[i], reg[i]);
      // memcmp compares the bits, so −0 differs from +0 and NaNs must have the same bit pattern;
      // ASSERT stops at the first mismatch.
      ASSERT_EQ(std::memcmp(&got[i], &want, sizeof(float)), 0)
          << c.plugin << " t=" << times[i] << " got " << got[i] << " want " << want;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    References, ModelRounding,
    ::testing::Values(
        RefCase{"fitmod_lin", ref_lin, 100}, RefCase{"fitmod_quad", ref_quad, 100},
        RefCase{"fitmod_lin_ort", ref_lin_ort, 100}, RefCase{"fitmod_sine_ap", ref_sine_ap, 200},
        RefCase{"fitmod_sine_apf", ref_sine_apf, 200}, RefCase{"fitmod_sq_ap", ref_sq_ap, 200},
        RefCase{"fitmod_sq_apf", ref_sq_apf, 200}, RefCase{"fitmod_tri_ap", ref_tri_ap, 200},
        RefCase{"fitmod_tri_apf", ref_tri_apf, 200}, RefCase{"fitmod_expo", ref_expo, 5},
        RefCase{"fitmod_twoexp", ref_twoexp, 150}, RefCase{"fitmod_gamvar", ref_gamvar, 150},
        RefCase{"fitmod_betafn", ref_betafn, 260}, RefCase{"fitmod_washio", ref_washio, 10},
        RefCase{"fitmod_washio3", ref_washio3, 10}, RefCase{"fitmod_diffuse", ref_diffuse, 3000}),
    [](const auto &info) { return std::string(info.param.plugin); });

TEST(ModelEdges, NonFiniteSineGivesMinusAForSquareAndNaNForTriangle) {
  const float inf = std::numeric_limits<float>::infinity();
  // The sine of an infinite argument is NaN, and NaN ≥ 0 is false, so the square wave gives −A
  // while the triangle carries the NaN through.
  EXPECT_EQ(eval("fitmod_sq_ap", {4, 0}, {inf})[0], -4.0f);
  EXPECT_TRUE(std::isnan(eval("fitmod_tri_ap", {4, 0}, {inf})[0]));
}

TEST(ModelEdges, OverflowingExponentialIsInfinite) {
  // e^1000 is beyond even double range, so exp returns infinity.
  EXPECT_TRUE(std::isinf(eval("fitmod_expo", {1, 1}, {1000})[0]));
}

}  // namespace
