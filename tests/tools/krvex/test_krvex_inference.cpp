// What the fitting program says beyond its parameters, against scipy:
// F's p-value (scipy.stats.f.sf), the standard errors (curve_fit's
// covariance, and s2 inv(J'J) where a parameter is held at a bound), R²,
// AIC and BIC; the fitted series and residuals; the catalogue of -info and
// the warnings for a signal model that cannot fit the run.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "krvex_output.h"
#include "test_util.h"

namespace {

using kovatest::RunResult;
using kovatest::TempDir;

// The text-mode series and their scipy models.  Each case: the series
// (made by kMakeSeries), krvex's arguments, the Python model over
// (t, *params) with the parameters noise first, and which are free.
const char kMakeSeries[] = R"(
import numpy as np
rng = np.random.default_rng(11)
t = np.arange(60) * 0.5
np.savetxt('expo.1D', 10 + 0.05 * t + 4 * np.exp(-0.3 * t) + rng.normal(0, 0.1, t.size))
t = np.arange(80) * 0.5
np.savetxt('sine.1D', 5 + 2 * np.sin(2 * np.pi * 0.12 * t - np.pi / 6) + rng.normal(0, 0.2, t.size))
t = np.arange(30) * 0.05
np.savetxt('fixed.1D', 1 + 0.5 * np.exp(t) + rng.normal(0, 0.05, t.size))
t = np.arange(60) * 0.5
np.savetxt('bound.1D', 10 + 0.05 * t + 4 * np.exp(-0.1 * t) + rng.normal(0, 0.1, t.size))
)";

// Checks krvex's text output (out.txt) for series argv[1] with time step
// argv[2] and model argv[3] against numpy and scipy.
const char kCheckText[] = R"(
import sys, warnings, numpy as np
from scipy.optimize import curve_fit
from scipy.stats import f as fdist
name, dt, case = sys.argv[1], float(sys.argv[2]), sys.argv[3]
y = np.loadtxt(name)
n = y.size
t = np.arange(n) * dt
models = {
  'expo': (lambda t, c0, c1, a, b: c0 + c1 * t + a * np.exp(b * t), [1, 1, 1, 1], [0, 1]),
  'sine': (lambda t, c, A, p, fr: c + A * np.sin(2 * np.pi * fr * t + p * np.pi / 180), [1, 1, 1, 1], [0]),
  'fixed': (lambda t, c0, c1, a, b: c0 + c1 * t + a * np.exp(b * t), [1, 1, 1, 0], [0, 1]),
}
model, free, noise_cols = models[case]
free = np.array(free, bool)
out = {}
for line in open('out.txt'):
    if ' = ' in line:
        key, value = line.rstrip('\n').rsplit(' = ', 1)
        out[key] = value
params = [float(v) for k, v in out.items() if k.startswith(('noise[', 'signal['))]
se = [v for k, v in out.items() if k.startswith('se ')]
flags = [v.split(' ', 1)[1] if ' ' in v else '' for v in se]
se = np.array([float(v.split(' ')[0]) for v in se])
curve = model(t, *params)
rss = np.sum((y - curve) ** 2)
assert abs(float(out['rss']) - rss) <= 1e-5 * rss, (out['rss'], rss)
tss = np.sum((y - y.mean()) ** 2)
assert abs(float(out['r2']) - (1 - rss / tss)) <= 1e-7
k, df1 = int(free.sum()), int(free[len(noise_cols):].sum())
assert int(out['df1']) == df1 and int(out['df2']) == n - k, (out['df1'], out['df2'])
base = np.column_stack([t ** j for j in noise_cols])
rss0 = np.sum((y - base @ np.linalg.lstsq(base, y, rcond=None)[0]) ** 2)
F = float(out['F'])
assert abs(F - ((rss0 - rss) / df1) / (rss / (n - k))) <= 1e-4 * F, F
# F is shown to 9 digits, and far in the tail p moves many times faster.
p, sf = float(out['p(F)']), fdist.sf(F, df1, n - k)
assert abs(p - sf) <= 1e-6 * sf, (p, sf)
assert abs(float(out['aic']) - (n * np.log(rss / n) + 2 * k)) <= 1e-4
assert abs(float(out['bic']) - (n * np.log(rss / n) + k * np.log(n))) <= 1e-4
held = np.array(['bound' in f for f in flags])
assert all(('fixed' in f) == (not fr) for f, fr in zip(flags, free)), flags
assert (se[~free] == 0).all() and np.isnan(se[held]).all(), se
# s2 inv(J'J) over the free parameters not at a bound, J by central
# differences in double precision.
est = free & ~held
J = []
for j in np.nonzero(est)[0]:
    h = 1e-6 * max(abs(params[j]), 1.0)
    up, down = list(params), list(params)
    up[j] += h
    down[j] -= h
    J.append((model(t, *up) - model(t, *down)) / (2 * h))
