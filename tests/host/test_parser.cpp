// The expression parser against values computed directly, over whole
// vectors; refused texts; letters in either case; no thread started.
#include "kova_parser.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

// Declared with C linkage. HeaderCompilesAsC expects it to return 1, which ties the header to a
// build as C.
extern "C" int parser_c_header_ok(void);

namespace {

// Each Letters table has one row per letter the parser knows, in alphabetical order.
constexpr int kLetters = PARSER_NUM_LETTERS;
using Letters = std::vector<std::vector<double>>;  // [letter][point]
using Direct = std::function<double(const double *v)>;  // v[letter] at one point

// Maps a lowercase letter to its row: 'a' gives 0 and 't' gives 19. Upper case is not handled
// here.
int idx(char c) { return c - 'a'; }

// n points; every letter's vector holds values in [0.5, 2.5), t in [0, 10).
Letters random_letters(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.5, 2.5);
  Letters v(kLetters, std::vector<double>(n));
  // t is 4u−2 with u in [0.5, 2.5), so u=0.5 gives 0 and u near 2.5 gives almost 8. Every other
  // letter stays in [0.5, 2.5), which keeps the logs, sqrt and divisions well defined. The fixed
  // seed makes every run see the same points.
  for (int k = 0; k < kLetters; ++k)
    for (int i = 0; i < n; ++i) v[k][i] = (k == idx('t')) ? 4.0 * u(rng) - 2.0 : u(rng);
  return v;
}

// These are raw data() pointers in letter order. They stay valid only while v lives and is not
// resized.
std::vector<double *> pointers(Letters &v) {
  std::vector<double *> p;
  for (auto &vec : v) p.push_back(vec.data());
  return p;
}

// name becomes the test's suffix, text is what the parser compiles, and direct computes the
// reference value from one point's letters.
struct ExprCase {
  const char *name;
  const char *text;
  Direct direct;
};

// Makes a failing parameter print its formula instead of raw bytes.
void PrintTo(const ExprCase &c, std::ostream *os) { *os << c.text; }

class ParserValues : public ::testing::TestWithParam<ExprCase> {};

// Evaluates 1000 points at once and compares each one with the direct value. out has one extra
// slot preset to −12345, so any write past n shows up.
TEST_P(ParserValues, WholeVectorMatchesDirectValues) {
  const ExprCase &c = GetParam();
  PARSER_code *code = PARSER_generate_code(c.text);
  ASSERT_NE(code, nullptr) << c.text;
  const int n = 1000;
  Letters v = random_letters(n, 7);
  std::vector<double *> p = pointers(v);
  std::vector<double> out(n + 1, -12345.0);
  ASSERT_EQ(PARSER_evaluate_vector(code, p.data(), n, out.data()), 0);
  double at[kLetters];
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < kLetters; ++k) at[k] = v[k][i];
    const double want = c.direct(at);
    // The tolerance is relative above 1 and absolute below: want=3 allows 3e-12, and want=0.2
    // allows 1e-12.
    EXPECT_NEAR(out[i], want, 1e-12 * std::max(1.0, std::fabs(want))) << c.text << " at " << i;
  }
  EXPECT_EQ(out[n], -12345.0) << "wrote past n";
  PARSER_free_code(code);
}

