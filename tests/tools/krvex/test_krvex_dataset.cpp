// The fitting program's dataset mode end to end: datasets written with
// nibabel, fitted by the real krvex with the real plug-ins, the maps read
// back with nibabel and checked with numpy.
#include <dirent.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "krvex_output.h"
#include "test_util.h"

namespace {

using kovatest::RunResult;
using kovatest::TempDir;

// The test datasets: series.nii, 8x6x5 voxels, 40 points 1.5 s apart,
// c0 + c1*t + a*exp(b*t) + noise (sigma 0.3), truth in truth.npy; voxel 0
// constant, voxel 1 holding a NaN; mask.nii leaves out every 7th voxel.
// Refused inputs: flat.nii (3-D), small_mask.nii (other grid), short.nii
// (3 points), untimed.nii (no time step), shifted_mask.nii and
// rotated_mask.nii (same sizes, other origin or a turn of 10 degrees),
// huge_tr.nii (a time step that leaves single precision), lone_mask.nii
// (only the constant voxel), empty_mask.nii (no voxel).
const char kMakeData[] = R"(
import nibabel as nib, numpy as np
rng = np.random.default_rng(7)
shape, nt, tr, sigma = (8, 6, 5), 40, 1.5, 0.3
truth = np.stack([rng.uniform(10, 30, shape), rng.uniform(-0.05, 0.05, shape),
                  rng.uniform(20, 60, shape), rng.uniform(-0.15, -0.03, shape)], axis=-1)
t = np.arange(nt) * tr
y = truth[..., 0, None] + truth[..., 1, None] * t + truth[..., 2, None] * np.exp(truth[..., 3, None] * t)
y += rng.normal(0, sigma, y.shape)
y[0, 0, 0] = 7.0
y[1, 0, 0, 5] = np.nan
np.save('truth.npy', truth)
def save(name, data, zooms, affine=np.diag([2.0, 2.0, 3.0, 1.0])):
    img = nib.Nifti1Image(data, affine)
    img.header.set_zooms(zooms)
    img.header.set_xyzt_units('mm', 'sec')
    nib.save(img, name)
save('series.nii', y.astype(np.float32), (2.0, 2.0, 3.0, tr))
mask = (np.arange(np.prod(shape)) % 7 != 3).reshape(shape, order='F').astype(np.uint8)
save('mask.nii', mask, (2.0, 2.0, 3.0))
save('flat.nii', y[..., 0].astype(np.float32), (2.0, 2.0, 3.0))
save('small_mask.nii', mask[:5], (2.0, 2.0, 3.0))
save('short.nii', y[..., :3].astype(np.float32), (2.0, 2.0, 3.0, tr))
save('untimed.nii', y.astype(np.float32), (2.0, 2.0, 3.0, 0.0))
shifted = np.diag([2.0, 2.0, 3.0, 1.0])
shifted[:3, 3] = [10.0, -4.0, 6.0]
save('shifted_mask.nii', mask, (2.0, 2.0, 3.0), shifted)
c, s = np.cos(np.radians(10)), np.sin(np.radians(10))
turned = np.diag([2.0, 2.0, 3.0, 1.0])
turned[:2, :2] = [[2 * c, -2 * s], [2 * s, 2 * c]]
save('rotated_mask.nii', mask, (2.0, 2.0, 3.0), turned)
save('huge_tr.nii', y.astype(np.float32), (2.0, 2.0, 3.0, 1e38))
lone = np.zeros(shape, np.uint8)
lone[0, 0, 0] = 1
save('lone_mask.nii', lone, (2.0, 2.0, 3.0))
save('empty_mask.nii', np.zeros(shape, np.uint8), (2.0, 2.0, 3.0))
)";