J = np.array(J).T
want = np.sqrt(np.diag(np.linalg.inv(J.T @ J)) * rss / (n - k))
assert np.allclose(se[est], want, rtol=1e-3, atol=0), (se[est], want)
if held.any():
    print('held', np.nonzero(held)[0])
    sys.exit(0)
# No parameter held: curve_fit over the free ones, started at krvex's fit,
# must confirm the minimum and give the same standard errors.
def free_model(t, *q):
    full = np.array(params, float)
    full[free] = q
    return model(t, *full)
with warnings.catch_warnings():
    warnings.simplefilter('ignore')
    popt, pcov = curve_fit(free_model, t, y, p0=np.array(params)[free])
# The same minimum, to a hundredth of a standard error.
assert (abs(popt - np.array(params)[free]) <= 1e-2 * se[free]).all(), (popt, params)
assert np.allclose(se[free], np.sqrt(np.diag(pcov)), rtol=2e-3, atol=0), (se, np.sqrt(np.diag(pcov)))
print('curve_fit', se[free], np.sqrt(np.diag(pcov)))
)";

// One case of the text check: name is the test's name, and series, dt and model become
// kCheckText's three arguments, where model picks the Python model and its mask of free
// parameters. args follow -input and -dt, and an entry starting with "@" names a built plugin.
// held is text the check must print when some parameter sits at a bound.
struct TextCase {
  const char *name;
  const char *series, *dt, *model;
  std::vector<std::string> args;  // after -input and -dt
  const char *held;               // expected "held" line of the check, or ""
};

// gtest prints a parameter through this overload in failure messages and test listings, so only
// the case name appears, not the vector of arguments.
void PrintTo(const TextCase &c, std::ostream *os) { *os << c.name; }

class KrvexTextInference : public ::testing::TestWithParam<TextCase> {};

// kMakeSeries writes all four series into a fresh directory and krvex fits the chosen one. Its
// standard output is saved as out.txt so that kCheckText can recompute rss, R², F, p(F), AIC, BIC
// and the standard errors from the printed parameters. Every comparison lives in the script, so
// the test only sees its exit status.
TEST_P(KrvexTextInference, MatchesScipy) {
  const TextCase &c = GetParam();
  TempDir dir;
  RunResult made = py(dir, kMakeSeries);
  ASSERT_EQ(0, made.status) << made.err;
  std::vector<std::string> args = {"-fit", "-input", c.series, "-dt", c.dt};
  // rfind("@", 0) == 0 tests only for the prefix; "@fitmod_expo" becomes plugin("fitmod_expo"),
  // and other arguments pass unchanged.
  for (const std::string &a : c.args)
    args.push_back(a.rfind("@", 0) == 0 ? plugin(a.substr(1)) : a);
  RunResult r = krvex(dir, args);
  ASSERT_EQ(0, r.status) << r.err;
  // The check opens out.txt in the same directory, so it must be written before the script runs.
  kovatest::write_file(dir.file("out.txt"), r.out);
  RunResult check = py(dir, kCheckText, {c.series, c.dt, c.model});
  // krvex's output is shown beside the script's because the assertion messages hold only the
  // compared values.
  EXPECT_EQ(0, check.status) << r.out << check.out << check.err;
  // An empty held skips this. For RateHeldAtABound, bound.1D decays at rate -0.1, outside the
  // range -1 to -0.5 given to b, so b (index 3 of c0, c1, a, b) stays at the bound; the script
  // prints "held [3]" and exits before curve_fit.
  if (*c.held) {
    EXPECT_NE(std::string::npos, check.out.find(c.held)) << check.out;
  }
}

