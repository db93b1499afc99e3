// The rate model and the expression model, loaded with dlopen from the real
// shared objects into this program, which provides the host functions they
// call (image library, environment and messages, parser, routine trace).
//
// Both plug-ins read their settings once per process, so every test here
// shares the settings made at start-up (below); other settings are tested
// through the real fitting program in tests/tools/krvex.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dbg_trace.h"
#include "fitmod_mmrate.h"
#include "fitmodel.h"
#include "test_util.h"

// Loads the rate and expression model plug-ins into this program and checks what they build and
// compute: their records (labels, bounds, exported symbols), the expression model's parameter
// count, values, call trace and fatal exits, and the rate model's table reading and integration
// against an independent Runge-Kutta solution. Start-up settings go into the environment during
// static initialization, before any plug-in is opened. Plug-in handles and records are cached by
// name in function-local statics, so every test sees the same instance and record. Tests that need
// settings read afresh either call initialize_model directly or load a renamed copy of the shared
// object in a death-test child.
extern "C" void XtFree(char *);
extern "C" int mmrate_c_header_ok(void);

namespace {

// ---------------------------------------------------------------- set-up

const char kExpression[] = "A*exp(-t/b) + c*sin(T)^2";  // 3 parameters

// Writes a three-row table of minutes and rates (the comment row is skipped by the reader) and
// points the rate model at it with a step of 1, seconds and debug off. It also sets the
// three-parameter expression. The TempDir is a member, so the table file lives as long as this
// object, which is a static kept until exit.
struct StartupSettings {
  kovatest::TempDir dir;
  std::string rate_file;
  StartupSettings() {
    rate_file = dir.file("rates.1D");
    kovatest::write_file(rate_file, "# minutes  rate\n4 2000\n8 500\n16 0\n");
    setenv("KOVA_MM_MODEL_RATE_FILE", rate_file.c_str(), 1);
    setenv("KOVA_MM_MODEL_DT", "1", 1);
    unsetenv("KOVA_MM_MODEL_RATE_IN_SECS");
    unsetenv("KOVA_MM_MODEL_DEBUG");
    setenv("KOVA_KRVEX_EXPR2", kExpression, 1);
    setenv("KOVA_KRVEX_EXPR2_NPAR", "3", 1);
  }
};
// A function-local static, so the settings are made once, on the first call; later tests read
// rate_file through it.
const StartupSettings &settings() {
  static StartupSettings s;
  return s;
}
// Calling settings() from a namespace-scope initializer runs the constructor during static
// initialization, before main, so the environment is in place before gtest runs any test that
// opens a plug-in.
const bool kSettingsMade = (settings(), true);

// Sets environment variables (nullptr: unset) and restores them on exit.
class EnvGuard {
 public:
  // The old value is saved before the change so the destructor can put it back; setting the same
  // name twice saves two entries.
  void set(const char *name, const char *value) {
    const char *old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvGuard() {
    // Restoring in reverse means that for a name set twice, the last restore is the earliest saved
    // value, the one from before the guard.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::string plugin_path(const std::string &name) {
  return std::string(KOVA_PLUGIN_DIR) + "/" + name + ".so";
}

// Each plug-in is opened once and its handle kept; a failed dlopen leaves nullptr in the map, so
// the next call tries again.
void *handle(const std::string &name) {
  static std::map<std::string, void *> loaded;
  void *&h = loaded[name];
  // RTLD_NOW resolves every undefined symbol at load time, so a host function the plug-in needs
  // but this program lacks fails here rather than at first call; RTLD_LOCAL keeps the plug-in's
  // symbols out of the global lookup.
  if (h == nullptr) h = dlopen(plugin_path(name).c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(h, nullptr) << dlerror();
  return h;
}

template <typename F>
F *symbol(const std::string &plugin, const char *name) {
  // F is a function type, so this yields a function pointer; dlsym gives null for a name the
  // plug-in does not export.
  return reinterpret_cast<F *>(dlsym(handle(plugin), name));
}

// The plug-in's record, built once and kept, as the fitting program does;
// released at exit.
MODEL_record *record(const std::string &name) {
  // A map whose destructor frees each cached record with XtFree when statics are torn down at
  // exit.
  struct Records : std::map<std::string, MODEL_record *> {
    ~Records() {
      for (auto &kv : *this) XtFree(reinterpret_cast<char *>(kv.second));
    }
  };
  static Records recs;
  MODEL_record *&r = recs[name];
  // The record is built only on the first request for a name, so the plug-in's settings are read
  // once, from the start-up environment.
  if (r == nullptr) r = symbol<model_init_fn>(name, "initialize_model")();
  return r;
}

// Each point gets a row of three floats with its time in the middle slot and zeros around it. The
// store is sized before any address is taken, so the row pointers stay valid. Example: times {0,
// 10} give store {0,0,0, 0,10,0} and rows {&store[0], &store[3]}.
struct Rows {
  std::vector<float> store;
  std::vector<float *> rows;
  explicit Rows(const std::vector<float> &times) : store(3 * times.size()), rows(times.size()) {
    for (size_t i = 0; i < times.size(); ++i) {
      store[3 * i + 1] = times[i];
      rows[i] = &store[3 * i];
    }
  }
};

// params is taken by value so data() gives the non-const pointer the evaluate function takes; the
// output has one float per time.
std::vector<float> evaluate(const std::string &name, std::vector<float> params,
                            const std::vector<float> &times) {
  Rows r(times);
  std::vector<float> out(times.size());
  record(name)->evaluate(params.data(), static_cast<int>(times.size()), r.rows.data(), out.data());
  return out;
}

// ---------------------------------------------------------------- records

struct RecordCase {
  const char *plugin, *label;
  std::vector<std::pair<const char *, std::pair<float, float>>> params;
  // Compared byte for byte against the nm output below, one name per line.
  const char *exports;  // nm -D --defined-only, sorted
};

// gtest calls this to print a parameter in failure messages and test names; only the plug-in name
// is shown.
void PrintTo(const RecordCase &c, std::ostream *os) { *os << c.plugin; }

class EnvModelRecord : public ::testing::TestWithParam<RecordCase> {};

// Besides the record fields, the evaluate pointer must be the exported signal_model itself. The
// shared object must list no NEEDED library, so every function it calls has to come from the
// program that loads it. Its defined dynamic symbols must be exactly the expected list.
TEST_P(EnvModelRecord, LabelParametersBoundsAndExports) {
  const RecordCase &c = GetParam();
  MODEL_record *r = record(c.plugin);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->model_label, c.label);
  EXPECT_EQ(r->model_kind, MODEL_KIND_SIGNAL);
  ASSERT_EQ(r->param_count, static_cast<int>(c.params.size()));
  for (size_t k = 0; k < c.params.size(); ++k) {
    EXPECT_STREQ(r->param_labels[k], c.params[k].first);
    EXPECT_EQ(r->lower_bounds[k], c.params[k].second.first) << k;
    EXPECT_EQ(r->upper_bounds[k], c.params[k].second.second) << k;
  }
  EXPECT_EQ(reinterpret_cast<void *>(r->evaluate), dlsym(handle(c.plugin), "signal_model"));

  const std::string so = plugin_path(c.plugin);
  auto dyn = kovatest::run({"/usr/bin/readelf", "-d", "-W", so});
  EXPECT_EQ(dyn.out.find("(NEEDED)"), std::string::npos) << dyn.out;
  auto nm = kovatest::run({"/usr/bin/nm", "-D", "--defined-only", "-j", so});
  EXPECT_EQ(nm.out, c.exports);
}

// The name generator makes the plug-in name the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Plugins, EnvModelRecord,
    ::testing::Values(
        RecordCase{"fitmod_mmrate",
                   "michaelis_menton",
                   {{"v", {120, 180}},
                    {"vmax", {0.88f, 1.32f}},
                    {"k12", {0.056f, 0.084f}},
                    {"k21", {0.04f, 0.06f}},
                    {"mag", {0.08f, 0.12f}}},
                   "ZQP_forced_loads\ncompute_ts\nget_init_data\ninitialize_model\nsignal_model\n"},
        RecordCase{"fitmod_formula",
                   "Expr2",
                   {{"a", {0, 1}}, {"b", {0, 1}}, {"c", {0, 1}}},
                   "ZQP_forced_loads\ninitialize_model\nsignal_model\n"}),
    [](const auto &info) { return std::string(info.param.plugin); });

// Each bound is 0.8 or 1.2 times its nominal value, worked out in double and rounded to float, and
// equality is exact. Example: v = 150 gives 120 and 180; k12 = 0.07 gives 0.056 and 0.084.
TEST(EnvModelRecord, RateModelBoundsAreFifthsAroundTheNominalValues) {
  MODEL_record *r = record("fitmod_mmrate");
  const double nominal[] = {150, 1.1, 0.07, 0.05, 0.1};
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(r->lower_bounds[k], static_cast<float>(0.8 * nominal[k])) << k;
    EXPECT_EQ(r->upper_bounds[k], static_cast<float>(1.2 * nominal[k])) << k;
  }
}

TEST(EnvModelRecord, RateModelHeaderCompilesAsC) { EXPECT_EQ(mmrate_c_header_ok(), 1); }

// ---------------------------------------------------------------- expression model

TEST(ExpressionModel, ParameterCountFromTheEnvironment) {
  // initialize_model is called directly, not through the cache, so each case reads the variable
  // afresh. In the table, unset, zero, negative, above 9 and non-numeric values all give 2.
  // Fractions drop their part: "3.9" gives 3 and "9.99" gives 9. "0.9" drops to 0 and so also
  // gives 2. Labels run a, b, c… with bounds 0 to 1.
  auto *init = symbol<model_init_fn>("fitmod_formula", "initialize_model");
  const std::pair<const char *, int> cases[] = {{nullptr, 2}, {"0", 2},   {"10", 2}, {"-3", 2},
                                                {"3.9", 3},   {"9", 9},   {"1", 1},  {"0.9", 2},
                                                {"x", 2},     {"9.99", 9}};
  for (const auto &c : cases) {
    // The guard lives for one case only, so the start-up value "3" is back before the next one.
    EnvGuard env;
    env.set("KOVA_KRVEX_EXPR2_NPAR", c.first);
    MODEL_record *r = init();
    ASSERT_EQ(r->param_count, c.second) << (c.first ? c.first : "unset");
    for (int k = 0; k < c.second; ++k) {
      EXPECT_EQ(r->param_labels[k], std::string(1, static_cast<char>('a' + k)));
      EXPECT_EQ(r->lower_bounds[k], 0.0f);
      EXPECT_EQ(r->upper_bounds[k], 1.0f);
    }
    // These records are not in the cache, so each one is freed here.
    XtFree(reinterpret_cast<char *>(r));
  }
  XtFree(reinterpret_cast<char *>(init()));  // back to the start-up count
}

// The expression computed in double, with t standing for both t and T and with a, b and c taken
// from p[0..2]. It is rounded to float once at the end; the caller compares with EXPECT_FLOAT_EQ,
// which allows a few units in the last place.
float expression_value(const std::vector<float> &p, float t) {
  const double td = t;
  const double s = std::sin(td);
  return static_cast<float>(p[0] * std::exp(-td / p[1]) + p[2] * (s * s));
}

// Longer, then shorter (vectors reused), then longer again (grown).
TEST(ExpressionModel, ValuesOverLongerThenShorterSeries) {
  // p[0] changes with n, so each call has different parameters; n = 0 checks an empty call.
  for (int n : {40, 3, 1, 0, 400, 7}) {
    std::vector<float> p = {0.25f + 0.01f * n, 0.5f, 0.75f};
    std::vector<float> times(n);
    // Times start at -1 and step by 0.37, so negative times are covered.
    for (int i = 0; i < n; ++i) times[i] = 0.37f * static_cast<float>(i) - 1.0f;
    std::vector<float> got = evaluate("fitmod_formula", p, times);
    for (int i = 0; i < n; ++i)
      EXPECT_FLOAT_EQ(got[i], expression_value(p, times[i])) << "n=" << n << " i=" << i;
  }
}

// With a count of 0 or -1, no row is read (rows is null) and both output slots keep their values.
TEST(ExpressionModel, NonPositiveCountWritesNothing) {
  float params[3] = {1, 1, 1};
  float out[2] = {5, 6};
  for (int n : {0, -1}) {
    record("fitmod_formula")->evaluate(params, n, nullptr, out);
    EXPECT_EQ(out[0], 5.0f);
    EXPECT_EQ(out[1], 6.0f);
  }
}

// SetUp runs one evaluation first, so the one-time settings reading and its message fall outside
// the capture. It then sends trace output to a temporary file and empties the history. TearDown
// turns every switch off again so later tests print nothing.
class ExpressionTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    evaluate("fitmod_formula", {1, 1, 1}, {0});  // settings read, message done
    fp_ = std::tmpfile();
    ASSERT_NE(fp_, nullptr);
    DBG_fp = fp_;
    // The history buffer must be set up before it is cleared and filled; setup must return 0.
    ASSERT_EQ(DBG_setup_hist_status(), 0);
    for (int i = 0; i < DBG_HIST_LINES; ++i) hist_status[i][0] = '\0';
    nhist_status = 0;
  }
  void TearDown() override {
    DBG_fp = nullptr;
    DBG_trace = 0;
    DBG_hist = 0;
    DBG_stoff = 0;
    std::fclose(fp_);
  }
  // The flush comes before the rewind so buffered writes are in the file; each call reads the
  // whole file again from the start.
  std::string printed() {
    std::fflush(fp_);
    std::rewind(fp_);
    std::string s;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, fp_)) s += buf;
    return s;
  }
  FILE *fp_ = nullptr;
};

