// The expression parser against values computed directly, over whole
// vectors; refused texts; letters in either case; no thread started.
#include "kova_parser.h"
#include "vector_maths.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <muParser.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

// Defined in parser_c_check.c, which is built as C, so the parser header is also checked as C.
extern "C" int parser_c_header_ok(void);

namespace {

constexpr int kLetters = PARSER_NUM_LETTERS;
using Letters = std::vector<std::vector<double>>;       // [letter][point]
using Direct = std::function<double(const double *v)>;  // v[letter] at one point

// Maps a letter to its index: 'a' gives 0 and 't' gives 19.
int idx(char c) { return c - 'a'; }

// n points; every letter's vector holds values in [0.5, 2.5), t in [0, 10).
Letters random_letters(int n, unsigned seed) {
  // A fixed seed gives the same values on every run. Letters other than t lie in [0.5, 2.5), while
  // t is 4u - 2, which for u in that range lies in [0, 8).
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.5, 2.5);
  Letters v(kLetters, std::vector<double>(n));
  for (int k = 0; k < kLetters; ++k)
    for (int i = 0; i < n; ++i) v[k][i] = (k == idx('t')) ? 4.0 * u(rng) - 2.0 : u(rng);
  return v;
}

// Pointers into v's vectors, in letter order. They stay valid while v lives and is not resized.
std::vector<double *> pointers(Letters &v) {
  std::vector<double *> p;
  for (auto &vec : v) p.push_back(vec.data());
  return p;
}

struct ExprCase {
  const char *name;
  const char *text;
  // Computes the expected value at one point from v[letter].
  Direct direct;
};

void PrintTo(const ExprCase &c, std::ostream *os) { *os << c.text; }

class ParserValues : public ::testing::TestWithParam<ExprCase> {};

TEST_P(ParserValues, WholeVectorMatchesDirectValues) {
  const ExprCase &c = GetParam();
  PARSER_code *code = PARSER_generate_code(c.text);
  ASSERT_NE(code, nullptr) << c.text;
  const int n = 1000;
  Letters v = random_letters(n, 7);
  std::vector<double *> p = pointers(v);
  // One element past n holds a marker, so a write beyond the count shows up.
  std::vector<double> out(n + 1, -12345.0);
  ASSERT_EQ(PARSER_evaluate_vector(code, p.data(), n, out.data()), 0);
  double at[kLetters];
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < kLetters; ++k) at[k] = v[k][i];
    const double want = c.direct(at);
    // Allows a relative error of 1e-12, with values smaller than 1 held to 1e-12 absolute.
    EXPECT_NEAR(out[i], want, 1e-12 * std::max(1.0, std::fabs(want))) << c.text << " at " << i;
  }
  EXPECT_EQ(out[n], -12345.0) << "wrote past n";
  PARSER_free_code(code);
}

