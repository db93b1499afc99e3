// The fitting program end to end: the real program, the real plug-ins.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "krvex_output.h"
#include "test_util.h"

namespace {

// Runs krvex in the current folder with no temporary folder, unlike the two-argument overload from
// the header.
kovatest::RunResult krvex(std::vector<std::string> args) {
  args.insert(args.begin(), kKrvex);
  return kovatest::run(args);
}

// Write `n` samples of f(t) at t = i*dt, one per line.
template <typename F>
std::string series(int n, double dt, F f) {
  // "%.9g" keeps nine significant digits. Sample i is f(i*dt), so series(3, 0.5, f) writes f(0),
  // f(0.5) and f(1).
  std::string s;
  char buf[64];
  for (int i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%.9g\n", f(i * dt));
    s += buf;
  }
  return s;
}

// The linear model with 2,0.5 gives 2 + 0.5t at t = 0, 1, 2. With -nt 5 -dt 1 the times are 0 to
// 4. The last case gives twice the two -ort values, 3 and 4.
TEST(KrvexEval, PrintsTheModelValues) {
  auto r = krvex({"-eval", plugin("fitmod_lin"), "-params", "2,0.5", "-times", "0,1,2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "2\n2.5\n3\n");
  r = krvex({"-eval", plugin("fitmod_tri_ap"), "-params", "1,0", "-nt", "5", "-dt", "1"});
  EXPECT_EQ(r.out, "0\n0.5\n1\n0.5\n0\n");
  r = krvex(
      {"-eval", plugin("fitmod_lin_ort"), "-params", "0,0,2", "-times", "0,1", "-ort", "3,4"});
  EXPECT_EQ(r.out, "6\n8\n");
}

// The record prints each parameter's range and unit, and marks the exponential's rate as fixed at
// 1.
TEST(KrvexInfo, ShowsTheRecord) {
  auto r = krvex({"-info", plugin("fitmod_expo")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "label: Exp\nkind: signal\nformula: a*e^(b*t)\nparam_count: 2\n"
            "param[0] a: -500 500 [data]\nparam[1] b: 1 1 [1/s] fixed\n");
}

TEST(KrvexHelp, PrintsUsage) {
  auto r = krvex({"-help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Usage: krvex"), std::string::npos);
  // One search for both modes: each of its options is described once.
  for (const char *option : {"-starts N", "-samples N"}) {
    // Searching again from just past the first hit finds a second listing of the same option if
    // there is one.
    const size_t first = r.out.find(option);
    EXPECT_NE(first, std::string::npos) << option;
    EXPECT_EQ(r.out.find(option, first + 1), std::string::npos) << option << " listed twice";
  }
}

// `want` is keyed by the names parse_fit produces, such as "signal[1]", and `tol` is relative.
struct FitCase {
  const char *name;
  const char *signal, *noise;
  std::string data;
  std::vector<std::string> extra;
  std::map<std::string, double> want;
  double tol;
};

// Lets the test runner show a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const FitCase &c, std::ostream *os) { *os << c.name; }

class KrvexFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(KrvexFit, RecoversKnownParameters) {
  const FitCase &c = GetParam();
  kovatest::TempDir dir;
  const std::string input = dir.file("series.1D");
  kovatest::write_file(input, c.data);
  std::vector<std::string> args = {"-fit",   "-signal", plugin(c.signal), "-noise", plugin(c.noise),
                                   "-input", input};
  args.insert(args.end(), c.extra.begin(), c.extra.end());
  auto r = krvex(args);
  ASSERT_EQ(r.status, 0) << r.err;
  auto got = parse_fit(r.out);
  for (const auto &kv : c.want) {
    ASSERT_TRUE(got.count(kv.first)) << kv.first << " missing in\n" << r.out;
    // The allowed error is tol times the larger of 1 and |want|. With tol 1e-4 that is 3e-3 for
    // -30 and 1e-4 for 0.3.
    EXPECT_NEAR(got[kv.first], kv.second, c.tol * std::max(1.0, std::fabs(kv.second)))
        << kv.first << "\n"
        << r.out;
  }
  // The synthetic data have no noise, so a correct fit leaves almost no residual.
  ASSERT_TRUE(got.count("rss"));
  EXPECT_LT(got["rss"], 1e-6) << r.out;
}

const double kPi = 3.14159265358979323846;

// Each -dt equals the step used to build its series, so the program's times match the sampled
// ones. The exponential's rate is fixed at 1, which matches e^t in the first case, and -sbound 1
// -2 2 widens that range so -0.7 can be reached in the last. The sine phase is expected in degrees
// (-30).
INSTANTIATE_TEST_SUITE_P(
    Synthetic, KrvexFit,
    ::testing::Values(
        FitCase{"ExpOnLinear",
                "fitmod_expo",
                "fitmod_lin",
                series(40, 0.1, [](double t) { return 2.5 * std::exp(t) + 1.0 + 0.3 * t; }),
                {"-dt", "0.1"},
                {{"signal[0]", 2.5}, {"signal[1]", 1.0}, {"noise[0]", 1.0}, {"noise[1]", 0.3}},
                1e-4},
        FitCase{"SineOnConstant",
                "fitmod_sine_ap",
                "fitmod_const",
                series(64, 0.5,
                       [](double t) { return 3 * std::sin(t * kPi / 4 - 30 * kPi / 180) + 7; }),
                {"-dt", "0.5"},
                {{"signal[0]", 3.0}, {"signal[1]", -30.0}, {"noise[0]", 7.0}},
                1e-4},
        FitCase{"GammaVarOnConstantWithTimeColumn",
                "fitmod_gamvar",
                "fitmod_const",
                [] {
                  // Times run from 40 to 40 + 59*1.5 = 128.5 in the first column. The value is 5
                  // until t passes 55, after which a gamma-shaped bump is added.
                  std::string s;
                  char buf[80];
                  for (int i = 0; i < 60; ++i) {
                    double t = 40 + i * 1.5, v = 5.0;
                    if (t > 55) v += 30 * std::pow(t - 55, 0.8) * std::exp(-(t - 55) / 12);
                    std::snprintf(buf, sizeof buf, "%.9g, %.9g\n", t, v);
                    s += buf;
                  }
                  return s;
                }(),
                {"-tcol", "0", "-starts", "40"},
                {{"signal[0]", 55},
                 {"signal[1]", 30},
                 {"signal[2]", 0.8},
                 {"signal[3]", 12},
                 {"noise[0]", 5}},
                2e-3},
        FitCase{"WidenedBoundsLetExpRateVary",
                "fitmod_expo",
                "fitmod_nil",
                series(30, 0.1, [](double t) { return -4 * std::exp(-0.7 * t); }),
                {"-dt", "0.1", "-sbound", "1", "-2", "2"},
                {{"signal[0]", -4}, {"signal[1]", -0.7}},
                1e-4}),
    [](const auto &info) { return std::string(info.param.name); });

struct ErrorCase {
  const char *name;
  std::vector<std::string> args;
  std::string input;    // written to series.1D when non-empty
  const char *message;  // expected on standard error
};

void PrintTo(const ErrorCase &c, std::ostream *os) { *os << c.name; }

class KrvexErrors : public ::testing::TestWithParam<ErrorCase> {};

// Arguments starting with '@' are placeholders, replaced by files created in the temporary folder
// before the run.
TEST_P(KrvexErrors, FailWithMessageAndStatusOne) {
  const ErrorCase &c = GetParam();
  kovatest::TempDir dir;
  std::vector<std::string> args;
  for (std::string a : c.args) {
    if (a == "@series") a = dir.file("series.1D");
    if (a == "@junk") {
      a = dir.file("junk.so");
      kovatest::write_file(a, "not an object file");
    }
    if (a == "@truncated") {
      // A real plug-in cut short: its later segments lie past the end.
      a = dir.file("truncated.so");
      // Keeps only the first 3000 bytes of a built plug-in.
      kovatest::write_file(a, kovatest::read_file(plugin("fitmod_lin")).substr(0, 3000));
    }
    if (a == "@fifo") {
      a = dir.file("fifo.so");
      ASSERT_EQ(mkfifo(a.c_str(), 0600), 0);
    }
    if (a == "@dir") a = dir.path();
    if (a.rfind("@plugin:", 0) == 0) a = plugin(a.substr(8));
    args.push_back(a);
  }
  // An empty input means no series file exists at all, which cases such as FolderAsInput depend
  // on.
  if (!c.input.empty()) kovatest::write_file(dir.file("series.1D"), c.input);
  auto r = krvex(args);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  // Every error message must begin with "** ".
  EXPECT_EQ(r.err.rfind("** ", 0), 0u) << r.err;
}

// Five one-column points, and the same values as a second column after a time column.
const std::string kGood = "1\n2\n3\n4\n5\n";
const std::string kTimed = "0 1\n1 2\n2 3\n3 4\n4 5\n";

// -fit of the exponential signal on the linear baseline (three free
// parameters) to series.1D, with `extra` options.
std::vector<std::string> fit_args(std::vector<std::string> extra) {
  std::vector<std::string> a = {
      "-fit",   "-signal", "@plugin:fitmod_expo", "-noise", "@plugin:fitmod_lin",
      "-input", "@series"};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

// The -dt range runs from the smallest normal float to the largest float. With -dt 1e38, point 3
// is 3e38, which is still under 3.40282e38, but point 4 is 4e38, so point 4 is the one reported.
// With -dt 1e37 every time fits in single precision, but e^t with the fixed rate 1 overflows. "1 2
// 3 4 5\r" is a single row of five columns, so it holds one point.
INSTANTIATE_TEST_SUITE_P(
    Cases, KrvexErrors,
    ::testing::Values(
        ErrorCase{"NoArguments", {}, "", "no options given (try krvex -help)"},
        ErrorCase{"UnknownOption", {"-frobnicate"}, "", "unknown option"},
        ErrorCase{"MissingPlugin", {"-info", "/nonexistent/x.so"}, "", "cannot load plug-in"},
        ErrorCase{"NotAnObject", {"-info", "@junk"}, "", "cannot load plug-in"},
        ErrorCase{"NoEntryPoint",
                  {"-info", "/lib/x86_64-linux-gnu/libm.so.6"},
                  "",
                  "no initialize_model"},
        ErrorCase{"WrongParamCount",
                  {"-eval", "@plugin:fitmod_lin", "-params", "1", "-times", "0"},
                  "",
                  "takes 2 parameters"},
        ErrorCase{"BadNumber",
                  {"-eval", "@plugin:fitmod_const", "-params", "x", "-times", "0"},
                  "",
                  "bad number"},
        ErrorCase{"MissingValue", {"-eval"}, "", "needs a value"},
        ErrorCase{"SignalAsNoise",
                  {"-fit", "-signal", "@plugin:fitmod_expo", "-noise", "@plugin:fitmod_expo",
                   "-input", "@series"},
                  kGood,
                  "is a signal model"},
        ErrorCase{"MalformedSeries",
                  {"-fit", "-signal", "@plugin:fitmod_expo", "-noise", "@plugin:fitmod_const",
                   "-input", "@series"},
                  "1\n2 x\n",
                  "not a number"},
        ErrorCase{"RaggedSeries",
                  {"-fit", "-signal", "@plugin:fitmod_expo", "-noise", "@plugin:fitmod_const",
                   "-input", "@series"},
                  "1 2\n3\n",
                  "numbers where earlier rows"},
        ErrorCase{"MissingSeries",
                  {"-fit", "-signal", "@plugin:fitmod_expo", "-noise", "@plugin:fitmod_const",
                   "-input", "/nonexistent.1D"},
                  "",
                  "cannot read the time series"},
        ErrorCase{"InvertedBounds",
                  {"-fit", "-signal", "@plugin:fitmod_expo", "-noise", "@plugin:fitmod_const",
                   "-input", "@series", "-sbound", "0", "5", "1"},
                  kGood,
                  "lower bound above upper"},
        ErrorCase{"BoundOfMissingParameter",
                  {"-fit", "-signal", "@plugin:fitmod_expo", "-noise", "@plugin:fitmod_const",
                   "-input", "@series", "-nbound", "3", "0", "1"},
                  kGood,
                  "does not exist"},
        ErrorCase{"BadColumn",
                  {"-fit", "-signal", "@plugin:fitmod_expo", "-noise", "@plugin:fitmod_const",
                   "-input", "@series", "-tcol", "2"},
                  kGood,
                  "column(s)"},
        ErrorCase{"NonPositiveStep",
                  {"-fit", "-signal", "@plugin:fitmod_expo", "-noise", "@plugin:fitmod_const",
                   "-input", "@series", "-dt", "0"},
                  kGood,
                  "option -dt: 0 is out of range (1.17549e-38 to 3.40282e+38: a time step is "
                  "positive and normal in single precision)"},
        // Broken plug-in files are refused before they are loaded.
        ErrorCase{"TruncatedPlugin", {"-info", "@truncated"}, "", "bad plug-in: segment"},
        ErrorCase{"DataEntryPoint",
                  {"-info", KRVEX_DATA_ENTRY_SO},
                  "",
                  "bad plug-in: initialize_model is not code"},
        ErrorCase{"FifoPlugin", {"-info", "@fifo"}, "", "not a regular file"},
        ErrorCase{"FolderPlugin", {"-info", "@dir"}, "", "is a folder"},
        // No finite times, bounds or fit.
        ErrorCase{"NanTime", fit_args({"-tcol", "0"}), "0 1\n1 2\nnan 3\n3 4\n4 5\n",
                  "time column of"},
        ErrorCase{"InfTime", fit_args({"-tcol", "0"}), "0 1\n1 2\n-inf 3\n3 4\n4 5\n",
                  "holds a non-finite value at point 2"},
        ErrorCase{"NanRegressor", fit_args({"-dcol", "1", "-ortcol", "0"}),
                  "nan 1\n1 2\n2 3\n3 4\n4 5\n", "regressor column of"},
        ErrorCase{"StepLeavesSingle", fit_args({"-dt", "1e38"}), kGood,
                  "-dt puts time point 4 out of single-precision range"},
        ErrorCase{"StepBeyondSingle", fit_args({"-dt", "1e39"}), kGood,
                  "option -dt: 1e39 is out of range (1.17549e-38 to 3.40282e+38"},
        ErrorCase{"HugeBounds", fit_args({"-sbound", "0", "-1e308", "1e308"}), kGood,
                  "option -sbound: -1e308 is out of range (single precision)"},
        ErrorCase{"NoFiniteFit", fit_args({"-dt", "1e37"}), kGood,
                  "fit failed: the models give no finite fit"},
        ErrorCase{"DataBeyondSingle", fit_args({}), "1\n1e39\n3\n4\n5\n",
                  "out of single-precision range"},
        // Fewer points than free parameters.
        ErrorCase{"OnePoint", fit_args({}), "7\n",
                  "has 1 point(s), fewer than the 3 free parameters"},
        ErrorCase{"OneLoneCrLine", fit_args({}), "1 2 3 4 5\r", "fewer than the 3 free parameters"},
        ErrorCase{"OneWideRow", fit_args({}),
                  [] {
                    // One row of 100000 columns: many numbers, but still one point.
                    std::string row;
                    for (int i = 0; i < 100000; ++i) row += "1 ";
                    return row + "\n";
                  }(),
                  "fewer than the 3 free parameters"},
        // Numbers the models would only see as infinities.
        ErrorCase{"ParamsBeyondSingle",
                  {"-eval", "@plugin:fitmod_lin", "-params", "1e308,0.5", "-times", "0"},
                  "",
                  "option -params: 1e308 is out of range (single precision)"},
        ErrorCase{"TimesBeyondSingle",
                  {"-eval", "@plugin:fitmod_lin", "-params", "1,0.5", "-times", "0,1e308"},
                  "",
                  "option -times: 1e308 is out of range (single precision)"},
        ErrorCase{"EvalStepLeavesSingle",
                  {"-eval", "@plugin:fitmod_lin", "-params", "1,0.5", "-nt", "5", "-dt", "1e38"},
                  "",
                  "out of single-precision range"},
        ErrorCase{"NegativeDataColumn", fit_args({"-dcol", "-1"}), kTimed,
                  "option -dcol: -1 is out of range (columns count from 0)"},
        ErrorCase{"NegativeTimeColumn", fit_args({"-tcol", "-2"}), kTimed,
                  "option -tcol: -2 is out of range (columns count from 0)"},
        ErrorCase{"NegativeRegressorColumn", fit_args({"-ortcol", "-1"}), kTimed,
                  "option -ortcol: -1 is out of range (columns count from 0)"},
        ErrorCase{"FolderAsInput",
                  {"-fit", "-signal", "@plugin:fitmod_expo", "-noise", "@plugin:fitmod_const",
                   "-input", "@dir"},
                  "",
                  "is a folder"}),
    [](const auto &info) { return std::string(info.param.name); });

// Each of the four line ends, including the pair "\n\r", must give exactly 5 points. The values 1
// to 5 fit 1 + 1*t, which means times 0 to 4.
TEST(KrvexSeries, AcceptsEveryLineEnd) {
  for (const char *end : {"\n", "\r\n", "\r", "\n\r"}) {
    kovatest::TempDir dir;
    const std::string input = dir.file("series.1D");
    std::string text;
    for (int v : {1, 2, 3, 4, 5}) text += std::to_string(v) + end;
    kovatest::write_file(input, text);
    auto r = krvex({"-fit", "-signal", plugin("fitmod_void"), "-noise", plugin("fitmod_lin"),
                    "-input", input});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("points: 5\n"), std::string::npos) << r.out;
    auto got = parse_fit(r.out);
    EXPECT_NEAR(got["noise[0]"], 1.0, 1e-4) << r.out;
    EXPECT_NEAR(got["noise[1]"], 1.0, 1e-4) << r.out;
  }
}

// Two points for the linear model's two free parameters: 3 and 3.5 at t = 0 and 1 give 3 + 0.5t.
TEST(KrvexFitPoints, AsManyPointsAsFreeParametersIsFitted) {
  kovatest::TempDir dir;
  const std::string input = dir.file("series.1D");
  kovatest::write_file(input, "3\n3.5\n");
  auto r = krvex(
      {"-fit", "-signal", plugin("fitmod_void"), "-noise", plugin("fitmod_lin"), "-input", input});
  ASSERT_EQ(r.status, 0) << r.err;
  auto got = parse_fit(r.out);
  EXPECT_NEAR(got["noise[0]"], 3.0, 1e-4) << r.out;
  EXPECT_NEAR(got["noise[1]"], 0.5, 1e-4) << r.out;
}

// Unprintable bytes appear as \xNN, and a backslash itself appears as \x5c, so the escaped text
// reads unambiguously. Every byte on standard error must be printable or a newline. The 500 BEL
// bytes would take 2000 bytes escaped, yet the message stays under 400.
TEST(KrvexMessages, GarbageIsShownEscaped) {
  auto r = krvex({"-\x01\xff\x1b[2Jx\\"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("unknown option '-\\x01\\xff\\x1b[2Jx\\x5c'"), std::string::npos) << r.err;
  for (char c : r.err) {
    const unsigned char u = static_cast<unsigned char>(c);
    EXPECT_TRUE(c == '\n' || (u >= 0x20 && u < 0x7f)) << static_cast<int>(u);
  }
  r = krvex({"-eval", plugin("fitmod_const"), "-params", std::string(500, '\x07'), "-times", "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("bad number '\\x07"), std::string::npos) << r.err;
  EXPECT_LT(r.err.size(), 400u) << "a long token is cut short";
}

TEST(KrvexMessages, HelpToAFullDeviceSaysWhy) {
  // The shell sends standard output to /dev/full, with $0 set to the krvex path, so writing the
  // help text must fail.
  auto r = kovatest::run({"/bin/sh", "-c", "exec \"$0\" -help >/dev/full", kKrvex});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("** krvex: write error: ", 0), 0u) << r.err;
}

}  // namespace