// One entry line and one exit line at depth 2, both naming main as the caller, with any line
// number and any millisecond count.
const kovatest::Regex kTraceLines(
    "\\+\\+fitmod_formula \\[2\\]: \\{ENTRY \\(file=fitmod_formula\\.cpp line=[0-9]+\\) from "
    "main \\{[0-9]+ ms\\}\n"
    "--fitmod_formula \\[2\\]: EXIT\\} \\(file=fitmod_formula\\.cpp line=[0-9]+\\) to main "
    "\\{[0-9]+ ms\\}\n");

// The depth counter is back where it was after the exit line. The two lines also land in the
// history even though DBG_hist is 0 here.
TEST_F(ExpressionTrace, PrintsEntryAndExitLinesWhenTraceIsTwo) {
  DBG_trace = 2;
  const int depth = DBG_num;
  evaluate("fitmod_formula", {1, 2, 3}, {0, 1, 2});
  EXPECT_TRUE(kTraceLines.match(printed())) << printed();
  EXPECT_EQ(DBG_num, depth);
  EXPECT_EQ(nhist_status, 2);
}

// History entries carry no newline; one is added to each so the same pattern can match them.
TEST_F(ExpressionTrace, HistoryKeepsTheLinesWithoutPrinting) {
  DBG_hist = 1;
  evaluate("fitmod_formula", {1, 2, 3}, {0, 1, 2});
  EXPECT_EQ(printed(), "");
  ASSERT_EQ(nhist_status, 2);
  EXPECT_TRUE(kTraceLines.match(std::string(hist_status[0]) + "\n" + hist_status[1] + "\n"));
}