// L reads one letter from the lambda's argument v.
#define L(c) v[idx(c)]
// Letters and function names are taken in either case. ^ groups from the right, so a^b^c is
// a^(b^c), and binds tighter than unary minus, so -a^2 is -(a^2). _pi, _PI and _e are constants.
INSTANTIATE_TEST_SUITE_P(
    Grammar, ParserValues,
    ::testing::Values(
        ExprCase{"Linear", "a + b*t", [](const double *v) { return L('a') + L('b') * L('t'); }},
        ExprCase{"UpperCase", "A + B*T", [](const double *v) { return L('a') + L('b') * L('t'); }},
        ExprCase{"MixedCaseFunctions", "EXP(-T/b)*Sin(2*_PI*t)",
                 [](const double *v) {
                   return std::exp(-L('t') / L('b')) * std::sin(2 * M_PI * L('t'));
                 }},
        ExprCase{"PowerRightToLeft", "a^b^c",
                 [](const double *v) { return std::pow(L('a'), std::pow(L('b'), L('c'))); }},
        ExprCase{"UnaryMinusAfterPower", "-a^2 + t",
                 [](const double *v) { return -(L('a') * L('a')) + L('t'); }},
        ExprCase{"FractionalPower", "a*t^2 + b*abs(t)^0.5 - c",
                 [](const double *v) {
                   return L('a') * L('t') * L('t') + L('b') * std::pow(std::fabs(L('t')), 0.5) -
                          L('c');
                 }},
        ExprCase{"DecayingWave", "a*exp(-t/b)*cos(c*t + d)",
                 [](const double *v) {
                   return L('a') * std::exp(-L('t') / L('b')) * std::cos(L('c') * L('t') + L('d'));
                 }},
        ExprCase{"Logs", "ln(a) + log(b) + log10(c) + log2(d)",
                 [](const double *v) {
                   return std::log(L('a')) + std::log(L('b')) + std::log10(L('c')) +
                          std::log2(L('d'));
                 }},
        ExprCase{"MoreFunctions", "sqrt(a) + tanh(t) + atan2(t, b) + sign(t) + rint(3*t)",
                 [](const double *v) {
                   double s = L('t') > 0 ? 1 : (L('t') < 0 ? -1 : 0);
                   return std::sqrt(L('a')) + std::tanh(L('t')) + std::atan2(L('t'), L('b')) + s +
                          std::rint(3 * L('t'));
                 }},
        ExprCase{"Variadic", "min(a, b, t) + max(a, t) + sum(a, b, c) + avg(a, b)",
                 [](const double *v) {
                   return std::min({L('a'), L('b'), L('t')}) + std::max(L('a'), L('t')) +
                          (L('a') + L('b') + L('c')) + (L('a') + L('b')) / 2;
                 }},
        ExprCase{"TernaryAndComparison", "t > 0 ? a*t : (t <= -1 || b < 1) * c",
                 [](const double *v) {
                   return L('t') > 0 ? L('a') * L('t')
                                     : double(L('t') <= -1 || L('b') < 1) * L('c');
                 }},
        ExprCase{"AllNineParameters", "a+b*t+c*t^2+d*e+f/g+h*i",
                 [](const double *v) {
                   return L('a') + L('b') * L('t') + L('c') * L('t') * L('t') + L('d') * L('e') +
                          L('f') / L('g') + L('h') * L('i');
                 }},
        ExprCase{"Constants", "3*_e + 1e-3 + _pi",
                 [](const double *) { return 3 * M_E + 1e-3 + M_PI; }}),
    [](const auto &info) { return std::string(info.param.name); });
#undef L

TEST(Parser, RefusesTextsThatAreNotOneExpressionOfLetters) {
  EXPECT_EQ(PARSER_generate_code(nullptr), nullptr);
  // Refused texts include unbalanced brackets, two operators in a row, unknown functions such as
  // foo and pow, and names longer than one letter. Also refused are two terms side by side,
  // assignments, comma lists, a trailing operator, % and a malformed number.
  for (const char *bad : {"", "(a + t", "a +* t", "foo(t)", "ab*t", "a t", "t = 3", "a = t", "a, t",
                          "pow(t, 2)", "t +", "5 % t", "1..2"})
    EXPECT_EQ(PARSER_generate_code(bad), nullptr) << bad;
}

TEST(Parser, HasSymbolInEitherCaseForOneLetterOnly) {
  PARSER_code *code = PARSER_generate_code("A*exp(-t/b) + Sin(Z)");
  ASSERT_NE(code, nullptr);
  // Each letter used in the expression is found in upper and lower case.
  for (const char *s : {"A", "a", "B", "b", "T", "t", "Z", "z"})
    EXPECT_EQ(PARSER_has_symbol(s, code), 1) << s;
  // "e" occurs only inside "exp", "s" only inside "sin".
  for (const char *s : {"C", "E", "S", "X", "AB", "", "1", "_"})
    EXPECT_EQ(PARSER_has_symbol(s, code), 0) << s;
  // A null symbol or null code gives 0.
  EXPECT_EQ(PARSER_has_symbol(nullptr, code), 0);
  EXPECT_EQ(PARSER_has_symbol("A", nullptr), 0);
  PARSER_free_code(code);
}

