// The rate and expression models through the real fitting program: every
// fatal path with its exact message and status, values against the worked
// example and direct computation, and fits that recover known parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "krvex_output.h"
#include "test_util.h"

namespace {

// krvex with `args`, its environment extended by `env` ("NAME=VALUE").
kovatest::RunResult krvex(const std::vector<std::string> &args,
                          const std::vector<std::string> &env) {
  // The program path becomes argv[0], followed by the test's arguments. The environment entries
  // are added for this run only.
  std::vector<std::string> argv = {kKrvex};
  argv.insert(argv.end(), args.begin(), args.end());
  return kovatest::run(argv, "", "", env);
}

// Reads whitespace-separated numbers until the first token that is not one. Text after that is
// dropped silently, so callers check the count.
std::vector<double> numbers(const std::string &out) {
  std::vector<double> v;
  std::istringstream in(out);
  double x;
  while (in >> x) v.push_back(x);
  return v;
}

// ---------------------------------------------------------------- fatal paths

struct FatalCase {
  const char *name;
  const char *model;              // plug-in
  std::vector<std::string> env;   // "@rates" / "@onecol" become files
  std::vector<std::string> args;  // after -eval PLUGIN
  std::string err;                // the whole of standard error; "@dir" is the folder
  bool suffix = false;            // err need only end standard error
};

// Shows a failing case by its name in gtest's output.
void PrintTo(const FatalCase &c, std::ostream *os) { *os << c.name; }

class KrvexModelFatal : public ::testing::TestWithParam<FatalCase> {};

// Each case runs -eval with one plug-in, and it must exit 1 with nothing on standard output.
TEST_P(KrvexModelFatal, ExactMessageAndStatusOne) {
  const FatalCase &c = GetParam();
  kovatest::TempDir dir;
  // One row: a table time and a rate. onecol.1D holds two rows of a single column, for the
  // column-count refusal.
  kovatest::write_file(dir.file("rates.1D"), "1000 60\n");
  kovatest::write_file(dir.file("onecol.1D"), "1000\n2000\n");
  // Replaces only the first "@rates", "@onecol" and "@dir" in each string with the folder's files
  // or the folder itself. That is enough because no case uses a key twice.
  auto expand = [&](std::string s) {
    for (const char *name : {"rates", "onecol"}) {
      const std::string key = std::string("@") + name;
      const size_t at = s.find(key);
      if (at != std::string::npos) s.replace(at, key.size(), dir.file(std::string(name) + ".1D"));
    }
    const size_t at = s.find("@dir");
    if (at != std::string::npos) s.replace(at, 4, dir.path());
    return s;
  };
  // Standard error depends on the plug-in's fatal path alone, since -params and -times are the
  // same across most cases.
  std::vector<std::string> env, args = {"-eval", plugin(c.model)};
  for (const std::string &e : c.env) env.push_back(expand(e));
  for (const std::string &a : c.args) args.push_back(a);
  auto r = krvex(args, env);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "");
  const std::string want = expand(c.err);
  // Suffix cases compare only the end of standard error and require it to start with "** ". The
  // text before the compared part is not checked.
  if (c.suffix) {
    ASSERT_GE(r.err.size(), want.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - want.size()), want) << r.err;
    EXPECT_EQ(r.err.rfind("** ", 0), 0u) << r.err;
  } else {
    // Without suffix, the whole of standard error must match exactly, leading blank lines
    // included.
    EXPECT_EQ(r.err, want);
  }
}

// Five parameters, listed in the debug test below as v, vmax, k12, k21 and mag, at three times 10
// s apart.
const std::vector<std::string> kMM = {"-params", "150,1.1,0.07,0.05,0.1", "-times", "0,10,20"};
// The same parameters with times chosen by the case, for checks that depend on the point spacing.
std::vector<std::string> mm_times(const char *times) {
  return {"-params", "150,1.1,0.07,0.05,0.1", "-times", times};
}
// The second line that follows some rate-model refusals.
const char kRefuse[] = "   refusing to go on with life...\n";