// With DBG_stoff set, the other two switches have no effect, and even last_status is left as it
// was.
TEST_F(ExpressionTrace, OffSwitchLeavesEverythingAlone) {
  DBG_stoff = 1;
  DBG_trace = 2;
  DBG_hist = 1;
  const int depth = DBG_num;
  std::strcpy(last_status, "untouched");
  evaluate("fitmod_formula", {1, 2, 3}, {0, 1, 2});
  EXPECT_EQ(printed(), "");
  EXPECT_EQ(nhist_status, 0);
  EXPECT_EQ(DBG_num, depth);
  EXPECT_STREQ(last_status, "untouched");
}

// A fresh copy of the plug-in whose record was never built: the first
// evaluation ends the process.
TEST(ExpressionModelDeathTest, EvaluationBeforeTheRecordEndsTheProcess) {
  // In the threadsafe style the child re-runs the test binary for this test alone. Copying the
  // plug-in under a new path makes dlopen load a separate instance with its own state; the same
  // path would return the instance already loaded. Exit code 99 keeps a failed load apart from the
  // expected exit code 1.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  kovatest::TempDir dir;
  const std::string copy = dir.file("fresh_formula.so");
  std::filesystem::copy_file(plugin_path("fitmod_formula"), copy);
  auto evaluate_fresh_copy = [&copy] {
    void *h = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) std::exit(99);
    auto *fn = reinterpret_cast<model_eval_fn *>(dlsym(h, "signal_model"));
    float p[3] = {0, 0, 0}, row[3] = {0, 0, 0}, out[1];
    float *rows[1] = {row};
    fn(p, 1, rows, out);
  };
  EXPECT_EXIT(evaluate_fresh_copy(), ::testing::ExitedWithCode(1),
              "\\*\\* FATAL ERROR: Number of parameters not set for signal model Expr2");
}