// Checks maps.nii against the data: labels, zeros where nothing was
// fitted, parameters within a few standard errors of the truth, and RSS,
// R2 and F against numpy from the fitted curves (F's baseline by
// linear least squares), F's p-value against scipy.stats.f.sf, AIC and
// BIC from their formulas, and the standard errors against the
// covariance of scipy's curve_fit started at krvex's fit (NaN where a
// parameter is at a bound).  With a second argument, the fitted series
// and residuals of the datasets PREFIX_fit.nii and PREFIX_res.nii too.
const char kCheckMaps[] = R"(
import sys, nibabel as nib, numpy as np, warnings
from scipy.optimize import curve_fit
from scipy.stats import f as fdist
img = nib.load(sys.argv[1])
maps = np.asarray(img.dataobj, dtype=np.float64)
y = np.asarray(nib.load('series.nii').dataobj, dtype=np.float64)
mask = np.asarray(nib.load('mask.nii').dataobj) != 0
truth = np.load('truth.npy')
labels = [e.get_content().decode() for e in img.header.extensions if e.get_code() == 6]
params = ['noise:constant', 'noise:linear', 'signal:a', 'signal:b']
assert labels and labels[0].split('\n')[1:15] == params + ['RSS', 'R2', 'F', 'p(F) df=2,36',
    'AIC', 'BIC'] + ['SE:' + p for p in params], labels
assert maps.shape == (8, 6, 5, 14), maps.shape
# The sidecar beside the maps: the same labels, how they were made.
import json, shlex
side = json.load(open(sys.argv[1].replace('.nii', '') + '.json'))
assert [b['Label'] for b in side['SubBricks']] == labels[0].split('\n')[1:1 + maps.shape[3]], side
assert [b['Index'] for b in side['SubBricks']] == list(range(maps.shape[3])), side
assert side['Program'] == 'krvex' and side['Version'], side
units = {b['Label']: b.get('Units') for b in side['SubBricks']}
assert units['RSS'] == 'squared data units' and all(b['Description'] for b in side['SubBricks']), side
words = shlex.split(side['CommandLine'])
assert words[0].endswith('/krvex') and words[words.index('-prefix') + 1] == sys.argv[1], words
assert (side['Input'], side['Mask'], side['TimePoints'], side['TimeStep']) == (
    'series.nii', 'mask.nii', 40, 1.5), side
assert side['DegreesOfFreedom'] == {'F': [2, 36], 'Residual': 36}, side
assert [m['Name'] for m in (side['NoiseModel'], side['SignalModel'])] == ['Linear', 'Exp'], side
assert side['SignalModel']['Parameters'][1] == {'Name': 'b', 'Lower': -0.5, 'Upper': 0}, side
assert side['VoxelsFitted'] == 204 and side['VoxelsInMask'] == 206, side
nt, t = 40, np.arange(40) * 1.5
skip = ~mask
skip[0, 0, 0] = skip[1, 0, 0] = True
assert not maps[skip].any(), 'maps not 0 outside the mask, at the constant or NaN voxel'
model = lambda t, c0, c1, a, b: c0 + c1 * t + a * np.exp(b * t)
def analytic_se(c0, c1, a, b, v):
    J = np.column_stack([np.ones(nt), t, np.exp(b * t), a * t * np.exp(b * t)])
    rss = np.sum((v - model(t, c0, c1, a, b)) ** 2)
    return np.sqrt(np.diag(np.linalg.inv(J.T @ J)) * rss / (nt - 4))