// StepLongerThanSpacing uses times 0 and 2 against dt 3. PointTooFarForTheStep asks for 1e30 s,
// printed after rounding to single precision. ExpressionTooManyFreeLetters counts a, b, Z and c,
// with t as time, against an NPAR of 2. ExpressionTooFewFreeLetters has only a against the default
// of 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, KrvexModelFatal,
    ::testing::Values(
        FatalCase{"RateFileVariableUnset",
                  "fitmod_mmrate",
                  {"KOVA_MM_MODEL_DT=1"},
                  kMM,
                  "\n** Krvex: need env var KOVA_MM_MODEL_RATE_FILE\n"
                  "   (might also want KOVA_MM_MODEL_DT)\n"},
        FatalCase{"RateFileMissing",
                  "fitmod_mmrate",
                  {"KOVA_MM_MODEL_RATE_FILE=@dir/none.1D", "KOVA_MM_MODEL_DT=1"},
                  kMM,
                  "** failed to open rate file @dir/none.1D\n",
                  true},
        FatalCase{"RateFileOneColumn",
                  "fitmod_mmrate",
                  {"KOVA_MM_MODEL_RATE_FILE=@onecol", "KOVA_MM_MODEL_DT=1"},
                  kMM,
                  "** rate file @onecol has 1 column: need time and rate columns\n"},
        FatalCase{
            "StepLongerThanSpacing",
            "fitmod_mmrate",
            {"KOVA_MM_MODEL_RATE_FILE=@rates", "KOVA_MM_MODEL_DT=3"},
            mm_times("0,2"),
            std::string("** dt > TR (3.000000 > 2.000000), this is unacceptable\n") + kRefuse},
        FatalCase{"StepZero",
                  "fitmod_mmrate",
                  {"KOVA_MM_MODEL_RATE_FILE=@rates", "KOVA_MM_MODEL_DT=0"},
                  kMM,
                  "** bad KOVA_MM_MODEL_DT '0': need a positive step in seconds\n"},
        FatalCase{"StepNegative",
                  "fitmod_mmrate",
                  {"KOVA_MM_MODEL_RATE_FILE=@rates", "KOVA_MM_MODEL_DT=-0.5"},
                  kMM,
                  "** bad KOVA_MM_MODEL_DT '-0.5': need a positive step in seconds\n"},
        FatalCase{"StepNotANumber",
                  "fitmod_mmrate",
                  {"KOVA_MM_MODEL_RATE_FILE=@rates", "KOVA_MM_MODEL_DT=fast"},
                  kMM,
                  "** bad KOVA_MM_MODEL_DT 'fast': need a positive step in seconds\n"},
        FatalCase{"PointTooFarForTheStep",
                  "fitmod_mmrate",
                  {"KOVA_MM_MODEL_RATE_FILE=@rates", "KOVA_MM_MODEL_DT=0.001"},
                  mm_times("0,1,1e30"),
                  std::string("** time 1000000015047466219876688855040.000000 of point 2 is not "
                              "reachable in steps of dt = 0.001000 s\n") +
                      kRefuse},
        FatalCase{"ExpressionUnset",
                  "fitmod_formula",
                  {},
                  {"-params", "1,2", "-times", "0"},
                  "** FATAL ERROR: Can't find KOVA_KRVEX_EXPR2 in environment!\n"},
        FatalCase{"ExpressionUnparseable",
                  "fitmod_formula",
                  {"KOVA_KRVEX_EXPR2=a +* b*t"},
                  {"-params", "1,2", "-times", "0"},
                  "++ KOVA_KRVEX_EXPR2 expression = 'a +* b*t'\n"
                  "** FATAL ERROR: KOVA_KRVEX_EXPR2 contains un-parse-able expression! "
                  "(Unexpected operator \"*\" found at position 3)\n"},
        FatalCase{"ExpressionUnknownName",
                  "fitmod_formula",
                  {"KOVA_KRVEX_EXPR2=amp*t"},
                  {"-params", "1,2", "-times", "0"},
                  "++ KOVA_KRVEX_EXPR2 expression = 'amp*t'\n"
                  "** FATAL ERROR: KOVA_KRVEX_EXPR2 contains un-parse-able expression! "
                  "(Unexpected token \"amp\" found at position 0.)\n"},
        FatalCase{
            "ExpressionWithoutTime",
            "fitmod_formula",
            {"KOVA_KRVEX_EXPR2=a + b"},
            {"-params", "1,2", "-times", "0"},
            "++ KOVA_KRVEX_EXPR2 expression = 'a + b'\n"
            "** FATAL ERROR: KOVA_KRVEX_EXPR2 expression doesn't contain 't' (time) symbol!\n"},
        FatalCase{
            "ExpressionTooFewFreeLetters",
            "fitmod_formula",
            {"KOVA_KRVEX_EXPR2=a*t"},
            {"-params", "1,2", "-times", "0"},
            "++ KOVA_KRVEX_EXPR2 expression = 'a*t'\n"
            "** FATAL ERROR: KOVA_KRVEX_EXPR2 expression has 1 free variables: should be 2\n"},
        FatalCase{
            "ExpressionTooManyFreeLetters",
            "fitmod_formula",
            {"KOVA_KRVEX_EXPR2=a*t + b - Z^c", "KOVA_KRVEX_EXPR2_NPAR=2"},
            {"-params", "1,2", "-times", "0"},
            "++ KOVA_KRVEX_EXPR2 expression = 'a*t + b - Z^c'\n"
            "** FATAL ERROR: KOVA_KRVEX_EXPR2 expression has 4 free variables: should be 2\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- rate model values

struct RateRun {
  // Each RateRun owns one folder, and its rates.1D is rewritten on every run.
  kovatest::TempDir dir;
  // Rewrites the rate table, points the plug-in at it, then adds the caller's variables after the
  // file setting and evaluates the model at the given times.
  kovatest::RunResult run(const std::string &table, const std::vector<std::string> &env,
                          const std::string &params, const std::string &times) {
    kovatest::write_file(dir.file("rates.1D"), table);
    std::vector<std::string> e = {"KOVA_MM_MODEL_RATE_FILE=" + dir.file("rates.1D")};
    e.insert(e.end(), env.begin(), env.end());
    return krvex({"-eval", plugin("fitmod_mmrate"), "-params", params, "-times", times}, e);
  }
};

TEST(KrvexRateModel, WorkedExample) {
  RateRun rr;
  // vmax, k12 and k21 are 0, leaving v = 150, mag = 0.1 and one rate of 60.
  auto r = rr.run("1000 60\n", {"KOVA_MM_MODEL_DT=1"}, "150,0,0,0,0.1", "0,10,20");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<double> v = numbers(r.out);
  ASSERT_EQ(v.size(), 3u);
  // At t = 0 the output must be exactly 0.
  EXPECT_EQ(v[0], 0.0);
  // The value at 10 s is 0.0053333 and at 20 s 0.0106667, twice as much: with these parameters the
  // output grows in proportion to time.
  EXPECT_NEAR(v[1], 0.0053333, 5e-8);
  EXPECT_NEAR(v[2], 0.0106667, 5e-8);
}

TEST(KrvexRateModel, DefaultStepAndOnePoint) {
  RateRun rr;
  // No KOVA_MM_MODEL_DT is given, so the plug-in announces its default step on standard error.
  auto r = rr.run("1000 60\n", {}, "150,0,0,0,0.1", "10");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "Krvex: MM: using default dt of 0.100 s\n"
            "       (use env var KOVA_MM_MODEL_DT to override)\n");
  // The step is 0.1 in single precision, a little over 0.1: 100 steps pass
  // 10 s, and the 99 after the first carry the input.
  std::vector<double> v = numbers(r.out);
  ASSERT_EQ(v.size(), 1u);
  // 0.1f is the float step, slightly above 0.1, so 100 steps just pass 10 s. The expected value
  // counts 99 steps carrying the input: 0.1 * 99 * (0.8*60/150) * (0.1f/60).
  EXPECT_NEAR(v[0], 0.1 * 99 * (0.8 * 60 / 150) * (static_cast<double>(0.1f) / 60), 1e-9);
}

// A table time of 120 read as seconds is 2 minutes: the rate switches
// after 120 s; read as minutes it would switch after two hours.
TEST(KrvexRateModel, SecondsSwitch) {
  // Two rows: rate 0 until 120, then rate 60 up to 100000. The third table below gives the same
  // times in minutes: 120 s = 2 min and 100000 s / 60 = 1666.66667 min.
  const std::string table = "120 0\n100000 60\n";
  const std::string times = "0,60,120,130,300";
  RateRun rr;
  // KOVA_MM_MODEL_RATE_IN_SECS makes the table times seconds, and the plug-in says so on standard
  // error.
  auto secs = rr.run(table, {"KOVA_MM_MODEL_DT=1", "KOVA_MM_MODEL_RATE_IN_SECS=yes"},
                     "150,1.1,0.07,0.05,0.1", times);
  ASSERT_EQ(secs.status, 0) << secs.err;
  EXPECT_EQ(secs.err, "Krvex: rate times are taken in seconds\n");
  std::vector<double> s = numbers(secs.out);
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s[0], 0.0);
  EXPECT_EQ(s[1], 0.0);
  EXPECT_EQ(s[2], 0.0);  // the step ending at 121 s still ran with rate 0
  // After the switch the output becomes positive at 130 s and keeps growing to 300 s.
  EXPECT_GT(s[3], 0.0);
  EXPECT_GT(s[4], s[3]);

  // Read as minutes, the first row lasts 120 min = 7200 s, past the last time of 300 s, so every
  // value stays 0.
  auto mins = rr.run(table, {"KOVA_MM_MODEL_DT=1"}, "150,1.1,0.07,0.05,0.1", times);
  EXPECT_EQ(numbers(mins.out), std::vector<double>(5, 0.0));

  // The same table given in minutes matches the seconds run.
  auto same =
      rr.run("2 0\n1666.66667 60\n", {"KOVA_MM_MODEL_DT=1"}, "150,1.1,0.07,0.05,0.1", times);
  // Compared as exact doubles, so the minutes table must round to the same steps as the seconds
  // run.
  EXPECT_EQ(numbers(same.out), s);
}