// A fresh copy of the plug-in given a formula it cannot use: the message
// names the reason.
TEST(ExpressionModelDeathTest, UnusableFormulaMessageGivesTheReason) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  kovatest::TempDir dir;
  const std::string copy = dir.file("fresh_formula.so");
  std::filesystem::copy_file(plugin_path("fitmod_formula"), copy);
  // The formula is set inside the child before the copy is loaded, so the fresh instance reads it
  // when its record is built.
  auto evaluate_fresh_copy = [&copy](const std::string &formula) {
    setenv("KOVA_KRVEX_EXPR2", formula.c_str(), 1);
    void *h = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) std::exit(99);
    MODEL_record *rec = reinterpret_cast<model_init_fn *>(dlsym(h, "initialize_model"))();
    float p[3] = {0, 0, 0}, row[3] = {0, 0, 0}, out[1];
    float *rows[1] = {row};
    rec->evaluate(p, 1, rows, out);
  };
  // Starting from 7 characters and adding "+t" while under 20000 stops at 7 + 2 × 9997 = 20001
  // characters, the length the message must report.
  std::string long_formula = "a+b+c*t";
  while (long_formula.size() < 20000) long_formula += "+t";
  // "a*t + b - c -" is 13 characters long; the reported position 14 is one past its last
  // character, counting from 1.
  const std::pair<std::string, std::string> cases[] = {
      {long_formula,
       "un-parse-able expression! \\(it is 20001 characters long; the longest expression taken is "
       "19999\\)"},
      {"a*t + b - c -",
       "un-parse-able expression! \\(Unexpected end of expression at position 14\\)"},
  };
  // Each case runs in its own child, so the setenv there never changes this process.
  for (const auto &c : cases)
    EXPECT_EXIT(evaluate_fresh_copy(c.first), ::testing::ExitedWithCode(1),
                "\\*\\* FATAL ERROR: KOVA_KRVEX_EXPR2 contains " + c.second);
}