// The lambda turns each case's name into the test's name. Decay gives b the range -1 to 0 so it is
// fitted, while RateFixedByDefault keeps the model's default bounds, which fix b; this matches the
// 0 in the 'fixed' mask of kCheckText.
INSTANTIATE_TEST_SUITE_P(
    Series, KrvexTextInference,
    ::testing::Values(
        TextCase{"Decay",
                 "expo.1D",
                 "0.5",
                 "expo",
                 {"-signal", "@fitmod_expo", "-noise", "@fitmod_lin", "-sbound", "1", "-1", "0"},
                 ""},
        TextCase{"SineOnConstant",
                 "sine.1D",
                 "0.5",
                 "sine",
                 {"-signal", "@fitmod_sine_apf", "-noise", "@fitmod_const"},
                 ""},
        TextCase{"RateFixedByDefault",
                 "fixed.1D",
                 "0.05",
                 "fixed",
                 {"-signal", "@fitmod_expo", "-noise", "@fitmod_lin"},
                 ""},
        TextCase{"RateHeldAtABound",
                 "bound.1D",
                 "0.5",
                 "expo",
                 {"-signal", "@fitmod_expo", "-noise", "@fitmod_lin", "-sbound", "1", "-1", "-0.5"},
                 "held [3]"}),
    [](const auto &info) { return std::string(info.param.name); });

// Fits expo.1D once with both output files and checks them, then reuses the base arguments in fit
// for each refusal about output files.
TEST(KrvexTextOutputs, FittedAndResidualsFiles) {
  TempDir dir;
  RunResult made = py(dir, kMakeSeries);
  ASSERT_EQ(0, made.status) << made.err;
  const std::vector<std::string> fit = {"-fit",
                                        "-signal",
                                        plugin("fitmod_expo"),
                                        "-noise",
                                        plugin("fitmod_lin"),
                                        "-sbound",
                                        "1",
                                        "-1",
                                        "0",
                                        "-input",
                                        "expo.1D",
                                        "-dt",
                                        "0.5"};
  // This is a copy, so fit stays the base for the later runs.
  std::vector<std::string> args = fit;
  args.insert(args.end(), {"-fitted", "fit.1D", "-residuals", "res.1D"});
  RunResult r = krvex(dir, args);
  ASSERT_EQ(0, r.status) << r.err;
  kovatest::write_file(dir.file("out.txt"), r.out);
  // The fitted series must equal the model at t = 0, 0.5, ..., 29.5, the 60 points kMakeSeries
  // wrote. The residuals must equal y minus that curve, and their squares must sum to the printed
  // rss.
  RunResult check = py(dir, R"(
import numpy as np
out = dict(l.rsplit(' = ', 1) for l in open('out.txt').read().splitlines() if ' = ' in l)
c0, c1, a, b = (float(out[k]) for k in ('noise[0] constant', 'noise[1] linear', 'signal[0] a', 'signal[1] b'))
t = np.arange(60) * 0.5
y, fit, res = np.loadtxt('expo.1D'), np.loadtxt('fit.1D'), np.loadtxt('res.1D')
curve = c0 + c1 * t + a * np.exp(b * t)
assert np.allclose(fit, curve, rtol=1e-6, atol=1e-6), abs(fit - curve).max()
assert np.allclose(res, y - curve, rtol=0, atol=1e-5), abs(res - (y - curve)).max()
assert abs(np.sum(res ** 2) - float(out['rss'])) <= 1e-5 * float(out['rss'])
)");
  EXPECT_EQ(0, check.status) << check.err;
  // An existing file is kept unless -overwrite is given; one name for both
  // outputs is refused.
  kovatest::write_file(dir.file("keep.1D"), "keep me\n");
  // keep.1D already exists, so the run must fail with status 1 and leave the file's content
  // untouched.
  args = fit;
  args.insert(args.end(), {"-fitted", "keep.1D"});
  r = krvex(dir, args);
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("already exists (give -overwrite")) << r.err;
  EXPECT_EQ("keep me\n", kovatest::read_file(dir.file("keep.1D")));
  // With -overwrite the same fit is repeated on the same data, so keep.1D must come out identical
  // to fit.1D from the first run.
  args.push_back("-overwrite");
  r = krvex(dir, args);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(kovatest::read_file(dir.file("fit.1D")), kovatest::read_file(dir.file("keep.1D")));
  // Giving -fitted and -residuals the same name is refused.
  args = fit;
  args.insert(args.end(), {"-fitted", "x.1D", "-residuals", "x.1D"});
  r = krvex(dir, args);
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("name the same output")) << r.err;
  // The directory nosuchdir does not exist, so writing fails and the message names the option.
  args = fit;
  args.insert(args.end(), {"-fitted", "nosuchdir/x.1D"});
  r = krvex(dir, args);
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("-fitted: cannot write")) << r.err;
}

