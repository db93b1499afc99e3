// The search on hard series at scanner scale: no worse than a dense
// multistart scipy least_squares, the same bits for a series wherever it
// sits, a wider box never worse, a wild voxel spoiling only itself.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "krvex_output.h"
#include "test_util.h"

namespace {

using kovatest::RunResult;
using kovatest::TempDir;

const std::string kHardSeries = std::string(KOVA_SOURCE_DIR) + "/tests/tools/krvex/hard_series.py";

// The words of `text`.
std::vector<std::string> words(const std::string &text) {
  std::istringstream in(text);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

// krvex options from hard_series.py's "make", plug-in names made paths.
std::vector<std::string> fit_options(const std::string &printed) {
  std::vector<std::string> args = {"-fit"};
  for (const std::string &w : words(printed))
    args.push_back(w.rfind("fitmod_", 0) == 0 ? plugin(w) : w);
  return args;
}

RunResult hard(const TempDir &dir, std::vector<std::string> args) {
  args.insert(args.begin(), {kPython, kHardSeries});
  return kovatest::run(args, "", dir.path());
}

struct OracleCase {
  const char *model;
  int per_kind;
  const char *tol;  // relative
};

void PrintTo(const OracleCase &c, std::ostream *os) { *os << c.model; }

class KrvexAgainstScipy : public ::testing::TestWithParam<OracleCase> {};

// Every series of each kind, one and three searched parameters: krvex's
// RSS no worse than the best of scipy's least_squares from a grid of at
// least 36 starts with the same bounds, F >= 0 and R2 = 1 - RSS/TSS in
// every voxel.  Within 1e-6 relative for the exponential; for the gamma
// variate within 1e-5: its plug-in rounds t - t0 and -d / b to single
// precision, which leaves the RSS about 2e-6 (relative) of rounding noise
// as a function of the onset, a floor under any local search.
TEST_P(KrvexAgainstScipy, NoWorseOnHardSeries) {
  const OracleCase &c = GetParam();
  TempDir dir;
  RunResult made =
      hard(dir, {"make", c.model, "hard.nii", "--per-kind", std::to_string(c.per_kind)});
  ASSERT_EQ(0, made.status) << made.err;
  std::vector<std::string> args = fit_options(made.out);
  args.insert(args.end(), {"-input", "hard.nii", "-prefix", "maps.nii", "-jobs", "2"});
  RunResult fit = krvex(dir, args);
  ASSERT_EQ(0, fit.status) << fit.err;
  RunResult check = hard(dir, {"check", c.model, "hard.nii", "maps.nii", "--tol", c.tol});
  EXPECT_EQ(0, check.status) << check.out << check.err;
}

INSTANTIATE_TEST_SUITE_P(Models, KrvexAgainstScipy,
                         ::testing::Values(OracleCase{"expo", 20, "1e-6"},
                                           OracleCase{"gamvar", 10, "1e-5"}),
                         [](const auto &info) { return std::string(info.param.model); });

// Chosen hard series, each where a simpler search ends in another local
// minimum: within 1e-6 of the multistart scipy's best.
struct ChosenCase {
  const char *name;
  const char *model;
  const char *per_kind;       // of the set they are drawn from
  const char *series;         // their indices in it
  const char *options = "";   // krvex's, besides the bounds
  const char *seed = "2612";  // of the set
};

void PrintTo(const ChosenCase &c, std::ostream *os) { *os << c.name; }

const char kChosen[] = R"(
import sys, nibabel as nib, numpy as np
sys.path.insert(0, sys.argv[1])
import hard_series as h
y = h.make(sys.argv[2], int(sys.argv[3]), int(sys.argv[5]))[[int(i) for i in sys.argv[4].split(',')]]
img = nib.Nifti1Image(y.reshape(len(y), 1, 1, h.NT), np.eye(4))
img.header.set_zooms((1.0, 1.0, 1.0, h.TR))
img.header.set_xyzt_units('mm', 'sec')
nib.save(img, 'chosen.nii')
)";

class KrvexChosenSeries : public ::testing::TestWithParam<ChosenCase> {};

TEST_P(KrvexChosenSeries, NoWorseThanScipy) {
  const ChosenCase &c = GetParam();
  TempDir dir;
  RunResult chosen = py(
      dir, kChosen,
      {std::string(KOVA_SOURCE_DIR) + "/tests/tools/krvex", c.model, c.per_kind, c.series, c.seed});
  ASSERT_EQ(0, chosen.status) << chosen.err;
  RunResult made = hard(dir, {"make", c.model, "unused.nii", "--per-kind", "1"});
  ASSERT_EQ(0, made.status) << made.err;
  std::vector<std::string> args = fit_options(made.out);
  for (const std::string &w : words(c.options)) args.push_back(w);
  args.insert(args.end(), {"-input", "chosen.nii", "-prefix", "maps.nii", "-jobs", "1"});
  RunResult fit = krvex(dir, args);
  ASSERT_EQ(0, fit.status) << fit.err;
  RunResult check = hard(dir, {"check", c.model, "chosen.nii", "maps.nii", "--tol", "1e-6"});
  EXPECT_EQ(0, check.status) << check.out << check.err;
}

INSTANTIATE_TEST_SUITE_P(
    Hard, KrvexChosenSeries,
    ::testing::Values(
        // The amplitude at or just inside its bound: the RSS of the rate
        // has a kink there that the models' rounding hides from a line
        // search.
        ChosenCase{"AmplitudeAtItsBound", "expo", "500", "144,164,379,480,789,957,1076,1133"},
        // A coarser grid than the default: the best minimum in a bracket
        // whose grid points lie well above the best RSS of another
        // (between them the RSS dips far, as near a rate of 0).
        ChosenCase{"CoarseGrid", "expo", "500", "356,529,737,963", "-samples 11"},
        // The best onset right beside a time point, or in another stretch
        // between two time points than the local search ends in.
        ChosenCase{"OnsetBesideATimePoint", "gamvar", "100", "17,202,204,214,268,275,280,399"},
        // The best onset in another stretch between two time points (one,
        // two or five away), or another power and decay in the same one.
        ChosenCase{"OnsetInAnotherStretch", "gamvar", "100", "30,34,182,197,232,237,257,277,278"},
        // The same, the next stretch's lowest point far from the kink
        // where the search into it starts.
        ChosenCase{"OnsetFarInTheNextStretch", "gamvar", "100", "183,250", "", "11"},
        // The same for a narrow response with its amplitude at a bound,
        // whose RSS right past the kink is 2.3% above the best.
        ChosenCase{"NarrowOnsetFarInTheNextStretch", "gamvar", "100", "170", "", "17"},
        // The best onset right at a time point, where that point's term
        // grows as a power below 1 of the distance.
        ChosenCase{"OnsetAtATimePoint", "gamvar", "100", "251,358"},
        // The best onset right past the next time point, where the RSS
        // rises steeply away from it.
        ChosenCase{"OnsetRightPastTheNextTimePoint", "gamvar", "100", "96", "", "13"},
        // The best onset a few of its rounding steps from a time point:
        // that point's term is a power of the distance far below 1.
        ChosenCase{"OnsetStepsFromATimePoint", "gamvar", "100", "155", "", "13"},
        // The best minimum reached only from the grid's third best one.
        ChosenCase{"BestFromTheThirdGridMinimum", "gamvar", "100", "264", "", "7"},
        // The best onset two rounding steps from a time point, the best
        // point found one step from it.
        ChosenCase{"OnsetTwoRoundingStepsFromATimePoint", "gamvar", "100", "218", "", "19"},
        // The best minimum beside the stretch of the second best local
        // search's end, not of the best's.
        ChosenCase{"BestBesideTheSecondEnd", "gamvar", "100", "214", "", "19"}),
    [](const auto &info) { return std::string(info.param.name); });

// A dataset of 3x3x2 voxels holding one series at three places among
// others, and the same series alone.
const char kPlaced[] = R"(
import sys, nibabel as nib, numpy as np
sys.path.insert(0, sys.argv[1])
import hard_series as h
y = h.make('expo', 5, 77)
def save(a, name):
    img = nib.Nifti1Image(a, np.eye(4))
    img.header.set_zooms((1.0, 1.0, 1.0, h.TR))
    img.header.set_xyzt_units('mm', 'sec')
    nib.save(img, name)
one = y[3]
d = y[:18].copy()
for v in (0, 7, 17):
    d[v] = one
save(d.reshape(3, 3, 2, h.NT, order='F'), 'placed.nii')
save(one.reshape(1, 1, 1, h.NT), 'alone.nii')
np.savetxt('alone.1D', one, fmt='%.9g')
)";