worst, at_bound, compared = 0.0, 0, 0
for idx in zip(*np.nonzero(~skip)):
    c0, c1, a, b, rss, r2, f, p, aic, bic = maps[idx][:10]
    se = maps[idx][10:14]
    v = y[idx]
    curve = model(t, c0, c1, a, b)
    rss_np = np.sum((v - curve) ** 2)
    assert abs(rss - rss_np) <= 1e-4 * rss_np, (idx, rss, rss_np)
    tss = np.sum((v - v.mean()) ** 2)
    assert abs(r2 - (1 - rss_np / tss)) <= 1e-6, (idx, r2, 1 - rss_np / tss)
    base = np.column_stack([np.ones(nt), t])
    rss0 = np.sum((v - base @ np.linalg.lstsq(base, v, rcond=None)[0]) ** 2)
    f_np = ((rss0 - rss_np) / 2) / (rss_np / (nt - 4))
    assert abs(f - f_np) <= 1e-4 * f_np, (idx, f, f_np)
    p_sp = fdist.sf(f_np, 2, 36)
    assert abs(p - p_sp) <= 2e-3 * p_sp + 1e-30, (idx, p, p_sp)
    assert abs(aic - (nt * np.log(rss_np / nt) + 8)) <= 1e-3, (idx, aic)
    assert abs(bic - (nt * np.log(rss_np / nt) + 4 * np.log(nt))) <= 1e-3, (idx, bic)
    if not (-0.5 + 5e-5 < b < -5e-5):
        assert np.isnan(se[3]) and not np.isnan(se[:3]).any(), (idx, b, se)
        at_bound += 1
        continue
    # At krvex's parameters: s2 inv(J'J) with the analytic Jacobian.
    se_j = analytic_se(c0, c1, a, b, v)
    assert np.allclose(se, se_j, rtol=1e-3, atol=0), (idx, se, se_j)
    # curve_fit's covariance, where it confirms krvex's minimum: the same
    # minimum to a hundredth of a standard error (the models compute in
    # single precision, whose rounding of the RSS, about 1e-7 of it, leaves
    # the minimum undetermined by about 2e-3 standard errors).  Where the
    # exponential is nearly a line, the standard errors change by as much
    # as 0.3 % over that distance: curve_fit's are compared with that
    # change, at its own minimum, allowed for.
    with warnings.catch_warnings():
        warnings.simplefilter('ignore')
        popt, pcov = curve_fit(model, t, v, p0=[c0, c1, a, b])
    if (abs(popt - [c0, c1, a, b]) <= 1e-2 * se).all():
        se_sp = np.sqrt(np.diag(pcov))
        moved = abs(analytic_se(*popt, v) / se_j - 1)
        assert (abs(se - se_sp) <= (2e-3 + moved) * se_sp).all(), (idx, se, se_sp, moved)
        compared += 1
    z = np.abs(maps[idx][:4] - truth[idx]) / se
    worst = max(worst, z.max())
    assert z.max() < 6, (idx, maps[idx][:4], truth[idx], se)
assert compared >= 40, compared
if len(sys.argv) > 2:
    fit = np.asarray(nib.load(sys.argv[2] + '_fit.nii').dataobj, dtype=np.float64)
    res = nib.load(sys.argv[2] + '_res.nii')
    assert fit.shape == y.shape and res.shape == y.shape, (fit.shape, res.shape)
    assert abs(res.header.get_zooms()[3] - 1.5) < 1e-6, res.header.get_zooms()
    res = np.asarray(res.dataobj, dtype=np.float64)
    assert not fit[skip].any() and not res[skip].any()
    for idx in zip(*np.nonzero(~skip)):
        curve = model(t, *maps[idx][:4])
        assert np.allclose(fit[idx], curve, rtol=1e-5, atol=1e-4), idx
        assert np.allclose(res[idx], y[idx] - curve, rtol=0, atol=1e-4), idx
    # Their sidecars: one sub-brick per time point, the source and the maps.
    for what, suffix in (('fitted', '_fit'), ('residuals', '_res')):
        side = json.load(open(sys.argv[2] + suffix + '.json'))
        assert [b['Label'] for b in side['SubBricks']] == [what + '#%d' % i for i in range(nt)], side
        assert all(b['Units'] == 'data units' and b['Description'] for b in side['SubBricks']), side
        assert (side['Program'], side['Input'], side['Mask'], side['TimeStep'], side['Maps']) == (
            'krvex', 'series.nii', 'mask.nii', 1.5, sys.argv[1]), side