// Inside the lambdas v is one point's array, so L('t') reads v[19].
#define L(c) v[idx(c)]
// The cases pin the grammar. Letters, function names and the constants _pi/_PI and _e work in
// either case. ^ is right-associative, and unary minus binds looser than ^, so -a^2 is -(a^2). log
// is the natural log, like ln. sign(0) is 0. avg is the mean, and a comparison yields 1 or 0.
INSTANTIATE_TEST_SUITE_P(
    Grammar, ParserValues,
    ::testing::Values(
        ExprCase{"Linear", "a + b*t", [](const double *v) { return L('a') + L('b') * L('t'); }},
        ExprCase{"UpperCase", "A + B*T", [](const double *v) { return L('a') + L('b') * L('t'); }},
        ExprCase{"MixedCaseFunctions", "EXP(-T/b)*Sin(2*_PI*t)",
                 [](const double *v) { return std::exp(-L('t') / L('b')) * std::sin(2 * M_PI * L('t')); }},
        ExprCase{"PowerRightToLeft", "a^b^c", [](const double *v) { return std::pow(L('a'), std::pow(L('b'), L('c'))); }},
        ExprCase{"UnaryMinusAfterPower", "-a^2 + t", [](const double *v) { return -(L('a') * L('a')) + L('t'); }},
        ExprCase{"FractionalPower", "a*t^2 + b*abs(t)^0.5 - c",
                 [](const double *v) { return L('a') * L('t') * L('t') + L('b') * std::pow(std::fabs(L('t')), 0.5) - L('c'); }},
        ExprCase{"DecayingWave", "a*exp(-t/b)*cos(c*t + d)",
                 [](const double *v) { return L('a') * std::exp(-L('t') / L('b')) * std::cos(L('c') * L('t') + L('d')); }},
        ExprCase{"Logs", "ln(a) + log(b) + log10(c) + log2(d)",
                 [](const double *v) { return std::log(L('a')) + std::log(L('b')) + std::log10(L('c')) + std::log2(L('d')); }},
        ExprCase{"MoreFunctions", "sqrt(a) + tanh(t) + atan2(t, b) + sign(t) + rint(3*t)",
                 [](const double *v) {
                   double s = L('t') > 0 ? 1 : (L('t') < 0 ? -1 : 0);
                   return std::sqrt(L('a')) + std::tanh(L('t')) + std::atan2(L('t'), L('b')) + s + std::rint(3 * L('t'));
                 }},
        ExprCase{"Variadic", "min(a, b, t) + max(a, t) + sum(a, b, c) + avg(a, b)",
                 [](const double *v) {
                   return std::min({L('a'), L('b'), L('t')}) + std::max(L('a'), L('t')) + (L('a') + L('b') + L('c')) + (L('a') + L('b')) / 2;
                 }},
        ExprCase{"TernaryAndComparison", "t > 0 ? a*t : (t <= -1 || b < 1) * c",
                 [](const double *v) { return L('t') > 0 ? L('a') * L('t') : double(L('t') <= -1 || L('b') < 1) * L('c'); }},
        ExprCase{"AllNineParameters", "a+b*t+c*t^2+d*e+f/g+h*i",
                 [](const double *v) {
                   return L('a') + L('b') * L('t') + L('c') * L('t') * L('t') + L('d') * L('e') + L('f') / L('g') + L('h') * L('i');
                 }},
        ExprCase{"Constants", "3*_e + 1e-3 + _pi", [](const double *) { return 3 * M_E + 1e-3 + M_PI; }}),
    [](const auto &info) { return std::string(info.param.name); });
#undef L

// Each text must be refused: an unbalanced parenthesis, doubled operators, unknown functions (pow
// included), a two-letter name, juxtaposition, assignment, a comma list, a trailing operator, %
// and a malformed number.
TEST(Parser, RefusesTextsThatAreNotOneExpressionOfLetters) {
  EXPECT_EQ(PARSER_generate_code(nullptr), nullptr);
  for (const char *bad : {"", "(a + t", "a +* t", "foo(t)", "ab*t", "a t", "t = 3", "a = t",
                          "a, t", "pow(t, 2)", "t +", "5 % t", "1..2"})
    EXPECT_EQ(PARSER_generate_code(bad), nullptr) << bad;
}

// Only single letters used as variables count, in either case. Letters inside function names do
// not count, and neither do multi-letter or non-letter symbols. A null symbol or null code gives
// 0.
TEST(Parser, HasSymbolInEitherCaseForOneLetterOnly) {
  PARSER_code *code = PARSER_generate_code("A*exp(-t/b) + Sin(Z)");
  ASSERT_NE(code, nullptr);
  for (const char *s : {"A", "a", "B", "b", "T", "t", "Z", "z"}) EXPECT_EQ(PARSER_has_symbol(s, code), 1) << s;
  // "e" occurs only inside "exp", "s" only inside "sin".
  for (const char *s : {"C", "E", "S", "X", "AB", "", "1", "_"}) EXPECT_EQ(PARSER_has_symbol(s, code), 0) << s;
  EXPECT_EQ(PARSER_has_symbol(nullptr, code), 0);
  EXPECT_EQ(PARSER_has_symbol("A", nullptr), 0);
  PARSER_free_code(code);
}