// ---------------------------------------------------------------- rate model: settings

struct InitResult {
  // rc stays -1 unless the call returns.
  int rc = -1;
  std::vector<float> times, rates;
  float step = 0;
  std::string err;
};

// Standard error is captured around the call so messages can be compared. On success the rates
// must start right after the times in the same block, so the single free of times releases both.
// On failure nothing is copied or freed.
InitResult init_data() {
  auto *fn = symbol<decltype(get_init_data)>("fitmod_mmrate", "get_init_data");
  InitResult r;
  float *times = nullptr, *rates = nullptr;
  int count = -1;
  kovatest::capture_stderr();
  r.rc = fn(&times, &rates, &count, &r.step);
  r.err = kovatest::captured_stderr();
  if (r.rc == 0) {
    r.times.assign(times, times + count);
    r.rates.assign(rates, rates + count);
    EXPECT_EQ(rates, times + count);
    std::free(times);
  }
  return r;
}

// The expected text is built with the same format as the message, so the %p output matches on any
// platform.
TEST(RateModelSettings, NullOutputsAreRefused) {
  auto *fn = symbol<decltype(get_init_data)>("fitmod_mmrate", "get_init_data");
  float *t = nullptr;
  int n = 0;
  float s = 0;
  kovatest::capture_stderr();
  EXPECT_EQ(fn(&t, nullptr, &n, &s), 1);
  const std::string err = kovatest::captured_stderr();
  char want[256];
  std::snprintf(want, sizeof want, "** get_init_data: bad params %p,%p,%p,%p\n",
                static_cast<void *>(&t), static_cast<void *>(nullptr), static_cast<void *>(&n),
                static_cast<void *>(&s));
  EXPECT_EQ(err, want);
}

// The start-up table comes back in minutes as written, the step is 1 from KOVA_MM_MODEL_DT, and
// nothing is printed.
TEST(RateModelSettings, TableInMinutesAndStep) {
  InitResult r = init_data();
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.times, (std::vector<float>{4, 8, 16}));
  EXPECT_EQ(r.rates, (std::vector<float>{2000, 500, 0}));
  EXPECT_EQ(r.step, 1.0f);
  EXPECT_EQ(r.err, "");
}