print('ok', worst, at_bound, compared)
)";

// Builds the command shared by most dataset tests: the exponential signal plug-in over the linear
// noise plug-in, signal parameter 1 (the b of a*exp(b*t)) held to [-0.5, 0], and series.nii as
// input. The bound is what lets the check script treat b within 5e-5 of -0.5 or 0 as at a bound
// and expect a NaN standard error there. The sidecar check reads the same numbers back as Lower
// -0.5 and Upper 0.
std::vector<std::string> fit_args(std::vector<std::string> extra) {
  std::vector<std::string> a = {"-fit",
                                "-signal",
                                plugin("fitmod_expo"),
                                "-noise",
                                plugin("fitmod_lin"),
                                "-sbound",
                                "1",
                                "-0.5",
                                "0",
                                "-input",
                                "series.nii"};
  // The caller's options go after -input, so each test adds only what it varies: prefix, mask,
  // jobs, dt or extra outputs.
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

// Returns the names in the folder as a set, so two listings compare equal whatever order readdir
// gives. The set also holds "." and "..", which cancel out in the comparison.
std::set<std::string> listing(const TempDir &dir) {
  std::set<std::string> names;
  // If the folder cannot be opened the set stays empty; a later comparison then shows the
  // difference instead of crashing.
  if (DIR *d = opendir(dir.path().c_str())) {
    while (dirent *e = readdir(d)) names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

// Each test gets its own temporary folder, and SetUp writes the datasets into it, so outputs of
// one test never meet another's.
class KrvexDataset : public ::testing::Test {
 protected:
  void SetUp() override {
    RunResult r = py(dir_, kMakeData);
    // ASSERT stops the test here if the Python generator failed, before krvex runs on files that
    // do not exist.
    ASSERT_EQ(0, r.status) << r.err;
  }
  TempDir dir_;
};

TEST_F(KrvexDataset, MapsMatchTheTruthAndNumpy) {
  // Runs the full dataset path with two workers and both per-time-point outputs under the prefix
  // "out", which the check script gets as its second argument.
  RunResult r = krvex(dir_, fit_args({"-mask", "mask.nii", "-prefix", "maps.nii", "-jobs", "2",
                                      "-fitted", "out_fit.nii", "-residuals", "out_res.nii"}));
  // The counts follow from the mask. Of 8*6*5 = 240 voxels, those with flat index i % 7 == 3 (i =
  // 3, 10, ... 234) are left out: 34 of them, leaving 206. Voxels 0 and 1, both kept by the mask,
  // are the constant and the NaN voxel, so 204 are fitted. Only the NaN voxel counts as non-finite
  // in the first line.
  ASSERT_EQ(0, r.status) << r.err;
  // Standard error is not a terminal here: no progress bar, only the
  // warning about the voxel holding a NaN and the report of the fits.
  EXPECT_EQ(
      "** krvex: 1 voxel(s) hold non-finite values; their maps are 0\n"
      "++ krvex: 204 voxel(s) fitted; R2 < 0 in 0 (0.0%); at a bound: none\n",
      r.err);
  // The check script exits non-zero on its first failed assert. Both streams are printed so the
  // failing assertion and its values appear in the test log.
  RunResult check = py(dir_, kCheckMaps, {"maps.nii", "out"});
  EXPECT_EQ(0, check.status) << check.out << check.err;
}

TEST_F(KrvexDataset, WarnsOfASignalModelThatCannotFitTheRun) {
  // 40 points 0.5 s apart: GammaVar's default onset (45 to 75 s) is after
  // the run, so the model is 0 at every point.
  RunResult r = krvex(
      dir_, {"-fit", "-signal", plugin("fitmod_gamvar"), "-noise", plugin("fitmod_lin"), "-input",
             "series.nii", "-dt", "0.5", "-mask", "mask.nii", "-prefix", "g.nii", "-jobs", "1"});
  // The warning is not fatal: krvex still exits 0 and writes its maps.
  EXPECT_EQ(0, r.status) << r.err;
  // find returning 0 requires the warning to be the very first thing on standard error. The run's
  // span is 40 points * 0.5 s, so t = 0 to 19.5 s.
  EXPECT_EQ(0u, r.err.find("** krvex: warning: the signal model GammaVar is 0 at every time "
                           "point of this run (t = 0 to 19.5 s) with its bounds; signal:t0 is "
                           "45 s to 75 s: give it a range that fits the run, e.g. -sbound 0 0 "
                           "14.6\n"))
      << r.err;
}

// Splitting voxels among workers must not change any result: the whole maps file, header included,
// must be byte-identical for 1, 2 and 3 workers.
TEST_F(KrvexDataset, SameOutputWhateverTheNumberOfWorkers) {
  std::string first;
  // No mask is given here, so every voxel of the grid is fitted by each worker count.
  for (const char *jobs : {"1", "2", "3"}) {
    const std::string out = std::string("jobs") + jobs + ".nii";
    RunResult r = krvex(dir_, fit_args({"-prefix", out, "-jobs", jobs}));
    ASSERT_EQ(0, r.status) << r.err;
    const std::string bytes = kovatest::read_file(dir_.file(out));
    // More than 352 bytes means the file holds voxel data past the single-file NIfTI-1 header, so
    // the comparison is not between two empty or header-only files.
    ASSERT_GT(bytes.size(), 352u);
    // The first pass, with one worker, stores its bytes; that pass compares with itself, and the
    // later passes compare against it.
    if (first.empty()) first = bytes;
    EXPECT_TRUE(bytes == first) << "-jobs " << jobs << " differs from -jobs 1";
  }
}

// A series in every voxel type that converters and nibabel write is fitted
// as the same values in float32: the maps agree bit for bit.
TEST(KrvexDatasetTypes, EveryVoxelTypeFitsAsItsFloatValues) {
  TempDir dir;
  // The Python snippet writes one 2x2x2 series of 16 points in every voxel type the helper knows,
  // each with a reference copy, and prints one "name path ref" line per type. Taking the values
  // modulo 101 keeps them integers from 0 to 100, which every integer type can hold.
  RunResult made = py(dir,
                      "import sys, numpy as np\n"
                      "sys.path.insert(0, '" KOVA_SOURCE_DIR
                      "/tests/common')\n"
                      "from field_types import save_in_every_type\n"
                      "t = np.arange(16)\n"
                      "level = np.arange(8).reshape((2, 2, 2, 1))\n"
                      "a = np.rint(10 + 5 * level + 70 * np.exp(-t / (3 + level))) % 101\n"
                      "for name, path, ref in save_in_every_type(a.astype(int), '.', 's'):\n"
                      "    print(name, path, ref)\n");
  ASSERT_EQ(0, made.status) << made.err;
  // Parsing stops at the first line that does not give three words, so any extra output from the
  // helper would end the loop early. The runs count below catches that.
  std::istringstream files(made.out);
  std::string name, path, ref;
  int runs = 0;
  while (files >> name >> path >> ref) {
    std::string maps[2];
    // k = 0 fits the typed file, and k = 1 fits its reference copy. Both get the same -dt 1 and
    // one worker, so only the input type differs between them.
    for (int k = 0; k < 2; ++k) {
      const std::string out = "maps_" + name + (k ? "_ref" : "") + ".nii";
      RunResult r = krvex(dir, {"-fit", "-signal", plugin("fitmod_expo"), "-noise",
                                plugin("fitmod_lin"), "-sbound", "1", "-0.5", "0", "-input",
                                k ? ref : path, "-dt", "1", "-jobs", "1", "-prefix", out});
      ASSERT_EQ(0, r.status) << name << ": " << r.err;
      maps[k] = kovatest::read_file(dir.file(out));
    }
    // The file must be longer than the header plus the 8*7*4 bytes compared below, or the tail
    // would include header bytes.
    ASSERT_GT(maps[0].size(), 352u + 8 * 7 * 4) << name;
    // Only the trailing 8*7*4 bytes of the two maps files are compared, so header differences that
    // follow from the input type do not count. Those trailing bytes must agree bit for bit.
    EXPECT_TRUE(maps[0].substr(maps[0].size() - 8 * 7 * 4) ==
                maps[1].substr(maps[1].size() - 8 * 7 * 4))
        << name << ": the maps differ from those of the float32 copy";
    ++runs;
  }
  // At least ten types must have been fitted; the helper's output is printed so a short list can
  // be seen.
  EXPECT_GE(runs, 10) << made.out;
}

TEST_F(KrvexDataset, PairOutputAndTheDatasetsTimeStepOrDt) {
  // The dataset's time step, then the same times given by -dt: the same maps.
  RunResult r = krvex(dir_, fit_args({"-prefix", "own", "-jobs", "1"}));
  ASSERT_EQ(0, r.status) << r.err;
  // -dt 1.5 is the step already stored in series.nii, so both runs fit the same times.
  r = krvex(dir_, fit_args({"-prefix", "given", "-dt", "1.5", "-jobs", "1"}));
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(kovatest::file_exists(dir_.file("own.native.hdr")));
  // Only the .img data files are compared between the two runs.
  EXPECT_EQ(kovatest::read_file(dir_.file("own.native.img")),
            kovatest::read_file(dir_.file("given.native.img")));
  // A different time step gives different maps.
  r = krvex(dir_, fit_args({"-prefix", "other", "-dt", "1", "-jobs", "1"}));
  ASSERT_EQ(0, r.status) << r.err;
  // With -dt 1 the times change, so the data must differ; this keeps the equality above from
  // passing only because the option is ignored.
  EXPECT_NE(kovatest::read_file(dir_.file("own.native.img")),
            kovatest::read_file(dir_.file("other.native.img")));
}

TEST_F(KrvexDataset, OverwritesOnlyWhenAsked) {
  kovatest::write_file(dir_.file("maps.nii"), "keep me");
  // No -overwrite here. The run must fail with status 1 and leave the existing file's contents as
  // they were.
  RunResult r = krvex(dir_, fit_args({"-prefix", "maps.nii"}));
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("already exists")) << r.err;
  EXPECT_EQ("keep me", kovatest::read_file(dir_.file("maps.nii")));
  // The second run adds the mask because the check script reads mask.nii and expects zeros outside
  // it.
  r = krvex(dir_, fit_args({"-prefix", "maps.nii", "-overwrite", "-mask", "mask.nii"}));
  ASSERT_EQ(0, r.status) << r.err;
  // Only one argument is given, so the script skips the fitted and residual datasets, which this
  // run does not write.
  RunResult check = py(dir_, kCheckMaps, {"maps.nii"});
  EXPECT_EQ(0, check.status) << check.out << check.err;
}

// The Python helper gives krvex a pseudo-terminal as standard error and copies everything it draws
// to the script's standard output.
TEST_F(KrvexDataset, ProgressBarOnATerminal) {
  // Standard error on a pseudo-terminal: the bar is drawn and ends the line.
  const char script[] = R"(
import os, pty, subprocess, sys
master, slave = pty.openpty()
p = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=slave)
os.close(slave)
seen = b''
while True:
    try:
        chunk = os.read(master, 4096)
    except OSError:
        break
    if not chunk:
        break
    seen += chunk
sys.stdout.write(seen.decode(errors='replace'))
sys.exit(p.wait())
)";
  // kKrvex is the program's path; the helper runs it as given, so the first argument must be the
  // executable.
  std::vector<std::string> args = {kKrvex};
  for (const std::string &a : fit_args({"-prefix", "maps.nii", "-mask", "mask.nii"}))
    args.push_back(a);
  // In the helper, the parent closes its copy of the slave end so that reading the master fails or
  // returns nothing once krvex exits. It then exits with krvex's own status, which this line
  // checks.
  RunResult r = py(dir_, script, args);
  ASSERT_EQ(0, r.status) << r.out << r.err;
  // The finished bar starts with a carriage return and counts all 206 mask voxels, including the
  // two that cannot be fitted.
  EXPECT_NE(std::string::npos, r.out.find("\r[##############################] 206/206 voxels"))
      << r.out;
  EXPECT_NE(std::string::npos, r.out.find("total")) << r.out;
}