// With six equal values both rss and the total sum of squares are 0, so R² = 1 - rss/tss would be
// 0/0. krvex prints rss, leaves out r2 and warns, yet still exits 0 and writes the constant as the
// fitted series. No -dt is given here.
TEST(KrvexTextOutputs, ConstantSeriesFitsWithoutInference) {
  TempDir dir;
  kovatest::write_file(dir.file("flat.1D"), "3\n3\n3\n3\n3\n3\n");
  RunResult r =
      krvex(dir, {"-fit", "-signal", plugin("fitmod_expo"), "-noise", plugin("fitmod_lin"),
                  "-sbound", "1", "-1", "0", "-input", "flat.1D", "-fitted", "fit.1D"});
  ASSERT_EQ(0, r.status) << r.err;
  // The trailing newline pins the printed value to exactly 0.
  EXPECT_NE(std::string::npos, r.out.find("rss = 0\n")) << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("r2 = ")) << r.out;
  EXPECT_NE(std::string::npos, r.err.find("the series is constant: R2, F and the standard errors "
                                          "are not defined"))
      << r.err;
  EXPECT_EQ("3\n3\n3\n3\n3\n3\n", kovatest::read_file(dir.file("fit.1D")));
}

// A degenerate signal model: the warning names the parameter and a range.
struct Degenerate {
  // The test's name.
  const char *name;
  const char *dt;  // of a 20-point series
  // These follow -input and -dt, with "@" expanded as in TextCase.
  std::vector<std::string> args;
  const char *warning;  // "" for none
};

// The same short printing as for TextCase.
void PrintTo(const Degenerate &c, std::ostream *os) { *os << c.name; }

class KrvexDegenerate : public ::testing::TestWithParam<Degenerate> {};

// The series is 20 points of 100 + sin(0.4 i), written to six decimals by std::to_string. The run
// must exit 0 either way, because these are warnings, not refusals.
TEST_P(KrvexDegenerate, WarnsWithTheFix) {
  const Degenerate &c = GetParam();
  TempDir dir;
  std::string series;
  // The run spans t = 0 to 19 * dt, so 0 to 38 s at dt 2, which is the range the expected warnings
  // quote.
  for (int i = 0; i < 20; ++i) series += std::to_string(100.0 + std::sin(i * 0.4)) + "\n";
  kovatest::write_file(dir.file("s.1D"), series);
  std::vector<std::string> args = {"-fit", "-input", "s.1D", "-dt", c.dt};
  for (const std::string &a : c.args)
    args.push_back(a.rfind("@", 0) == 0 ? plugin(a.substr(1)) : a);
  RunResult r = krvex(dir, args);
  ASSERT_EQ(0, r.status) << r.err;
  if (*c.warning) {
    EXPECT_NE(std::string::npos, r.err.find(c.warning)) << r.err;
  } else {
    // Absence is checked only through the phrase the degenerate-model warnings share. The
    // fixed-by-default warning starts with "signal:b" and would not be caught here.
    EXPECT_EQ(std::string::npos, r.err.find("the signal model")) << r.err;
  }
}