// Only values starting with y or Y switch to seconds; times are then divided by 60, so 90 s
// becomes 1.5 minutes. "1", an empty value and an unset variable all keep minutes, and rates never
// change.
TEST(RateModelSettings, SecondsSwitchOnFirstLetterYOnly) {
  kovatest::TempDir dir;
  const std::string file = dir.file("secs.1D");
  kovatest::write_file(file, "90 30\n120 60\n");
  const std::pair<const char *, bool> cases[] = {{"yes", true},   {"Y", true},  {"yikes", true},
                                                 {"no", false},   {"1", false}, {"", false},
                                                 {nullptr, false}};
  for (const auto &c : cases) {
    EnvGuard env;
    env.set("KOVA_MM_MODEL_RATE_FILE", file.c_str());
    env.set("KOVA_MM_MODEL_RATE_IN_SECS", c.first);
    InitResult r = init_data();
    ASSERT_EQ(r.rc, 0) << r.err;
    if (c.second) {
      EXPECT_EQ(r.times, (std::vector<float>{90.0f / 60.0f, 120.0f / 60.0f}));
      EXPECT_EQ(r.err, "Krvex: rate times are taken in seconds\n");
    } else {
      EXPECT_EQ(r.times, (std::vector<float>{90, 120}));
      EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(r.rates, (std::vector<float>{30, 60}));
  }
}

// A table the integration cannot use is refused once read, naming the
// file and the line (comment and blank lines counted) of the first bad row.
TEST(RateModelSettings, RefusesNonFiniteValuesAndTimesThatDoNotRise) {
  struct Case {
    const char *text;
    const char *message;  // after "** rate file F "
  };
  const Case cases[] = {
      {"1 10\n2 nan\n3 5\n", "line 2: rate is not a finite number (time 2, rate nan)"},
      {"# t r\n\n1 -nan\n", "line 3: rate is not a finite number (time 1, rate -nan)"},
      {"1 10\n2 inf\n", "line 2: rate is not a finite number (time 2, rate inf)"},
      {"1 10\ninf 5\n", "line 2: time is not a finite number (time inf, rate 5)"},
      {"-inf 10\n", "line 1: time is not a finite number (time -inf, rate 10)"},
      {"nan 10\n2 3\n", "line 1: time is not a finite number (time nan, rate 10)"},
      {"1 10\n# note\n3 5\n\n2 7\n",
       "line 5: time is not later than the time on the row before (time 2, rate 7)"},
      {"1 10\n1 5\n", "line 2: time is not later than the time on the row before (time 1, rate 5)"},
  };
  kovatest::TempDir dir;
  const std::string file = dir.file("bad.1D");
  for (const Case &c : cases) {
    // The same file is rewritten for each case; the guard points the plug-in at it for that case
    // only.
    kovatest::write_file(file, c.text);
    EnvGuard env;
    env.set("KOVA_MM_MODEL_RATE_FILE", file.c_str());
    InitResult r = init_data();
    EXPECT_EQ(r.rc, 1) << c.text;
    EXPECT_EQ(r.err, "** rate file " + file + " " + c.message + "\n") << c.text;
  }
}

// With the step unset, the default 0.1 is used and a two-line note goes to standard error.
TEST(RateModelSettings, DefaultStepIsOneTenthWithANote) {
  EnvGuard env;
  env.set("KOVA_MM_MODEL_DT", nullptr);
  InitResult r = init_data();
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.step, 0.1f);
  EXPECT_EQ(r.err,
            "Krvex: MM: using default dt of 0.100 s\n"
            "       (use env var KOVA_MM_MODEL_DT to override)\n");
}

// The rate file is still the start-up one, so the printed table is its three rows; dt and the
// values are printed with six decimals.
TEST(RateModelSettings, DebugLevelTwoPrintsTheTable) {
  EnvGuard env;
  env.set("KOVA_MM_MODEL_DEBUG", "2");
  env.set("KOVA_MM_MODEL_DT", "0.25");
  InitResult r = init_data();
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.step, 0.25f);
  EXPECT_EQ(r.err,
            "+d Krvex: debug level set to 2\n"
            "          dt = 0.250000, rate file = " +
                settings().rate_file +
                "\n"
                "    time        rate\n    --------    --------\n"
                "    4.000000    2000.000000\n"
                "    8.000000    500.000000\n"
                "    16.000000    0.000000\n");
  // The extra call puts the kept level back to 0, so later calls print no table; its result is not
  // looked at.
  env.set("KOVA_MM_MODEL_DEBUG", "0");  // the level is kept by the plug-in
  init_data();
}

// ---------------------------------------------------------------- rate model: integration

using ComputeFn = decltype(compute_ts);

// Calls compute_ts directly, passing the table, the output (filled with -1 so unwritten slots
// show), the rows, the step, the five parameters and 15, the same value the reference solution
// uses as its Michaelis constant.
std::vector<float> compute(const std::vector<float> &tab_times, const std::vector<float> &tab_rates,
                           const std::vector<float> &times, float step, std::vector<float> p) {
  auto *fn = symbol<ComputeFn>("fitmod_mmrate", "compute_ts");
  Rows r(times);
  std::vector<float> out(times.size(), -1.0f);
  EXPECT_EQ(
      fn(tab_times.data(), tab_rates.data(), static_cast<int>(tab_times.size()), out.data(),
         static_cast<int>(times.size()), r.rows.data(), step, p[0], p[1], p[2], p[3], p[4], 15.0f),
      0);
  return out;
}

// With vmax, k12 and k21 at zero, c1 rises at 0.8 × 60 / 150 = 0.32 per minute, or 0.005333 per
// second. Point times are in seconds, and the result is mag × c1: 0.1 × 0.0533 at 10 s and 0.1 ×
// 0.1067 at 20 s.
TEST(RateModelIntegration, WorkedExample) {
  std::vector<float> got = compute({1000}, {60}, {0, 10, 20}, 1.0f, {150, 0, 0, 0, 0.1f});
  EXPECT_EQ(got[0], 0.0f);
  EXPECT_NEAR(got[1], 0.0053333f, 1e-7);
  EXPECT_NEAR(got[2], 0.0106667f, 1e-7);
  // Each step after the first adds 0.1 * 0.8*60/150/60.
  EXPECT_FLOAT_EQ(got[1], static_cast<float>(0.1 * 10 * (0.8 * 60 / 150 / 60)));
  EXPECT_FLOAT_EQ(got[2], static_cast<float>(0.1 * 20 * (0.8 * 60 / 150 / 60)));
}