TEST(Parser, BadArgumentsAndEmptyCountsWriteNothing) {
  PARSER_code *code = PARSER_generate_code("a + t");
  ASSERT_NE(code, nullptr);
  Letters v = random_letters(4, 1);
  std::vector<double *> p = pointers(v);
  double out[4] = {7, 7, 7, 7};
  // A zero or negative count succeeds and writes nothing.
  EXPECT_EQ(PARSER_evaluate_vector(code, p.data(), 0, out), 0);
  EXPECT_EQ(PARSER_evaluate_vector(code, p.data(), -3, out), 0);
  // A null code, letter table or output pointer gives -1.
  EXPECT_EQ(PARSER_evaluate_vector(nullptr, p.data(), 4, out), -1);
  EXPECT_EQ(PARSER_evaluate_vector(code, nullptr, 4, out), -1);
  EXPECT_EQ(PARSER_evaluate_vector(code, p.data(), 4, nullptr), -1);
  p[idx('t')] = nullptr;  // a used letter without a vector
  EXPECT_EQ(PARSER_evaluate_vector(code, p.data(), 4, out), -1);
  // None of the failing or empty calls touched the output.
  for (double x : out) EXPECT_EQ(x, 7.0);
  // Letters the expression does not use may have no vector.
  std::vector<double *> only(kLetters, nullptr);
  only[idx('a')] = v[idx('a')].data();
  only[idx('t')] = v[idx('t')].data();
  EXPECT_EQ(PARSER_evaluate_vector(code, only.data(), 4, out), 0);
  EXPECT_DOUBLE_EQ(out[3], v[idx('a')][3] + v[idx('t')][3]);
  PARSER_free_code(code);
  PARSER_free_code(nullptr);
}

// The caller may hand other vectors on a later call (a longer series): the
// values must come from the vectors of that call, not the first ones.
TEST(Parser, FollowsTheVectorsOfEachCall) {
  // "a*t" is compiled once and then fed vectors of 3, 50, 2 and 50 points, each set in fresh
  // storage. Values taken from an earlier call's vectors or length would show up in the results.
  PARSER_code *code = PARSER_generate_code("a*t");
  ASSERT_NE(code, nullptr);
  for (int n : {3, 50, 2, 50}) {
    Letters v = random_letters(n, static_cast<unsigned>(n) * 31u);
    std::vector<double *> p = pointers(v);
    std::vector<double> out(n);
    ASSERT_EQ(PARSER_evaluate_vector(code, p.data(), n, out.data()), 0);
    for (int i = 0; i < n; ++i) EXPECT_DOUBLE_EQ(out[i], v[idx('a')][i] * v[idx('t')][i]) << n;
    // Same vectors, new contents.
    for (int i = 0; i < n; ++i) v[idx('a')][i] += 1.0;
    // The same addresses with changed contents must give the new products, so results reflect the
    // contents at each call.
    ASSERT_EQ(PARSER_evaluate_vector(code, p.data(), n, out.data()), 0);
    for (int i = 0; i < n; ++i) EXPECT_DOUBLE_EQ(out[i], v[idx('a')][i] * v[idx('t')][i]) << n;
  }
  PARSER_free_code(code);
}