TEST_F(KrvexDataset, AModelErrorInTheWorkersIsPrintedOnce) {
  // The model fails only after the program's own calls, in each worker.
  std::vector<std::string> args = {kKrvex,    "-fit",
                                   "-signal", plugin("testmod_fail"),
                                   "-noise",  plugin("fitmod_lin"),
                                   "-input",  "series.nii",
                                   "-prefix", "maps.nii",
                                   "-jobs",   "3"};
  // The run goes through kovatest::run directly so the environment variable can be set. The test
  // plug-in reads it, and per the test's comment it then fails only after the program's own calls.
  RunResult r = kovatest::run(args, "", dir_.path(), {"KRVEX_TESTMOD_CALLS=300"});
  EXPECT_EQ(1, r.status) << r.err;
  // Counts every occurrence by searching again one character past the last hit. Three workers each
  // meet the failure, yet the message must appear exactly once.
  size_t copies = 0;
  for (size_t at = r.err.find("unusable settings"); at != std::string::npos;
       at = r.err.find("unusable settings", at + 1))
    ++copies;
  EXPECT_EQ(1u, copies) << r.err;
  // Besides the model's own message, the parent reports that a worker exited with status 1.
  EXPECT_NE(std::string::npos, r.err.find("fitting stopped: a worker process exited with status 1"))
      << r.err;
  // A failed fit must not leave a partial maps file behind.
  EXPECT_FALSE(kovatest::file_exists(dir_.file("maps.nii")));
}