// Both derivatives are zero at c1 = c2 = 0 when the rate is zero, so the state never leaves zero
// whatever the parameters.
TEST(RateModelIntegration, ZeroRatesGiveZero) {
  std::vector<float> got =
      compute({1, 2}, {0, 0}, {0, 30, 60, 600}, 0.5f, {150, 1.1f, 0.07f, 0.05f, 0.1f});
  EXPECT_EQ(got, (std::vector<float>{0, 0, 0, 0}));
}

// The repeated time 10 and the earlier time 5 both give the value at 10; the point at 20 then
// carries on from that state.
TEST(RateModelIntegration, PointNotLaterThanThePreviousRepeatsItsState) {
  std::vector<float> got =
      compute({1000}, {60}, {0, 10, 10, 5, 20}, 1.0f, {150, 1.1f, 0.07f, 0.05f, 0.1f});
  EXPECT_GT(got[1], 0.0f);
  EXPECT_EQ(got[2], got[1]);
  EXPECT_EQ(got[3], got[1]);
  EXPECT_GT(got[4], got[1]);
}

// Refused cases: a step that is zero, negative, NaN or infinite; a point time that is infinite or
// NaN; and a 1e-9 s step up to 1e6 s, about 1e15 steps. Each returns 1 and leaves the output
// untouched.
TEST(RateModelIntegration, RefusesStepsThatCouldNeverFinish) {
  auto *fn = symbol<ComputeFn>("fitmod_mmrate", "compute_ts");
  const float t = 1, rate = 60;
  const float inf = INFINITY;
  struct Case {
    float step, time;
  } cases[] = {{0, 10}, {-1, 10}, {NAN, 10}, {inf, 10}, {1, inf}, {1, NAN}, {1e-9f, 1e6f}};
  for (const Case &c : cases) {
    Rows r({0, c.time});
    float out[2] = {-7, -7};
    EXPECT_EQ(fn(&t, &rate, 1, out, 2, r.rows.data(), c.step, 150, 1, 0.07f, 0.05f, 0.1f, 15), 1)
        << c.step << " " << c.time;
    EXPECT_EQ(out[0], -7.0f);
  }
}

// Independent solution: classic fourth-order Runge-Kutta with a step of
// 1/1000 s on the two equations, the input rate switching at the table's
// times (in minutes): rate j for times[j-1] < t <= times[j].
std::vector<double> reference_c1(const std::vector<double> &tab_t, const std::vector<double> &tab_r,
                                 const std::vector<double> &at_seconds, const double p[5]) {
  // K is fixed at 15, matching the last argument compute passes.
  const double v = p[0], vmax = p[1], k12 = p[2], k21 = p[3], K = 15.0;
  // Returns the rate of the first table time at or after the given minute, or the last rate once
  // past the table.
  auto rate_at = [&](double minutes) {  // minutes inside a step, never on a switch
    for (size_t j = 0; j < tab_t.size(); ++j)
      if (minutes <= tab_t[j]) return tab_r[j];
    return tab_r.back();
  };
  std::vector<double> out;
  double c1 = 0, c2 = 0;
  const int per_second = 1000;
  // 1/60000 of a minute, that is 1 ms.
  const double h = 1.0 / 60.0 / per_second;  // minutes
  long step = 0;
  for (double target : at_seconds) {
    // step carries over between targets, so the solution runs on from the last point. The target's
    // seconds × 1000, rounded, is the step count to reach it.
    for (; step < static_cast<long>(std::lround(target * per_second)); ++step) {
      // The rate is sampled at the step's midpoint, which never lies on a whole-minute switch
      // time.
      const double R = rate_at((step + 0.5) * h);
      auto f = [&](double a, double b, double &d1, double &d2) {
        // c1 gains 0.8 × rate / v and loses by saturation and by exchange with c2, and c2 takes
        // the exchange back; K is the saturation constant.
        d1 = 0.8 * R / v - vmax * a / (a + K) - k12 * a + k21 * b;
        d2 = k12 * a - k21 * b;
      };
      double a1, b1, a2, b2, a3, b3, a4, b4;
      f(c1, c2, a1, b1);
      f(c1 + h / 2 * a1, c2 + h / 2 * b1, a2, b2);
      f(c1 + h / 2 * a2, c2 + h / 2 * b2, a3, b3);
      f(c1 + h * a3, c2 + h * b3, a4, b4);
      c1 += h / 6 * (a1 + 2 * a2 + 2 * a3 + a4);
      c2 += h / 6 * (b1 + 2 * b2 + 2 * b3 + b4);
    }
    out.push_back(c1);
  }
  return out;
}