// Counts this process's threads as the entries of /proc/self/task other than "." and "..". It
// returns -1 where that folder cannot be opened, and then both counts below are -1 and still
// agree.
int thread_count() {
  int n = 0;
  DIR *d = opendir("/proc/self/task");
  if (d == nullptr) return -1;
  while (struct dirent *e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

TEST(Parser, EvaluatesInTheCallingThreadAndKeepsTheOpenMPSetting) {
  // The OpenMP setting is changed first so the test can see that evaluation leaves it as it was.
  omp_set_num_threads(3);
  const int before = thread_count();
  PARSER_code *code = PARSER_generate_code("sin(a*t) + b");
  ASSERT_NE(code, nullptr);
  // 200000 points is enough work that threads started for it would show in the count after the
  // call.
  const int n = 200000;
  Letters v = random_letters(n, 3);
  std::vector<double *> p = pointers(v);
  std::vector<double> out(n);
  ASSERT_EQ(PARSER_evaluate_vector(code, p.data(), n, out.data()), 0);
  EXPECT_EQ(thread_count(), before);
  EXPECT_EQ(omp_get_max_threads(), 3);
  PARSER_free_code(code);
}

TEST(Parser, HelpTextNamesTheGrammar) {
  // The help text must name functions, constants, operators and the either-case rule.
  const std::string help = PARSER_help_text();
  for (const char *word : {"sin", "exp", "log10", "atan2", "_pi", "^", "?:", "either case"})
    EXPECT_NE(help.find(word), std::string::npos) << word;
}

TEST(Parser, HeaderCompilesAsC) { EXPECT_EQ(parser_c_header_ok(), 1); }

// ---------------------------------------------------------------- against the library's own evaluation

// Distance in representable doubles (0 for equal values or two NaNs).
double ulp_distance(double a, double b) {
  // Two NaNs count as equal, and a NaN against a number counts as infinitely far apart.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) ? 0 : INFINITY;
  if (a == b) return 0;
  // Maps a double's bits to an integer that grows with the value. A non-negative double keeps its
  // bit pattern, and a negative one, whose pattern is a negative int64, becomes INT64_MIN minus
  // that pattern. So -0.0 maps to 0 like +0.0, more negative values map lower, and 1.0 and the
  // next double above it are 1 apart.
  auto key = [](double x) {
    int64_t i;
    std::memcpy(&i, &x, sizeof i);
    return i < 0 ? INT64_MIN - i : i;
  };
  return std::fabs(static_cast<double>(key(a) - key(b)));
}

// The expression evaluated point by point by muParser itself, with its
// default functions and the C library's scalar maths: the scalar oracle.
std::vector<double> library_values(const char *text, Letters &v, int n) {
  // muParser with its default functions, each letter bound to one slot of at. Each Eval reads the
  // slots' current contents, so filling at before the call evaluates point i.
  mu::Parser p;
  double at[kLetters];
  for (int k = 0; k < kLetters; ++k)
    p.DefineVar(std::string(1, static_cast<char>('a' + k)), &at[k]);
  // _pi is given as M_PI for this evaluation.
  p.DefineConst("_pi", M_PI);
  p.SetExpr(text);
  std::vector<double> out(n);
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < kLetters; ++k) at[k] = v[k][i];
    out[i] = p.Eval();
  }
  return out;
}

// Each maths function over whole blocks stays within one unit in the last
// place of the C library's scalar function.
TEST(ParserAccuracy, FunctionsWithinOneUlpOfTheCLibrary) {
  struct Case {
    const char *text;
    double (*scalar)(double);
    double t0, t1;
  };
  const Case cases[] = {
      {"exp(t)", std::exp, -700, 700},       {"sin(t)", std::sin, -1e4, 1e4},
      {"cos(t)", std::cos, -1e4, 1e4},       {"tan(t)", std::tan, -10, 10},
      {"asin(t)", std::asin, -1, 1},         {"acos(t)", std::acos, -1, 1},
      {"atan(t)", std::atan, -100, 100},     {"ln(t)", std::log, 1e-300, 1e300},
      {"log2(t)", std::log2, 1e-3, 1e6},     {"log10(t)", std::log10, 1e-3, 1e6},
      {"sqrt(t)", std::sqrt, 0, 1e6},        {"sinh(t)", std::sinh, -20, 20},
      {"asinh(t)", std::asinh, -1e10, 1e10}, {"atanh(t)", std::atanh, -1, 1},
  };
  // n is four times 256 plus 3, so the last three points lie beyond a multiple of 256.
  const int n = 4 * 256 + 3;
  for (const Case &c : cases) {
    Letters v = random_letters(n, 3);
    // t runs evenly from t0 at i = 0 to t1 at i = n - 1; for exp(t), from -700 to 700.
    for (int i = 0; i < n; ++i) v[idx('t')][i] = c.t0 + (c.t1 - c.t0) * i / (n - 1);
    std::vector<double *> p = pointers(v);
    PARSER_code *code = PARSER_generate_code(c.text);
    ASSERT_NE(code, nullptr) << c.text;
    std::vector<double> out(n);
    ASSERT_EQ(PARSER_evaluate_vector(code, p.data(), n, out.data()), 0);
    for (int i = 0; i < n; ++i) {
      const double t = v[idx('t')][i];
      // Each result must lie within one unit in the last place of the std:: function at the same
      // t.
      ASSERT_LE(ulp_distance(out[i], c.scalar(t)), 1.0) << c.text << " at t = " << t;
    }
    PARSER_free_code(code);
  }
  // Two-argument functions are checked against muParser's own evaluation. t runs from 0 to just
  // under 50, and a - 1.5 lies in [-1, 1).
  for (const char *pair : {"t^a", "atan2(t, a - 1.5)"}) {
    Letters v = random_letters(n, 4);
    for (int i = 0; i < n; ++i) v[idx('t')][i] = 50.0 * i / n;
    std::vector<double *> p = pointers(v);
    PARSER_code *code = PARSER_generate_code(pair);
    std::vector<double> out(n);
    ASSERT_EQ(PARSER_evaluate_vector(code, p.data(), n, out.data()), 0);
    const std::vector<double> want = library_values(pair, v, n);
    for (int i = 0; i < n; ++i)
      ASSERT_LE(ulp_distance(out[i], want[i]), 1.0) << pair << " at " << i;
    PARSER_free_code(code);
  }
}