// Debug level 3 prints the settings, the table, the starting parameters and the times, each in a
// fixed layout.
TEST(KrvexRateModel, DebugLevelThreePrintsSettingsParametersAndTimes) {
  RateRun rr;
  auto r = rr.run("1000 60\n", {"KOVA_MM_MODEL_DT=1", "KOVA_MM_MODEL_DEBUG=3"},
                  "150,1.1,0.07,0.05,0.1", "0,10.25,20");
  ASSERT_EQ(r.status, 0) << r.err;
  // The times are listed with one decimal, so 10.25 appears as 10.2.
  EXPECT_EQ(r.err,
            "+d Krvex: debug level set to 3\n"
            "          dt = 1.000000, rate file = " +
                rr.dir.file("rates.1D") +
                "\n"
                "    time        rate\n    --------    --------\n"
                "    1000.000000    60.000000\n"
                "+d init params (v, vmax, k12, k21, mag)\n"
                "             = (150.000000, 1.100000, 0.070000, 0.050000, 0.100000)\n"
                "+d computation times (3 events): \n"
                "  0.0  10.2  20.0\n");
}

// ---------------------------------------------------------------- expression model values

struct ExprCase {
  // The gtest instance name.
  const char *name;
  // nullptr leaves KOVA_KRVEX_EXPR2_NPAR unset, so the default count applies.
  const char *npar;  // KOVA_KRVEX_EXPR2_NPAR
  const char *expr;
  std::vector<double> params;
  // The reference value computed in C++ from the same parameters and time.
  std::function<double(const std::vector<double> &p, double t)> direct;
};