// With point times and switch times on the step grid, the value at a point
// is the state one step past it of an input delayed by one step, which is
// the undelayed solution at the point itself; the predictor-corrector is
// second order, so halving the step quarters the error.
TEST(RateModelIntegration, ConvergesAtSecondOrderToAnIndependentSolution) {
  // Points every 48 s from 0 to 1200 give 26 points. 48 s and the switch times (240, 480 and 960
  // s) are multiples of every step tried, 16, 8, 4 and 2 s. ref[10] is at 480 s. The reference c1
  // is scaled by mag before comparing. The observed order for each pair of steps is log2 of the
  // error ratio and must lie within 0.15 of 2.
  const std::vector<double> tab_t = {4, 8, 16}, tab_r = {2000, 500, 0};
  const double p[5] = {150, 1.1, 0.07, 0.05, 0.1};
  std::vector<float> times;
  std::vector<double> seconds;
  for (int s = 0; s <= 1200; s += 48) {
    times.push_back(static_cast<float>(s));
    seconds.push_back(s);
  }
  const std::vector<double> ref = reference_c1(tab_t, tab_r, seconds, p);
  EXPECT_GT(ref[10], 15.0) << "levels should reach the Michaelis constant";
  std::vector<double> err;
  for (float step : {16.0f, 8.0f, 4.0f, 2.0f}) {
    std::vector<float> got =
        compute({4, 8, 16}, {2000, 500, 0}, times, step, {150, 1.1f, 0.07f, 0.05f, 0.1f});
    double worst = 0;
    for (size_t i = 0; i < times.size(); ++i)
      worst = std::max(worst, std::fabs(got[i] - static_cast<float>(p[4]) * ref[i]));
    err.push_back(worst);
    std::printf("step %4.1f s: largest error %.3g\n", step, worst);
  }
  for (size_t k = 1; k < err.size(); ++k) {
    const double order = std::log2(err[k - 1] / err[k]);
    // 32 >> k prints the coarser step of the pair compared, 16 for k = 1.
    EXPECT_NEAR(order, 2.0, 0.15) << "steps " << (32 >> k) << " errors " << err[k - 1] << " "
                                  << err[k];
  }
  // With the 2 s step, the largest error must also be small in absolute terms.
  EXPECT_LT(err.back(), 1e-3);
}

// ---------------------------------------------------------------- rate model: evaluation

TEST(RateModelEvaluation, OnePointReadsOnlyItsOwnRow) {
  // The rows array has exactly one entry: a look at a second row would be
  // caught by the address sanitizer.
  std::vector<float> p = {150, 1.1f, 0.07f, 0.05f, 0.1f};
  // Through the record, the start-up table (4, 8, 16 min), a step of 1 and 15 are used, so the
  // value must equal a direct compute with those inputs.
  std::vector<float> one = evaluate("fitmod_mmrate", p, {300});
  std::vector<float> direct = compute({4, 8, 16}, {2000, 500, 0}, {300}, 1.0f, p);
  EXPECT_EQ(one, direct);
  EXPECT_GT(one[0], 0.0f);
}

// Two calls with the same inputs give the same values, so no state carries over from one call to
// the next.
TEST(RateModelEvaluation, EveryCallStartsFromZero) {
  std::vector<float> p = {150, 1.1f, 0.07f, 0.05f, 0.1f};
  std::vector<float> times = {0, 60, 120, 600};
  std::vector<float> first = evaluate("fitmod_mmrate", p, times);
  EXPECT_EQ(evaluate("fitmod_mmrate", p, times), first);
  EXPECT_EQ(first, compute({4, 8, 16}, {2000, 500, 0}, times, 1.0f, p));
}

TEST(RateModelEvaluation, NonPositiveCountWritesNothing) {
  float params[5] = {150, 1, 0.07f, 0.05f, 0.1f};
  float out[2] = {5, 6};
  for (int n : {0, -1}) {
    // As with the expression model, no row is read and both output slots keep their values.
    record("fitmod_mmrate")->evaluate(params, n, nullptr, out);
    EXPECT_EQ(out[0], 5.0f);
    EXPECT_EQ(out[1], 6.0f);
  }
}

}  // namespace