// Both kernel widths, whichever the processor would pick, against the
// scalar definitions: within one unit in the last place, every function
// that has a kernel, over arguments across its domain.
TEST(ParserAccuracy, TwoAndFourLaneKernelsWithinOneUlp) {
  using kova_parser::Fn;
  struct Case {
    Fn fn;
    double x0, x1;
  };
  // The ranges span each function's domain: asin and acos over [-1, 1], the logarithms from 0, and
  // exp from -745 to 710.
  const Case cases[] = {{Fn::kSin, -1e5, 1e5}, {Fn::kCos, -1e5, 1e5}, {Fn::kTan, -50, 50},
                        {Fn::kAsin, -1, 1},    {Fn::kAcos, -1, 1},    {Fn::kAtan, -1e3, 1e3},
                        {Fn::kExp, -745, 710}, {Fn::kLn, 0, 1e300},   {Fn::kLog2, 0, 1e10},
                        {Fn::kLog10, 0, 1e10}};
  const int n = 4096;
  std::vector<double> x(n), y(n), z(n), out(n);
  for (const Case &c : cases) {
    for (int i = 0; i < n; ++i) x[i] = c.x0 + (c.x1 - c.x0) * i / (n - 1);
    const kova_parser::ScalarFn scalar = kova_parser::scalar_function(c.fn);
    // sse2_unary returns true when the function has a two-lane kernel, and each function listed
    // here must have one.
    ASSERT_TRUE(kova_parser::sse2_unary(c.fn, x.data(), out.data(), n));
    for (int i = 0; i < n; ++i)
      ASSERT_LE(ulp_distance(out[i], scalar(x[i])), 1.0) << "two lanes at " << x[i];
    // The four-lane kernel runs only where avx2_usable reports that the processor can run it.
    if (!kova_parser::avx2_usable()) continue;
    ASSERT_TRUE(kova_parser::avx2_unary(c.fn, x.data(), out.data(), n));
    for (int i = 0; i < n; ++i)
      ASSERT_LE(ulp_distance(out[i], scalar(x[i])), 1.0) << "four lanes at " << x[i];
  }
  for (Fn f : {Fn::kPow, Fn::kAtan2}) {
    // x runs from 0.01 toward 20.01, and y takes each value -8 + 16k/n once in a scrambled order.
    // Because 7919 is odd and n a power of two, i × 7919 mod n visits every k.
    for (int i = 0; i < n; ++i) x[i] = 0.01 + 20.0 * i / n, y[i] = -8 + 16.0 * ((i * 7919) % n) / n;
    const kova_parser::ScalarFn2 scalar = kova_parser::pair_function(f);
    ASSERT_TRUE(kova_parser::sse2_pair(f, x.data(), y.data(), out.data(), n));
    for (int i = 0; i < n; ++i) ASSERT_LE(ulp_distance(out[i], scalar(x[i], y[i])), 1.0) << i;
    if (!kova_parser::avx2_usable()) continue;
    ASSERT_TRUE(kova_parser::avx2_pair(f, x.data(), y.data(), out.data(), n));
    for (int i = 0; i < n; ++i) ASSERT_LE(ulp_distance(out[i], scalar(x[i], y[i])), 1.0) << i;
  }
  // Functions without a kernel say so and write nothing.
  out.assign(n, 7.0);
  // kSinh has no kernel, so the call returns false and the output keeps its 7.0.
  EXPECT_FALSE(kova_parser::sse2_unary(Fn::kSinh, x.data(), out.data(), n));
  EXPECT_EQ(out[0], 7.0);
}