// At dt 2 the run ends at 38 s, before GammaVar's t0 range of 45 to 75 s, so the model is 0
// everywhere; at dt 5 the run reaches 95 s and covers that range. A rate bounded to 0..0 makes
// a*e^(b*t) the constant a, a duplicate of Linear's constant column.
INSTANTIATE_TEST_SUITE_P(
    Runs, KrvexDegenerate,
    ::testing::Values(
        Degenerate{"OnsetAfterTheRun",
                   "2",
                   {"-signal", "@fitmod_gamvar", "-noise", "@fitmod_lin"},
                   "the signal model GammaVar is 0 at every time point of this run (t = 0 to 38 "
                   "s) with its bounds; signal:t0 is 45 s to 75 s: give it a range that fits the "
                   "run, e.g. -sbound 0 0 28.5"},
        Degenerate{"DefaultRateLeavesTheLastPoint",
                   "2",
                   {"-signal", "@fitmod_expo", "-noise", "@fitmod_lin"},
                   "the signal model Exp leaves only one time point of this run (t = 0 to 38 s) "
                   "with its bounds; signal:b is fixed at 1 1/s: give it a range that fits the "
                   "run, e.g. -sbound 1 -0.132 0.132"},
        Degenerate{"RateFixedByDefaultOnAShortRun",
                   "0.1",
                   {"-signal", "@fitmod_expo", "-noise", "@fitmod_lin"},
                   "signal:b of Exp is fixed at 1 1/s by the model's default bounds and is not "
                   "fitted; to fit it, give -sbound 1 LO HI, e.g. -sbound 1 -2.63 2.63"},
        Degenerate{"RateZeroCopiesTheBaseline",
                   "2",
                   {"-signal", "@fitmod_expo", "-noise", "@fitmod_lin", "-sbound", "1", "0", "0"},
                   "the signal model Exp is a copy of the baseline's columns (noise model "
                   "Linear)"},
        Degenerate{
            "ARateThatFits",
            "2",
            {"-signal", "@fitmod_expo", "-noise", "@fitmod_lin", "-sbound", "1", "-0.2", "0"},
            ""},
        Degenerate{
            "OnsetWithinTheRun", "5", {"-signal", "@fitmod_gamvar", "-noise", "@fitmod_lin"}, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// -info without a model lists the catalogue. A copy of testmod_fail, renamed mymodel.so in its own
// directory, is reached only through KOVA_PLUGIN_PATH, so it must be listed with its plugin line
// and the placeholder formula.
TEST(KrvexCatalogue, InfoAloneListsEveryModelWithFormulaAndUnits) {
  TempDir dir, extra;
  // A third party's model, not in the catalogue, found through the path.
  ASSERT_EQ(0, kovatest::run({"/bin/cp", plugin("testmod_fail"), extra.file("mymodel.so")}).status);
  RunResult r =
      kovatest::run({kKrvex, "-info"}, "", dir.path(), {"KOVA_PLUGIN_PATH=" + extra.path()});
  ASSERT_EQ(0, r.status) << r.err;
  // Each expected block must appear as a substring. Bounds are printed with nine significant
  // digits, so single-precision values such as 0.1 show as 0.100000001.
  for (const std::string &want : std::vector<std::string>{
           "label: Exp\nkind: signal\nformula: a*e^(b*t)\nparam_count: 2\n"
           "param[0] a: -500 500 [data]\nparam[1] b: 1 1 [1/s] fixed\n",
           "label: GammaVar\nkind: signal\nformula: k*(t-t0)^r*e^(-(t-t0)/b) for t > t0, else 0\n"
           "param_count: 4\nparam[0] t0: 45 75 [s]\n",
           "label: Linear\nkind: noise\nformula: constant + linear*t\n",
           "param[2] frequency: 0.100000001 0.150000006 [Hz]\n",
           "param[1] phase: -90 0 [degrees]\n",
           "plugin: " + extra.file("mymodel.so") +
               "\nlabel: FailOnUse\nkind: signal\nformula: (not in krvex's catalogue)\n"
               "param_count: 1\nparam[0] k: -1 1\n"})
    EXPECT_NE(std::string::npos, r.out.find(want)) << want << "\n---\n" << r.out;
  // Every shipped model, each once.
  for (const char *label : {"Constant",
                            "Linear",
                            "Linear+Ort",
                            "Quadratic",
                            "Zero",
                            "Null",
                            "Exp",
                            "GammaVar",
                            "Beta",
                            "DiffExp",
                            "ADC",
                            "SineWave_AP",
                            "SineWave_APF",
                            "SquareWave_AP",
                            "SquareWave_APF",
                            "TrnglrWave_AP",
                            "TrnglrWave_APF",
                            "expMEMRI",
                            "expMEMRI3",
                            "michaelis_menton",
                            "Expr2"}) {
    // The trailing newline keeps "Linear" from matching "Linear+Ort". A second search, starting
    // after the first match, catches a model listed twice.
    const std::string line = std::string("label: ") + label + "\n";
    const size_t at = r.out.find(line);
    EXPECT_NE(std::string::npos, at) << label;
    EXPECT_EQ(std::string::npos, r.out.find(line, at + 1)) << label << " listed twice";
    // The first "formula: " after the label belongs to that model's block. 36 is the length of the
    // placeholder line, newline included, so compare is non-zero when the model has a real
    // catalogue entry.
    const size_t formula = r.out.find("formula: ", at);
    EXPECT_NE(0u, r.out.compare(formula, 36, "formula: (not in krvex's catalogue)\n"))
        << label << " has no catalogue entry";
  }
  // By name through the path, and an option after the name.
  r = kovatest::run({kKrvex, "-info", "mymodel", "-trace"}, "", dir.path(),
                    {"KOVA_PLUGIN_PATH=" + extra.path()});
  // Looked up by name through the path, with -trace accepted after the name. The output must begin
  // with that model's label line.
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(0u, r.out.find("label: FailOnUse\n")) << r.out;
  // A second positional argument after the model is refused with status 1.
  r = krvex(dir, {"-info", plugin("fitmod_expo"), "extra"});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("unexpected argument 'extra'")) << r.err;
}

// The README's table of the shipped models is what `krvex -info` says.
TEST(KrvexCatalogue, ReadmeTableMatchesInfo) {
  // The empty KOVA_PLUGIN_PATH limits the listing to the shipped models.
  TempDir dir;
  RunResult r = kovatest::run({kKrvex, "-info"}, "", dir.path(), {"KOVA_PLUGIN_PATH="});
  ASSERT_EQ(0, r.status) << r.err;
  kovatest::write_file(dir.file("info.txt"), r.out);
  // Each block whose plugin file's base name starts with fitmod_ becomes a Markdown row: the name
  // comes from the path with ".so" cut off, the parameters come from the fifth line on, the bounds
  // are formatted as %.6g, and fixed ones are marked in bold. The table is the second paragraph
  // after the marker, without its header and separator lines. Both lists are sorted so row order
  // does not matter, and on a mismatch the rows found on only one side are printed.
  RunResult check = py(dir, R"(
import re, sys
rows = []
for block in open('info.txt').read().strip().split('\n\n'):
    lines = block.split('\n')
    name = lines[0].split(': ', 1)[1].rsplit('/', 1)[1][:-3]
    if not name.startswith('fitmod_'):
        continue
    label, kind, formula = (l.split(': ', 1)[1] for l in lines[1:4])
    assert "not in krvex's catalogue" not in formula, name + ' has no catalogue entry'
    params = []
    for l in lines[5:]:
        k, n, lo, hi, unit, fixed = re.match(r'param\[(\d+)\] (.*): (\S+) (\S+)(?: \[(.*)\])?( fixed)?$', l).groups()
        params.append('%s%s %s..%s%s' % (n, ' [%s]' % unit if unit else '', '%.6g' % float(lo),
                                         '%.6g' % float(hi), ' **fixed**' if fixed else ''))
    rows.append('| `%s` | %s (%s) | %s | %s |' % (name, label, kind, formula, '; '.join(params) or 'none'))
text = open(sys.argv[1]).read()
at = text.index('<!-- model catalogue: krvex -info, checked by the tests -->')
table = [l for l in text[at:].split('\n\n')[1].splitlines()[2:]]
assert sorted(table) == sorted(rows), '\n'.join(sorted(set(table) ^ set(rows)))
)",
                       {std::string(KOVA_SOURCE_DIR) + "/README.md"});
  EXPECT_EQ(0, check.status) << check.err;
}

}  // namespace