// Shows a case by its expression, not its name.
void PrintTo(const ExprCase &c, std::ostream *os) { *os << c.expr; }

class KrvexExpression : public ::testing::TestWithParam<ExprCase> {};

TEST_P(KrvexExpression, ValuesMatchDirectComputation) {
  const ExprCase &c = GetParam();
  std::string params, times;
  std::vector<double> tv;
  // std::to_string writes six decimals, so every parameter used here reaches the program exactly
  // as written.
  for (double p : c.params) params += (params.empty() ? "" : ",") + std::to_string(p);
  // 25 times from -2.0 to 7.6 in steps of 0.4, which cover negative, zero and positive t for abs,
  // sqrt and the piecewise case.
  for (int i = 0; i < 25; ++i) {
    // The reference times are rounded to float, as the program reads them in single precision, so
    // the reference and the program agree on the inputs.
    tv.push_back(static_cast<float>(0.4 * i - 2.0));
    times += (times.empty() ? "" : ",") + std::to_string(0.4 * i - 2.0);
  }
  std::vector<std::string> env = {std::string("KOVA_KRVEX_EXPR2=") + c.expr};
  if (c.npar) env.push_back(std::string("KOVA_KRVEX_EXPR2_NPAR=") + c.npar);
  auto r = krvex({"-eval", plugin("fitmod_formula"), "-params", params, "-times", times}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  // The only thing on standard error must be the echo of the expression.
  EXPECT_EQ(r.err, std::string("++ KOVA_KRVEX_EXPR2 expression = '") + c.expr + "'\n");
  std::vector<double> got = numbers(r.out);
  ASSERT_EQ(got.size(), tv.size());
  std::vector<double> p;
  // The parameters are rounded to float for the same reason as the times.
  for (double x : c.params) p.push_back(static_cast<float>(x));
  for (size_t i = 0; i < tv.size(); ++i) {
    // The reference is computed in double, then rounded to float like the program's output.
    const float want = static_cast<float>(c.direct(p, tv[i]));
    // The tolerance is 4e-7 relative for values above 1 in size and 4e-7 absolute below.
    EXPECT_NEAR(got[i], want, 4e-7 * std::max(1.0, std::fabs(static_cast<double>(want))))
        << "t = " << tv[i];
  }
}

// The letters become parameters in alphabetical order: in "b*exp(-t*d)", b is p[0] and d is p[1].
// Case does not matter, so A, B and c are p[0], p[1] and p[2], and T is time. NPAR sets how many
// letters are expected.
INSTANTIATE_TEST_SUITE_P(
    Expressions, KrvexExpression,
    ::testing::Values(ExprCase{"Linear",
                               nullptr,
                               "a + b*t",
                               {1, 2},
                               [](auto &p, double t) { return p[0] + p[1] * t; }},
                      ExprCase{"LettersBoundByAlphabeticalPosition",
                               nullptr,
                               "b*exp(-t*d)",
                               {0.7, 0.3},
                               [](auto &p, double t) { return p[0] * std::exp(-t * p[1]); }},
                      ExprCase{"UpperCaseLettersAndFunctions",
                               "3",
                               "A*EXP(-T/B) + c*Sin(t)^2",
                               {1.5, 0.8, 2.5},
                               [](auto &p, double t) {
                                 return p[0] * std::exp(-t / p[1]) +
                                        p[2] * std::pow(std::sin(t), 2);
                               }},
                      ExprCase{"PowersAndSeveralParameters",
                               "4",
                               "a*t^3 - b*abs(t)^c + sqrt(d + t^2)",
                               {0.5, 1.5, 0.5, 2},
                               [](auto &p, double t) {
                                 return p[0] * t * t * t - p[1] * std::pow(std::fabs(t), p[2]) +
                                        std::sqrt(p[3] + t * t);
                               }},
                      ExprCase{"OneParameter",
                               "1",
                               "log(1 + q*t^2)",
                               {0.9},
                               [](auto &p, double t) { return std::log(1 + p[0] * t * t); }},
                      ExprCase{"NineParameters",
                               "9",
                               "a+b*t+c*t^2+d*sin(e*t)+f*cos(g*t)+h*tanh(i*t)",
                               {1, 2, 3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9},
                               [](auto &p, double t) {
                                 return p[0] + p[1] * t + p[2] * t * t + p[3] * std::sin(p[4] * t) +
                                        p[5] * std::cos(p[6] * t) + p[7] * std::tanh(p[8] * t);
                               }},
                      ExprCase{
                          "Piecewise",
                          nullptr,
                          "t < a ? 0 : b*(t - a)",
                          {0.5, 3},
                          [](auto &p, double t) { return t < p[0] ? 0.0 : p[1] * (t - p[0]); }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(KrvexExpressionCount, RecordFollowsTheParameterCount) {
  // Each pair is a KOVA_KRVEX_EXPR2_NPAR value and the parameter count -info must report. 9 is
  // accepted and 3.9 gives 3, while empty, 0, 10 and -3 all give the default of 2.
  const std::pair<const char *, int> cases[] = {{"", 2},   {"0", 2},   {"10", 2},
                                                {"-3", 2}, {"3.9", 3}, {"9", 9}};
  for (const auto &c : cases) {
    // -info prints the plug-in's record, which needs no expression.
    auto r = krvex({"-info", plugin("fitmod_formula")},
                   {std::string("KOVA_KRVEX_EXPR2_NPAR=") + c.first});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string want =
        "label: Expr2\nkind: signal\nformula: the formula in KOVA_KRVEX_EXPR2 (parameters in "
        "alphabetical order)\nparam_count: " +
        std::to_string(c.second) + "\n";
    // Every parameter is named by its letter in order, from 'a', each with the bounds 0 and 1.
    for (int k = 0; k < c.second; ++k)
      want += "param[" + std::to_string(k) + "] " + std::string(1, static_cast<char>('a' + k)) +
              ": 0 1\n";
    EXPECT_EQ(r.out, want) << c.first;
  }
}

TEST(KrvexTrace, TraceOptionPrintsTheExpressionModelsEntryAndExit) {
  auto r = krvex({"-trace", "-eval", plugin("fitmod_formula"), "-params", "1,2", "-times", "0,1"},
                 {"KOVA_KRVEX_EXPR2=a+b*t"});
  ASSERT_EQ(r.status, 0) << r.err;
  // a = 1 and b = 2 at t = 0 and t = 1 give 1 and 3.
  EXPECT_EQ(r.out, "1\n3\n");
  // The entry step comes first, before the expression is read.
  const kovatest::Regex want(
      "\\+\\+fitmod_formula \\[2\\]: \\{ENTRY \\(file=fitmod_formula\\.cpp line=[0-9]+\\) from "
      "main \\{[0-9]+ ms\\}\n"
      "\\+\\+ KOVA_KRVEX_EXPR2 expression = 'a\\+b\\*t'\n"
      "--fitmod_formula \\[2\\]: EXIT\\} \\(file=fitmod_formula\\.cpp line=[0-9]+\\) to main "
      "\\{[0-9]+ ms\\}\n");
  // The pattern fixes the order of three lines: the entry line first, then the expression echo,
  // then the exit line. Source line numbers and millisecond counts may be any digits.
  EXPECT_TRUE(want.match(r.err)) << r.err;
  // Without the option nothing is printed but the expression.
  auto quiet = krvex({"-eval", plugin("fitmod_formula"), "-params", "1,2", "-times", "0,1"},
                     {"KOVA_KRVEX_EXPR2=a+b*t"});
  // The same run without -trace must print only the echo.
  EXPECT_EQ(quiet.err, "++ KOVA_KRVEX_EXPR2 expression = 'a+b*t'\n");
}

TEST(KrvexHelpGrammar, HelpDescribesTheExpressionGrammarAndTrace) {
  auto r = krvex({"-help"}, {});
  ASSERT_EQ(r.status, 0);
  // Each word must appear somewhere in the help text.
  for (const char *word :
       {"-trace", "KOVA_KRVEX_EXPR2", "operators", "functions", "atan2", "_pi", "either case"})
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
}

// ---------------------------------------------------------------- fits

// Synthetic series written by the model itself through krvex -eval, then
// fitted: the fit must find the parameters that made it.
TEST(KrvexFitEnvModels, RateModelRecoversKnownParameters) {
  kovatest::TempDir dir;
  // Four rows of time and rate, so the input varies over the run.
  kovatest::write_file(dir.file("rates.1D"), "2 0\n6 400\n10 100\n30 0\n");
  const std::vector<std::string> env = {"KOVA_MM_MODEL_RATE_FILE=" + dir.file("rates.1D"),
                                        "KOVA_MM_MODEL_DT=1"};
  std::string times;
  std::vector<double> tv;
  // Times 0 to 1500 s every 20 s: 76 points.
  for (int s = 0; s <= 1500; s += 20) {
    times += (times.empty() ? "" : ",") + std::to_string(s);
    tv.push_back(s);
  }
  // v and k21 held at their true values; vmax, k12 and mag fitted.
  auto gen = krvex(
      {"-eval", plugin("fitmod_mmrate"), "-params", "150,1.2,0.06,0.05,0.11", "-times", times},
      env);
  // The series is generated by the model itself, so an exact fit exists.
  ASSERT_EQ(gen.status, 0) << gen.err;
  std::vector<double> y = numbers(gen.out);
  ASSERT_EQ(y.size(), tv.size());
  std::string series;
  char buf[64];
  for (size_t i = 0; i < tv.size(); ++i) {
    // %.9g keeps enough digits for a float value to read back unchanged. The 5.0 added to each
    // value is the offset the constant noise plug-in must find.
    std::snprintf(buf, sizeof buf, "%g %.9g\n", tv[i], y[i] + 5.0);
    series += buf;
  }
  kovatest::write_file(dir.file("series.1D"), series);
  // -tcol 0 takes times from column 0 of the text file. Each -sbound gives a signal parameter
  // equal lower and upper bounds, which fixes it: parameter 0 (v) at 150 and parameter 3 (k21) at
  // 0.05.
  auto fit = krvex({"-fit", "-signal", plugin("fitmod_mmrate"), "-noise", plugin("fitmod_const"),
                    "-input", dir.file("series.1D"), "-tcol", "0", "-sbound", "0", "150", "150",
                    "-sbound", "3", "0.05", "0.05"},
                   env);
  ASSERT_EQ(fit.status, 0) << fit.err;
  // parse_fit turns the fit report into a map keyed by names such as "signal[1]" and "rss".
  auto got = parse_fit(fit.out);
  EXPECT_NEAR(got["signal[1]"], 1.2, 1e-3) << fit.out;
  EXPECT_NEAR(got["signal[2]"], 0.06, 1e-4) << fit.out;
  EXPECT_NEAR(got["signal[4]"], 0.11, 1e-4) << fit.out;
  // noise[0] is the constant offset added to the generated series.
  EXPECT_NEAR(got["noise[0]"], 5.0, 1e-4) << fit.out;
  // An exact model series leaves only rounding in the residual sum of squares.
  EXPECT_LT(got["rss"], 1e-8) << fit.out;
}

TEST(KrvexFitEnvModels, ExpressionModelRecoversKnownParameters) {
  kovatest::TempDir dir;
  std::string series;
  char buf[64];
  for (int i = 0; i < 60; ++i) {
    const double t = 0.25 * i;
    std::snprintf(buf, sizeof buf, "%.9g\n",
                  0.7 * std::exp(-0.3 * t) * std::cos(0.9 * t) + 2.0 + 0.1 * t);
    series += buf;
  }
  kovatest::write_file(dir.file("series.1D"), series);
  // -dt 0.25 supplies the times, since this file has one column. NPAR=3 matches the three letters
  // a, b and c.
  auto fit = krvex({"-fit", "-signal", plugin("fitmod_formula"), "-noise", plugin("fitmod_lin"),
                    "-input", dir.file("series.1D"), "-dt", "0.25"},
                   {"KOVA_KRVEX_EXPR2=a*exp(-b*t)*cos(c*t)", "KOVA_KRVEX_EXPR2_NPAR=3"});
  ASSERT_EQ(fit.status, 0) << fit.err;
  auto got = parse_fit(fit.out);
  // The signal parameters follow the letters' alphabetical order, and the noise pair is the line's
  // offset and slope.
  EXPECT_NEAR(got["signal[0]"], 0.7, 1e-4) << fit.out;
  EXPECT_NEAR(got["signal[1]"], 0.3, 1e-4) << fit.out;
  EXPECT_NEAR(got["signal[2]"], 0.9, 1e-4) << fit.out;
  EXPECT_NEAR(got["noise[0]"], 2.0, 1e-4) << fit.out;
  EXPECT_NEAR(got["noise[1]"], 0.1, 1e-4) << fit.out;
  EXPECT_LT(got["rss"], 1e-8) << fit.out;
}

}  // namespace