// Prints the maps of each voxel (x fastest) as the hex of their float32
// bits, one voxel per line.
const char kBits[] = R"(
import sys, nibabel as nib, numpy as np
m = np.asarray(nib.load(sys.argv[1]).dataobj, dtype=np.float32)
m = m.reshape(-1, m.shape[-1], order='F')
for row in m:
    print(' '.join('%08x' % v for v in row.view(np.uint32)))
)";

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(KrvexSearch, ASeriesGetsTheSameBitsWhereverItSits) {
  TempDir dir;
  ASSERT_EQ(0, py(dir, kPlaced, {std::string(KOVA_SOURCE_DIR) + "/tests/tools/krvex"}).status);
  RunResult made = hard(dir, {"make", "expo", "unused.nii", "--per-kind", "1"});
  ASSERT_EQ(0, made.status) << made.err;
  std::vector<std::vector<std::string>> maps;
  for (const char *run : {"placed 1", "placed 2", "alone 1"}) {
    const std::vector<std::string> w = words(run);
    std::vector<std::string> args = fit_options(made.out);
    args.insert(args.end(), {"-input", w[0] + ".nii", "-prefix", "maps_" + w[0] + w[1] + ".nii",
                             "-jobs", w[1]});
    RunResult fit = krvex(dir, args);
    ASSERT_EQ(0, fit.status) << fit.err;
    RunResult bits = py(dir, kBits, {"maps_" + w[0] + w[1] + ".nii"});
    ASSERT_EQ(0, bits.status) << bits.err;
    maps.push_back(lines(bits.out));
  }
  ASSERT_EQ(18u, maps[0].size());
  EXPECT_EQ(maps[0], maps[1]) << "-jobs 1 and 2 differ";
  ASSERT_EQ(1u, maps[2].size());
  for (int v : {0, 7, 17}) EXPECT_EQ(maps[2][0], maps[0][v]) << "voxel " << v;

  // Text mode: the same parameters and RSS, as floats.
  std::vector<std::string> args = fit_options(made.out);
  args.insert(args.end(), {"-input", "alone.1D", "-dt", "2"});
  RunResult text = krvex(dir, args);
  ASSERT_EQ(0, text.status) << text.err;
  std::map<std::string, double> fit = parse_fit(text.out);
  RunResult values = py(dir, R"(
import nibabel as nib, numpy as np
print(' '.join(repr(float(v)) for v in np.asarray(nib.load('maps_alone1.nii').dataobj).reshape(-1)))
)");
  ASSERT_EQ(0, values.status) << values.err;
  std::istringstream in(values.out);
  for (const char *key : {"noise[0]", "noise[1]", "signal[0]", "signal[1]", "rss"}) {
    double v = 0;
    ASSERT_TRUE(in >> v) << values.out;
    EXPECT_EQ(static_cast<float>(fit[key]), static_cast<float>(v)) << key << "\n" << text.out;
  }
}