// Whole expressions against the library evaluating them point by point:
// every operator, conditional and function of the grammar, translated
// from its byte code.  The error allowed is a few units of the size of
// the terms (`scale`), since a sum may cancel to a much smaller value.
TEST(ParserAccuracy, ExpressionsMatchTheLibraryEvaluation) {
  struct Case {
    const char *text;
    double t0, t1, scale;
  };
  // The tolerance is 4e-16 × scale in absolute terms; scale 200, for example, allows 8e-14.
  const Case cases[] = {
      {"exp(t) + log(a*t + 40) - log10(b + t^2)", -5, 5, 200},
      {"tan(t) * atan(a*t) + asin(t/300) - acos(t/300)", -299, 299, 1e3},
      {"2^t + t^b + (a+1)^(t/10) + t^3 - 2*t^4/(1 + t^2)", 0, 30, 1e10},
      {"atan2(t, b - 1) * sqrt(abs(t)) / (1 + t^4)", -20, 20, 10},
      {"t > 1 ? sin(t) : (t < -1 ? cos(a*t) : exp(-t))", -3, 3, 10},
      {"a ? (t > 0 ? (b > 1 ? 1 : 2) : 3) : 4", -3, 3, 4},
      {"min(t, a, sin(t)) + max(cos(t), b) + sum(t, 1, 2) + avg(t, exp(b))", -5, 5, 20},
      {"-t^2 + -(a*t) - -b + sign(t)*rint(t) + 3*t - t*2 + t*3/2 + 2 - t", -9, 9, 200},
      {"(t >= 0 && a > 1) || (t == 2) != (b <= 1) + (t < a) - (t > b) * (t != a)", -3, 3, 4},
      {"a*exp(-b*t)*cos(c*t) + d*t + e", -30, 30, 1e33},
  };
  const int n = 3 * 256 + 37;  // whole blocks and a partial one
  for (const Case &c : cases) {
    Letters v = random_letters(n, 11);
    // t runs evenly across [t0, t1], and the other letters keep their random values in [0.5, 2.5).
    for (int i = 0; i < n; ++i) v[idx('t')][i] = c.t0 + (c.t1 - c.t0) * i / (n - 1);
    std::vector<double *> p = pointers(v);
    PARSER_code *code = PARSER_generate_code(c.text);
    ASSERT_NE(code, nullptr) << c.text;
    std::vector<double> out(n);
    ASSERT_EQ(PARSER_evaluate_vector(code, p.data(), n, out.data()), 0);
    const std::vector<double> want = library_values(c.text, v, n);
    for (int i = 0; i < n; ++i)
      ASSERT_NEAR(out[i], want[i], 4e-16 * c.scale) << c.text << " at t = " << v[idx('t')][i];
    // Each point's value does not depend on where it falls in a block.
    for (int i : {0, 255, 256, n - 1}) {
      // Every letter pointer, used or not, is moved to point i, and that point is evaluated alone.
      // It must equal the block result bit for bit, at a block's first and last point and at the
      // final partial one.
      std::vector<double *> one = p;
      for (double *&q : one) q += i;
      double single = 0;
      ASSERT_EQ(PARSER_evaluate_vector(code, one.data(), 1, &single), 0);
      EXPECT_EQ(ulp_distance(single, out[i]), 0) << c.text << " at " << i;
    }
    PARSER_free_code(code);
  }
}

// The two benchmark formulas over a dense sample of the parameter box:
// each is a product of two functions that are each within one unit, so a
// point may differ by three units; nearly all stay within two.
TEST(ParserAccuracy, DecayFormulasOverTheParameterBox) {
  // a, b and c get values in [0, 1) and t values in [0, 300). The other letters keep
  // random_letters values but are unused.
  for (const char *text : {"a*exp(-b*t)*cos(c*t)", "a*exp(-t/(100*b))*sin(c*t)"}) {
    const int n = 20000;
    Letters v = random_letters(n, 5);
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < n; ++i) {
      for (char l : {'a', 'b', 'c'}) v[idx(l)][i] = unit(rng);
      v[idx('t')][i] = 300.0 * unit(rng);
    }
    std::vector<double *> p = pointers(v);
    PARSER_code *code = PARSER_generate_code(text);
    ASSERT_NE(code, nullptr);
    std::vector<double> out(n);
    ASSERT_EQ(PARSER_evaluate_vector(code, p.data(), n, out.data()), 0);
    const std::vector<double> want = library_values(text, v, n);
    int over_two = 0;
    for (int i = 0; i < n; ++i) {
      const double d = ulp_distance(out[i], want[i]);
      ASSERT_LE(d, 3.0) << text << " at " << i;
      over_two += d > 2.0;
    }
    // Fewer than n / 1000 = 20 points may differ by more than two units.
    EXPECT_LT(over_two, n / 1000) << text;
    PARSER_free_code(code);
  }
}

