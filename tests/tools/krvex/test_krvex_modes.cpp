// The fitting program's one search seen from both modes: a series fitted
// as text and as a one-voxel dataset, baselines at scanner scale, and
// fits held at a bound, checked against numpy and scipy.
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

// One fitting problem run in both modes: two model plug-ins, optional bound options, and the noisy
// series to fit.
struct ModeCase {
  const char *name;
  // Bare plug-in names; plugin() turns each into the path passed after -signal and -noise.
  const char *signal, *noise;
  // Whole option words, appended unchanged to both runs so the text and dataset fits search the
  // same box.
  std::vector<std::string> bounds;
  const char *curve;  // numpy expression in t
  // Passed to the Python writer and to -dt as the same "%g" string, so the .1D run and the NIfTI
  // header's time step agree.
  double dt;
  int points;
};

// Lets gtest print a failing case by its name rather than as raw bytes of the struct.
void PrintTo(const ModeCase &c, std::ostream *os) { *os << c.name; }

// Writes series.1D and one.nii (1x1x1xN, the time step in the header)
// holding the same noisy series.
const char kWriteSeries[] = R"(
import sys, nibabel as nib, numpy as np
curve, dt, n = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
t = np.arange(n) * dt
y = (eval(curve) + np.random.default_rng(3).normal(0, 1, n)).astype(np.float32)
np.savetxt('series.1D', y, fmt='%.9g')
img = nib.Nifti1Image(y.reshape(1, 1, 1, n), np.eye(4))
img.header.set_zooms((1.0, 1.0, 1.0, dt))
img.header.set_xyzt_units('mm', 'sec')
nib.save(img, 'one.nii')
)";

// Prints the maps of one voxel, one value per line.
const char kReadVoxel[] = R"(
import sys, nibabel as nib, numpy as np
for v in np.asarray(nib.load(sys.argv[1]).dataobj, dtype=np.float32).reshape(-1):
    print(repr(float(v)))
)";

class KrvexModes : public ::testing::TestWithParam<ModeCase> {};

// Writes one series twice, fits it as text and as a dataset, then compares every printed parameter
// and the RSS with the map values.
TEST_P(KrvexModes, TextAndOneVoxelDatasetGiveTheSameFit) {
  const ModeCase &c = GetParam();
  TempDir dir;
  char dt[32];
  // "%g" gives "2" for 2.0 and "0.5" for 0.5, which both the script and the program parse back to
  // the same double.
  std::snprintf(dt, sizeof dt, "%g", c.dt);
  // The script seeds its noise with 3, so each case writes the same series on every run.
  ASSERT_EQ(0, py(dir, kWriteSeries, {c.curve, dt, std::to_string(c.points)}).status);
  // Every model and bound option sits in this shared list, so the two runs differ only in how the
  // input is given.
  std::vector<std::string> common = {"-fit", "-signal", plugin(c.signal), "-noise",
                                     plugin(c.noise)};
  common.insert(common.end(), c.bounds.begin(), c.bounds.end());

  std::vector<std::string> text = common;
  // A .1D file has no header, so the time step must come from -dt here.
  text.insert(text.end(), {"-input", "series.1D", "-dt", dt});
  RunResult t = krvex(dir, text);
  ASSERT_EQ(0, t.status) << t.err;
  std::vector<std::string> ds = common;
  // The dataset run writes its fit to maps.nii instead of printing it.
  ds.insert(ds.end(), {"-input", "one.nii", "-prefix", "maps.nii", "-jobs", "1"});
  RunResult d = krvex(dir, ds);
  ASSERT_EQ(0, d.status) << d.err;
  RunResult maps = py(dir, kReadVoxel, {"maps.nii"});
  ASSERT_EQ(0, maps.status) << maps.err;

  // The expected map order is all noise parameters by index, then all signal parameters, then the
  // RSS. Each kind's loop stops at its first missing index.
  std::map<std::string, double> fit = parse_fit(t.out);
  std::vector<double> want;
  for (const char *kind : {"noise", "signal"})
    for (int k = 0;; ++k) {
      auto it = fit.find(std::string(kind) + "[" + std::to_string(k) + "]");
      if (it == fit.end()) break;
      want.push_back(it->second);
    }
  // std::map::operator[] yields 0.0 if the text output had no rss line.
  want.push_back(fit["rss"]);
  std::istringstream got(maps.out);
  // Only as many map values as expected are read; any values after them are not checked.
  for (size_t k = 0; k < want.size(); ++k) {
    double v = 0.0;
    ASSERT_TRUE(got >> v) << maps.out;
    // The text shows the parameters to 9 digits, the maps hold floats.
    EXPECT_EQ(static_cast<float>(want[k]), static_cast<float>(v)) << "value " << k << "\n"
                                                                  << t.out << maps.out;
  }
}