// A count of zero or less returns 0 and writes nothing. A null code, vector table or output gives
// −1. A letter the expression uses but has no vector also gives −1, and out keeps its 7s.
TEST(Parser, BadArgumentsAndEmptyCountsWriteNothing) {
  PARSER_code *code = PARSER_generate_code("a + t");
  ASSERT_NE(code, nullptr);
  Letters v = random_letters(4, 1);
  std::vector<double *> p = pointers(v);
  double out[4] = {7, 7, 7, 7};
  EXPECT_EQ(PARSER_evaluate_vector(code, p.data(), 0, out), 0);
  EXPECT_EQ(PARSER_evaluate_vector(code, p.data(), -3, out), 0);
  EXPECT_EQ(PARSER_evaluate_vector(nullptr, p.data(), 4, out), -1);
  EXPECT_EQ(PARSER_evaluate_vector(code, nullptr, 4, out), -1);
  EXPECT_EQ(PARSER_evaluate_vector(code, p.data(), 4, nullptr), -1);
  p[idx('t')] = nullptr;  // a used letter without a vector
  EXPECT_EQ(PARSER_evaluate_vector(code, p.data(), 4, out), -1);
  for (double x : out) EXPECT_EQ(x, 7.0);
  // Letters the expression does not use may have no vector.
  std::vector<double *> only(kLetters, nullptr);
  only[idx('a')] = v[idx('a')].data();
  only[idx('t')] = v[idx('t')].data();
  EXPECT_EQ(PARSER_evaluate_vector(code, only.data(), 4, out), 0);
  // The last of the 4 points shows that the whole range was written, even with most letter
  // pointers null.
  EXPECT_DOUBLE_EQ(out[3], v[idx('a')][3] + v[idx('t')][3]);
  PARSER_free_code(code);
  // Freeing null must be accepted.
  PARSER_free_code(nullptr);
}

// The caller may hand other vectors on a later call (a longer series): the
// values must come from the vectors of that call, not the first ones.
TEST(Parser, FollowsTheVectorsOfEachCall) {
  // The sizes 3, 50, 2, 50 grow, shrink and grow again. A buffer sized on the first call, or
  // pointers kept from an earlier call, would then give wrong values or overrun.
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
    ASSERT_EQ(PARSER_evaluate_vector(code, p.data(), n, out.data()), 0);
    for (int i = 0; i < n; ++i) EXPECT_DOUBLE_EQ(out[i], v[idx('a')][i] * v[idx('t')][i]) << n;
  }
  PARSER_free_code(code);
}

// Counts this process's threads from /proc/self/task, skipping "." and "..". Returns −1 where that
// folder cannot be opened.
int thread_count() {
  int n = 0;
  DIR *d = opendir("/proc/self/task");
  if (d == nullptr) return -1;
  while (struct dirent *e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

// With OpenMP asked for 3 threads, evaluating 200000 points must neither add a thread to the
// process nor change the OpenMP maximum.
TEST(Parser, EvaluatesInTheCallingThreadAndKeepsTheOpenMPSetting) {
  omp_set_num_threads(3);
  const int before = thread_count();
  PARSER_code *code = PARSER_generate_code("sin(a*t) + b");
  ASSERT_NE(code, nullptr);
  const int n = 200000;
  Letters v = random_letters(n, 3);
  std::vector<double *> p = pointers(v);
  std::vector<double> out(n);
  ASSERT_EQ(PARSER_evaluate_vector(code, p.data(), n, out.data()), 0);
  EXPECT_EQ(thread_count(), before);
  EXPECT_EQ(omp_get_max_threads(), 3);
  PARSER_free_code(code);
}

// The help text must mention each of these words somewhere.
TEST(Parser, HelpTextNamesTheGrammar) {
  const std::string help = PARSER_help_text();
  for (const char *word : {"sin", "exp", "log10", "atan2", "_pi", "^", "?:", "either case"})
    EXPECT_NE(help.find(word), std::string::npos) << word;
}

TEST(Parser, HeaderCompilesAsC) { EXPECT_EQ(parser_c_header_ok(), 1); }

}  // namespace