// ---------------------------------------------------------------- signs and refusals

TEST(Parser, UnarySignsInEveryPosition) {
  struct Case {
    const char *text;
    double want;  // at t = 3, a = 2
  };
  // Expected values at t = 3 and a = 2: "t---t" is 3 - (-(-3)) = 0, "a^--t" is 2^3 = 8, "- -a^2"
  // is -(-(2^2)) = 4, and "2.5E+1--t" is 25 + 3 = 28.
  const Case cases[] = {
      {"- -t", 3},
      {"+-t", -3},
      {"-+t", -3},
      {"--t", 3},
      {"++t", 3},
      {"-+-t", 3},
      {"- - -t", -3},
      {"t- -t", 6},
      {"t---t", 0},
      {"t+-+-t", 6},
      {"a*--t", 6},
      {"a^--t", 8},
      {"a^-+-t", 8},
      {"- -a^2", 4},
      {"--(t)", 3},
      {"sin(- -t)", std::sin(3.0)},
      {"min(--t, -+a)", -2},
      {"t>0 ? --a : t", 2},
      {"1e-1 - -t", 3.1},
      {"2.5E+1--t", 28},
  };
  for (const Case &c : cases) {
    PARSER_code *code = PARSER_generate_code(c.text);
    ASSERT_NE(code, nullptr) << c.text;
    std::vector<double> at(kLetters, 0.0);
    at[idx('t')] = 3;
    at[idx('a')] = 2;
    std::vector<double *> p;
    // Each letter points at its own slot of at, so a count of 1 evaluates exactly one point.
    for (double &x : at) p.push_back(&x);
    double out = 0;
    ASSERT_EQ(PARSER_evaluate_vector(code, p.data(), 1, &out), 0);
    EXPECT_DOUBLE_EQ(out, c.want) << c.text;
    PARSER_free_code(code);
  }
}

TEST(Parser, FailureReasonNamesTheCause) {
  char why[200];
  // "t" plus 9999 copies of "+t" is 1 + 2 × 9999 = 19999 characters, the longest accepted; one
  // trailing space makes it 20000 and it is refused.
  std::string longest = "t";
  while (longest.size() < 19999) longest += "+t";
  // A return of 0 with an empty reason means the text compiles.
  EXPECT_EQ(PARSER_failure_reason(longest.c_str(), why, sizeof why), 0);
  EXPECT_STREQ(why, "");
  const std::string too_long = longest + " ";
  EXPECT_EQ(PARSER_generate_code(too_long.c_str()), nullptr);
  EXPECT_EQ(PARSER_failure_reason(too_long.c_str(), why, sizeof why), 1);
  EXPECT_STREQ(why, "it is 20000 characters long; the longest expression taken is 19999");
  struct Case {
    const char *text, *reason;
  };
  // Parse errors pass through muParser's own message, position included.
  const Case cases[] = {{nullptr, "no expression given"},
                        {"a, t", "gives 2 results, not one"},
                        {"foo(t)", "Unexpected token \"foo\" found at position 0."},
                        {"t +", "Unexpected end of expression at position 4"}};
  for (const Case &c : cases) {
    EXPECT_EQ(PARSER_failure_reason(c.text, why, sizeof why), 1);
    EXPECT_STREQ(why, c.reason);
  }
  // A short buffer gets the start of the reason; none is needed at all.
  EXPECT_EQ(PARSER_failure_reason(nullptr, why, 6), 1);
  // A 6-byte buffer holds the first five characters and the terminator.
  EXPECT_STREQ(why, "no ex");
  // With no buffer, the return value alone reports the failure.
  EXPECT_EQ(PARSER_failure_reason("t +", nullptr, 0), 1);
}

}  // namespace