// The lambda names each instantiated test after its case, so filters and reports show e.g.
// SineOnConstant.
INSTANTIATE_TEST_SUITE_P(
    Cases, KrvexModes,
    ::testing::Values(ModeCase{"ExpOnLinearAtScannerScale",
                               "fitmod_expo",
                               "fitmod_lin",
                               {"-sbound", "1", "-0.5", "0"},
                               "2000 + 0.5 * t + 80 * np.exp(-0.1 * t)",
                               2.0,
                               80},
                      ModeCase{"SineOnConstant",
                               "fitmod_sine_ap",
                               "fitmod_const",
                               {},
                               "7 + 3 * np.sin(t * np.pi / 4 - np.pi / 6)",
                               0.5,
                               64},
                      ModeCase{"GammaVariateOnConstant",
                               "fitmod_gamvar",
                               "fitmod_const",
                               {},
                               "5 + np.where(t > 15, 30 * np.clip(t - 15, 0, None) ** 0.8 * "
                               "np.exp(-np.clip(t - 15, 0, None) / 12), 0)",
                               1.5,
                               60}),
    [](const auto &info) { return std::string(info.param.name); });

// A dataset at scanner scale: baselines 100 to 10,000, drifts, an
// exponential of 3 % of the baseline, noise 0.2 % of it.
const char kScannerScale[] = R"(
import nibabel as nib, numpy as np
rng = np.random.default_rng(11)
shape, nt, tr = (6, 5, 4), 60, 2.0
t = np.arange(nt) * tr
base = 10 ** rng.uniform(2, 4, shape)
y = base[..., None] * (1 + rng.uniform(-1e-4, 1e-4, shape)[..., None] * t)
amp = 0.03 * base
y += amp[..., None] * np.exp(-0.1 * t) + rng.normal(0, 1, shape + (nt,)) * 0.002 * base[..., None]
img = nib.Nifti1Image(y.astype(np.float32), np.eye(4))
img.header.set_zooms((1.0, 1.0, 1.0, tr))
img.header.set_xyzt_units('mm', 'sec')
nib.save(img, 'bold.nii')
)";

// Prints the median over all voxels of volume 5 along the last axis of the map image.
const char kMedianR2[] = R"(
import sys, nibabel as nib, numpy as np
maps = np.asarray(nib.load(sys.argv[1]).dataobj, dtype=np.float64)
print(np.median(maps[..., 5]))
)";

// Fits 120 scanner-scale voxels first with default noise bounds, then with a constant capped at
// 100, and checks the summary and warnings for each.
TEST(KrvexScannerScale, BaselinesFitWithoutBoundsAndPinnedOnesAreReported) {
  TempDir dir;
  // The script's shape is 6x5x4, which gives the 120 voxels the summary line must report.
  ASSERT_EQ(0, py(dir, kScannerScale).status);
  const std::vector<std::string> models = {"-fit",
                                           "-signal",
                                           plugin("fitmod_expo"),
                                           "-noise",
                                           plugin("fitmod_lin"),
                                           "-sbound",
                                           "1",
                                           "-0.5",
                                           "0",
                                           "-input",
                                           "bold.nii",
                                           "-jobs",
                                           "2"};
  std::vector<std::string> args = models;
  args.insert(args.end(), {"-prefix", "maps.nii"});
  RunResult r = krvex(dir, args);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos,
            r.err.find("120 voxel(s) fitted; R2 < 0 in 0 (0.0%); at a bound: none"))
      << r.err;
  // Any warning at all fails the test, not just the bound and R2 ones.
  EXPECT_EQ(std::string::npos, r.err.find("warning")) << r.err;
  RunResult median = py(dir, kMedianR2, {"maps.nii"});
  ASSERT_EQ(0, median.status) << median.err;
  // Compares the median of that volume with 0.3 as a floor on how well the typical voxel is
  // fitted.
  EXPECT_GT(std::stod(median.out), 0.3) << median.out;

  // Bounds the user gives are kept, and a baseline held by them is named
  // with the option that widens it.
  args = models;
  // Baselines are 10 to the power 2 to 4, so at least 100; capping the noise constant at 100
  // leaves it at the bound for the voxels whose baseline lies above 100.
  args.insert(args.end(), {"-prefix", "pinned.nii", "-nbound", "0", "-100", "100"});
  r = krvex(dir, args);
  ASSERT_EQ(0, r.status) << r.err;
  // The search starts at "of the voxels", so the share printed before it is not fixed.
  EXPECT_NE(std::string::npos,
            r.err.find("of the voxels ended at the upper bound 100 of noise:constant; "
                       "widen it with -nbound 0 LO HI"))
      << r.err;
  // The signal's amplitude, widened to each voxel's scale, takes up what
  // the pinned constant cannot (a rate of 0 makes it a constant).
  EXPECT_EQ(std::string::npos, r.err.find("warning: R2 < 0")) << r.err;
}