// One refused command line: the test name, the arguments after -fit, and a piece of the message
// standard error must contain.
struct Refusal {
  const char *name;
  std::vector<std::string> args;  // after -fit; "@X" is plugin X
  const char *message;
};

// Lets gtest print a case by its name instead of a dump of its bytes.
void PrintTo(const Refusal &c, std::ostream *os) { *os << c.name; }

class KrvexDatasetRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(KrvexDatasetRefusals, ExitOneWithMessageAndNothingWritten) {
  const Refusal &c = GetParam();
  TempDir dir;
  // Each case makes its own folder and datasets, since the fixture above is not used by
  // parameterized tests.
  RunResult made = py(dir, kMakeData);
  ASSERT_EQ(0, made.status) << made.err;
  // A file that is not a loadable object and a six-line text series are made before the listing,
  // so they are part of the "before" state, and only what krvex writes can differ.
  kovatest::write_file(dir.file("junk.so"), "not an object file");
  kovatest::write_file(dir.file("series.1D"), "1\n2\n3\n4\n5\n6\n");
  const std::set<std::string> before = listing(dir);
  std::vector<std::string> args = {"-fit", "-prefix", "out.nii"};
  // Arguments starting with '@' are replaced by the path of the plug-in named after it; all others
  // are passed as given.
  for (const std::string &a : c.args) args.push_back(a[0] == '@' ? plugin(a.substr(1)) : a);
  RunResult r = krvex(dir, args);
  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
  // rfind with position 0 only matches at the start: standard error must begin with "** ".
  EXPECT_EQ(0u, r.err.rfind("** ", 0)) << r.err;
  // A refusal must write nothing: no maps, no sidecar, no partial output.
  EXPECT_EQ(before, listing(dir)) << "files were written";
}