// One series fitted in nested boxes of the rate: the wider box's RSS is
// never above the narrower one's.  Boxes up to rates whose exponential
// leaves single precision within the series.
struct BoxCase {
  const char *name;
  const char *curve;  // numpy expression in t, 80 points 2 s apart
};

void PrintTo(const BoxCase &c, std::ostream *os) { *os << c.name; }

class KrvexWiderBox : public ::testing::TestWithParam<BoxCase> {};

TEST_P(KrvexWiderBox, IsNeverWorse) {
  const BoxCase &c = GetParam();
  TempDir dir;
  ASSERT_EQ(0, py(dir, std::string(R"(
import numpy as np
t = np.arange(80) * 2.0
rng = np.random.default_rng(5)
e = rng.normal(0, 30, 80)
for i in range(1, 80):
    e[i] += 0.5 * e[i - 1]
np.savetxt('series.1D', )") +
                           c.curve + " + e, fmt='%.9g')\n")
                   .status);
  double last = -1.0;
  for (const char *box : {"-0.5 0", "-0.5 0.5", "-5 5", "-50 50"}) {
    std::vector<std::string> args = {"-fit",
                                     "-signal",
                                     plugin("fitmod_expo"),
                                     "-noise",
                                     plugin("fitmod_lin"),
                                     "-input",
                                     "series.1D",
                                     "-dt",
                                     "2",
                                     "-sbound",
                                     "1"};
    for (const std::string &w : words(box)) args.push_back(w);
    RunResult r = krvex(dir, args);
    ASSERT_EQ(0, r.status) << r.err;
    const double rss = parse_fit(r.out)["rss"];
    if (last >= 0.0) {
      EXPECT_LE(rss, last * (1 + 1e-6)) << "box " << box << "\n" << r.out;
    }
    last = rss;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Series, KrvexWiderBox,
    ::testing::Values(BoxCase{"NoiseAndDrift", "5000 + 0.8 * t + 40 * np.sin(t / 60)"},
                      BoxCase{"SmallDecay", "8000 - 0.3 * t + 60 * np.exp(-0.05 * t)"},
                      BoxCase{"OppositeDecays",
                              "3000 + 90 * (np.exp(-0.03 * t) - np.exp(-0.2 * t))"},
                      BoxCase{"AmplitudeBeyondItsDefault", "10000 + 1200 * np.exp(-0.1 * t)"}),
    [](const auto &info) { return std::string(info.param.name); });

// Scanner-scale voxels with one wild voxel of each kind: each voxel's maps
// are bit for bit those it gets without the wild ones, and the warning
// names the wild voxels.
const char kWild[] = R"(
import sys, nibabel as nib, numpy as np
sys.path.insert(0, sys.argv[1])
import hard_series as h
y = h.make('expo', 3, 91)
def save(a, name):
    img = nib.Nifti1Image(a.reshape(a.shape[0], 1, 1, h.NT), np.eye(4))
    img.header.set_zooms((1.0, 1.0, 1.0, h.TR))
    img.header.set_xyzt_units('mm', 'sec')
    nib.save(img, name)
save(y, 'tame.nii')
w = y.copy()
w[2, 10] = 1e16
w[5, 40] = 1e38
w[6, 0] = -1e38
save(w, 'wild.nii')
)";

TEST(KrvexSearch, AWildVoxelSpoilsNothingButItself) {
  TempDir dir;
  ASSERT_EQ(0, py(dir, kWild, {std::string(KOVA_SOURCE_DIR) + "/tests/tools/krvex"}).status);
  std::vector<std::vector<std::string>> maps;
  std::string err;
  for (const char *name : {"tame", "wild"}) {
    RunResult r =
        krvex(dir, {"-fit", "-signal", plugin("fitmod_expo"), "-noise", plugin("fitmod_lin"),
                    "-sbound", "1", "-0.5", "0", "-input", std::string(name) + ".nii", "-prefix",
                    std::string(name) + "_maps.nii", "-jobs", "2"});
    ASSERT_EQ(0, r.status) << r.err;
    err = r.err;
    RunResult bits = py(dir, kBits, {std::string(name) + "_maps.nii"});
    ASSERT_EQ(0, bits.status) << bits.err;
    maps.push_back(lines(bits.out));
  }
  ASSERT_EQ(12u, maps[0].size());
  ASSERT_EQ(12u, maps[1].size());
  for (size_t v = 0; v < 12; ++v)
    if (v != 2 && v != 5 && v != 6) {
      EXPECT_EQ(maps[0][v], maps[1][v]) << "voxel " << v;
    }
  EXPECT_NE(std::string::npos, err.find("3 voxel(s) hold values over 1e+06 times the median"))
      << err;
  EXPECT_NE(std::string::npos, err.find("(2,0,0) 1e+16, (5,0,0) 1e+38, (6,0,0) 1e+38")) << err;
}

}  // namespace