// The baseline held below the data by its bound: the fit must be the
// bounded least-squares optimum (scipy's lsq_linear, the rate fixed), with
// the bound reported.
const char kBoundedOracle[] = R"(
import sys, numpy as np
from scipy.optimize import lsq_linear
y = np.loadtxt('series.1D')
t = np.arange(len(y)) * 0.5
A = np.column_stack([np.ones_like(t), np.exp(-0.3 * t)])
r = lsq_linear(A, y, bounds=([-100, -500], [5, 500]), tol=1e-12)
print(repr(r.x[0]), repr(r.x[1]), repr(float(np.sum((A @ r.x - y) ** 2))))
)";

// With the rate boxed to exactly -0.3, only the constant and amplitude stay free, so the fit is a
// bounded linear least-squares problem that lsq_linear solves directly.
TEST(KrvexTextFit, ABaselineHeldAtItsBoundIsTheBoundedOptimumAndIsReported) {
  TempDir dir;
  std::string data;
  // 40 samples at t = 0.5 i of a constant 20 plus a decay, with a 0.5*sin(7i) ripple added. The
  // constant's upper bound 5 lies far below 20, so the fit must hold it there.
  for (int i = 0; i < 40; ++i) {
    char line[64];
    const double t = 0.5 * i;
    std::snprintf(line, sizeof line, "%.9g\n",
                  20 + 40 * std::exp(-0.3 * t) + 0.5 * std::sin(7.0 * i));
    data += line;
  }
  kovatest::write_file(dir.file("series.1D"), data);
  RunResult r = krvex(
      dir, {"-fit", "-signal", plugin("fitmod_expo"), "-noise", plugin("fitmod_const"), "-sbound",
            "1", "-0.3", "-0.3", "-nbound", "0", "-100", "5", "-input", "series.1D", "-dt", "0.5"});
  ASSERT_EQ(0, r.status) << r.err;
  // The whole stderr is compared: exactly these two warnings, in this order. R2 drops below 0
  // because the pinned constant leaves the fit under the data.
  EXPECT_EQ(
      "** krvex: warning: the fit ended at the upper bound 5 of noise:constant; widen it with "
      "-nbound 0 LO HI\n"
      "** krvex: warning: R2 < 0 in the fit: the fit explains less than the mean does\n",
      r.err);
  std::map<std::string, double> fit = parse_fit(r.out);
  RunResult oracle = py(dir, kBoundedOracle);
  ASSERT_EQ(0, oracle.status) << oracle.err;
  std::istringstream in(oracle.out);
  double c = 0, a = 0, rss = 0;
  ASSERT_TRUE(in >> c >> a >> rss) << oracle.out;
  // The constant sits at its bound 5, so it gets an absolute tolerance; the amplitude and RSS get
  // tolerances relative to their size.
  EXPECT_NEAR(c, fit["noise[0]"], 1e-5) << r.out;
  EXPECT_NEAR(a, fit["signal[0]"], 1e-4 * std::fabs(a)) << r.out;
  EXPECT_NEAR(rss, fit["rss"], 1e-4 * rss) << r.out;
}

}  // namespace