// The usual model pair and bound. Some cases leave it out to test the plug-in path or to drop the
// bound on b.
#define MODELS "-signal", "@fitmod_expo", "-noise", "@fitmod_lin", "-sbound", "1", "-0.5", "0"
// FittedOntoTheMaps collides -fitted with the -prefix file, both out.nii.
// FewerPointsThanFreeParameters has 3 points against 2 noise plus 2 signal parameters.
// StepLeavesSingle fails at point 4 because 4*1e38 = 4e38 exceeds the largest float, about 3.4e38,
// while 3e38 does not. The last lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, KrvexDatasetRefusals,
    ::testing::Values(
        Refusal{"ThreeDimensional", {MODELS, "-input", "flat.nii"}, "is a 3-D dataset"},
        Refusal{"FittedOntoTheMaps",
                {MODELS, "-input", "series.nii", "-fitted", "out.nii"},
                "two outputs would be written to './out.nii'"},
        Refusal{"ResidualsOntoAnExistingDataset",
                {MODELS, "-input", "series.nii", "-residuals", "series.nii"},
                "already exists (give -overwrite to replace it)"},
        Refusal{"MaskOfAnotherGrid",
                {MODELS, "-input", "series.nii", "-mask", "small_mask.nii"},
                "is on a 5x6x5 grid, the input on 8x6x5"},
        Refusal{"FewerPointsThanFreeParameters",
                {MODELS, "-input", "short.nii"},
                "have 3 points, fewer than the 4 free parameters"},
        Refusal{"NoTimeStep", {MODELS, "-input", "untimed.nii"}, "has no time step; give -dt"},
        Refusal{"MissingInput", {MODELS, "-input", "absent.nii"}, "cannot read the input dataset"},
        Refusal{"MissingMask",
                {MODELS, "-input", "series.nii", "-mask", "absent.nii"},
                "cannot read the mask"},
        Refusal{"PluginNotAnObject",
                {"-signal", "./junk.so", "-noise", "@fitmod_lin", "-input", "series.nii"},
                "cannot load plug-in"},
        Refusal{"PluginFailsInUse",
                {"-signal", "@testmod_fail", "-noise", "@fitmod_lin", "-input", "series.nii"},
                "** testmod_fail: unusable settings"},
        Refusal{"MaskWithAnotherOrigin",
                {MODELS, "-input", "series.nii", "-mask", "shifted_mask.nii"},
                "is not on the input's grid: its voxel-to-world mapping"},
        Refusal{"MaskTurned",
                {MODELS, "-input", "series.nii", "-mask", "rotated_mask.nii"},
                "is not on the input's grid: its voxel-to-world mapping"},
        Refusal{"StepLeavesSingle",
                {MODELS, "-input", "series.nii", "-dt", "1e38"},
                "the time step 1e+38 puts time point 4 out of single-precision range"},
        Refusal{"HeaderStepLeavesSingle",
                {MODELS, "-input", "huge_tr.nii"},
                "the time step 1e+38 puts time point 4 out of single-precision range"},
        Refusal{"NoFiniteFitAnywhere",
                {"-signal", "@fitmod_expo", "-noise", "@fitmod_lin", "-input", "series.nii", "-dt",
                 "1e36"},
                "no voxel could be fitted"},
        Refusal{"OnlyAConstantVoxel",
                {MODELS, "-input", "series.nii", "-mask", "lone_mask.nii"},
                "no voxel could be fitted"},
        Refusal{"EmptyMask",
                {MODELS, "-input", "series.nii", "-mask", "empty_mask.nii"},
                "selects no voxel"},
        Refusal{"TextColumnOnDataset",
                {MODELS, "-input", "series.nii", "-tcol", "0"},
                "apply to text input"},
        Refusal{"DatasetOptionOnText",
                {MODELS, "-input", "series.1D", "-jobs", "2"},
                "apply to a dataset"},
        Refusal{"NoWorkers",
                {MODELS, "-input", "series.nii", "-jobs", "0"},
                "option -jobs: 0 is out of range (1 to 1024)"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
