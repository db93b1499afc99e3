// The viewer plug-ins run through vplugrun on datasets in a scratch
// session folder: files on disk checked after renames, the statistic
// checked voxel by voxel against numpy (through nibabel), settings read
// back, and the next written dataset checked for its compression.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"
#include "thd_dataset.h"

namespace {

using kovatest::file_exists;
using kovatest::read_file;

// Drives the vplugrun binary as a child process, given a session folder and plug-in items, then
// checks its exit status, its exact output and error text, and the files it leaves. Each test
// writes its input datasets through the THD library with write_dataset and runs one or more
// plug-ins; several plug-ins can share one run when joined by "--". Outputs are read back through
// THD_open_dataset, or by a Python script that recomputes the statistic with numpy. Refusal cases
// share expect_refusals, which runs each case in the same folder and then calls a check the caller
// gives. kAllow is the default environment so that plug-ins needing permission load; the dialog
// test passes an empty list to see the refusal.
const std::string kRun = std::string(KOVA_BIN_DIR) + "/vplugrun";
const std::vector<std::string> kAllow = {"KOVA_ALLOW_ALL_PLUGINS=YES"};

std::string plugin(const char *name) { return std::string(KOVA_PLUGIN_DIR) + "/" + name + ".so"; }

kovatest::RunResult vplugrun(const std::string &session, std::vector<std::string> args,
                             const std::vector<std::string> &env = kAllow) {
  // The binary and the session come first, so callers give only the plug-in and its items; args is
  // taken by value, so this insert never touches the caller's vector.
  args.insert(args.begin(), {kRun, "-session", session});
  return kovatest::run(args, "", "", env);
}

// Write a dataset of nvals sub-bricks of float values f(voxel, t) into
// `dir` under prefix (which may carry ".img.gz") in view `view`.
template <typename F>
void write_dataset(const std::string &dir, const std::string &prefix, int view, int nx, int ny,
                   int nz, int nvals, F f, int kind = MRI_KIND_FLOAT) {
  // The view index set below picks the name part of the written files: 0 gives '.native', 1
  // '.aligned' and 2 '.standard', as the tests below rely on.
  THD_dataset *ds = THD_new_dataset(THD_int3{{nx, ny, nz}}, nullptr, nvals, kind);
  ASSERT_NE(ds, nullptr);
  ds->view_idx = view;
  const int nvox = nx * ny * nz;
  for (int t = 0; t < nvals; ++t) {
    void *data = std::malloc(static_cast<size_t>(nvox) * mri_kind_size(kind));
    for (int v = 0; v < nvox; ++v) {
      const float x = f(v, t);
      // SHORT rounds the value and INT rounds it after scaling by 1000, so 103.25 is stored as
      // 103250. The numpy check reads these stored integers back, so the scaling does not upset
      // its comparison.
      if (kind == MRI_KIND_SHORT)
        static_cast<int16_t *>(data)[v] = static_cast<int16_t>(std::lround(x));
      else if (kind == MRI_KIND_INT)
        static_cast<int32_t *>(data)[v] = static_cast<int32_t>(std::lround(x * 1000));
      else
        static_cast<float *>(data)[v] = x;
    }
    ASSERT_EQ(EDIT_substitute_brick(ds, t, kind, data), 0);
  }
  // A prefix ending in '.img.gz' gives a compressed data file, which the Rename fixture uses for
  // its aligned view.
  ASSERT_EQ(THD_write_3dim_dataset(dir.c_str(), prefix.c_str(), ds, 1), 1);
  THD_delete_dataset(ds, 0);
}

void write_volume(const std::string &dir, const std::string &prefix, int view, float base) {
  // A one-sub-brick 3x2x2 volume whose voxel v holds base + v; with base 20, voxel 5 reads 25.
  write_dataset(dir, prefix, view, 3, 2, 2, 1, [base](int v, int) { return base + v; });
}

// Each case, run with the plug-in, fails with exactly its message and
// leaves the files as `unchanged` checks.
struct Refusal {
  // Items that follow the plug-in path, e.g. {"Dataset=anat", "Prefix=brain"}; the last one labels
  // a failing check.
  std::vector<std::string> args;
  // The whole expected standard error, compared for equality.
  std::string err;
};
// A plug-in's message: the heading and the reason, boxed in stars.
std::string boxed(const std::string &heading, const std::string &why) {
  // The star line is as long as the longer of the two lines, so the box fits whichever is wider.
  const std::string stars(std::max(heading.size(), why.size()), '*');
  return stars + "\n" + heading + "\n" + why + "\n" + stars + "\n";
}

// Every case runs in the same session, so a case that wrongly changed files would also change what
// the later cases see; unchanged is called after each run to state which files must stay as they
// were.
template <typename F>
void expect_refusals(const std::string &session, const char *plug,
                     const std::vector<Refusal> &cases, F unchanged) {
  for (const Refusal &c : cases) {
    std::vector<std::string> args = {plugin(plug)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = vplugrun(session, args);
    // Status 1 marks a refusal; the last item is streamed so a failure tells which case it was.
    EXPECT_EQ(r.status, 1) << c.args.back();
    EXPECT_EQ(r.err, c.err);
    unchanged();
  }
}

// ---------------------------------------------------------------- rename

class Rename : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two views of 'anat' and an unrelated 'other' are made. before keeps the bytes of each anat
    // file in the listed order, so before[0] is the native header and before[3] the compressed
    // aligned data.
    write_volume(dir.path(), "anat", 0, 10);         // anat.native.hdr/.img
    write_volume(dir.path(), "anat.img.gz", 1, 20);  // anat.aligned.hdr/.img.gz
    write_volume(dir.path(), "other", 0, 30);
    for (const char *f :
         {"anat.native.hdr", "anat.native.img", "anat.aligned.hdr", "anat.aligned.img.gz"})
      before.push_back(read_file(dir.file(f)));
  }
  std::string file(const char *name) { return read_file(dir.file(name)); }
  kovatest::TempDir dir;
  std::vector<std::string> before;
};

TEST_F(Rename, RenamesEveryViewAndKeepsTheCompressionSuffix) {
  auto r = vplugrun(dir.path(), {plugin("vplug_dsname"), "Dataset=anat", "Prefix=brain"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const char *now[] = {"brain.native.hdr", "brain.native.img", "brain.aligned.hdr",
                       "brain.aligned.img.gz"};
  // The names line up with before, so each new name must hold exactly the bytes of its old one.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(file_exists(dir.file(now[i]))) << now[i];
    EXPECT_EQ(file(now[i]), before[i]) << now[i];
  }
  // Neither plain '.img' form of the aligned data may exist, so the gzip file was moved as it is,
  // not unpacked or copied under another ending.
  for (const char *gone : {"anat.native.hdr", "anat.native.img", "anat.aligned.hdr",
                           "anat.aligned.img.gz", "anat.aligned.img", "brain.aligned.img"})
    EXPECT_FALSE(file_exists(dir.file(gone))) << gone;
  // A dataset with another prefix is left alone.
  EXPECT_TRUE(file_exists(dir.file("other.native.hdr")));
  // The renamed pair opens and reads as before.
  THD_dataset *ds = THD_open_dataset(dir.file("brain.aligned.hdr").c_str());
  ASSERT_NE(ds, nullptr);
  ASSERT_EQ(THD_load_datablock(ds->datablk), 1);
  // Voxel 5 of the aligned volume was written as 20 + 5, so reading 25 shows the moved header
  // still finds its moved '.img.gz' data.
  EXPECT_EQ(static_cast<float *>(DSREC_ARRAY(ds, 0))[5], 25.0f);
  THD_delete_dataset(ds, 0);
}

const char *const kRenameFailed =
    "***********************************************\n"
    "RENAME_main: some file rename operations failed\n"
    "***********************************************\n";

// A rename that cannot complete changes nothing: every file of every view
// is checked before anything moves, a stray file under the new name in
// any compression is never paired with the dataset's header, and the
// reason is given.
TEST_F(Rename, AnyObstacleLeavesEveryFileInPlace) {
  // Each stray sits under the new prefix t2, in a view or a compression that differs from the
  // matching anat file; a '.img.bz2' and the plain '.img' of an '.img.gz' still block the rename.
  const struct {
    const char *stray;  // made in the session folder before the run
    const char *reason;
  } cases[] = {
      {"t2.aligned.img.gz", "'%D/t2.aligned.img.gz' already exists"},
      {"t2.native.img", "'%D/t2.native.img' already exists"},
      {"t2.aligned.img", "'%D/t2.aligned.img' already exists"},  // the plain form of a .gz
      {"t2.native.img.bz2", "'%D/t2.native.img.bz2' already exists"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.stray);
    // A fresh folder for each case, so strays left by earlier cases cannot reach the next one.
    kovatest::TempDir d;
    write_volume(d.path(), "anat", 0, 10);
    write_volume(d.path(), "anat.img.gz", 1, 20);
    // The listing is taken before the stray is written. After the run the stray's line is cut out
    // and the rest must match, so no file was added, removed or renamed.
    const std::string listing_before = kovatest::run({"/bin/ls", "-A", d.path()}).out;
    kovatest::write_file(d.file(c.stray), "not mine");
    auto r = vplugrun(d.path(), {plugin("vplug_dsname"), "Dataset=anat", "Prefix=t2"});
    EXPECT_EQ(r.status, 1);
    std::string reason = c.reason;
    // '%D' stands for the folder path, known only once the temporary folder exists.
    reason.replace(reason.find("%D"), 2, d.path());
    EXPECT_EQ(r.err, "** RENAME_main: nothing renamed: " + reason + "\n" + kRenameFailed);
    EXPECT_EQ(read_file(d.file(c.stray)), "not mine");
    std::string now = kovatest::run({"/bin/ls", "-A", d.path()}).out;
    const std::string stray_line = std::string(c.stray) + "\n";
    now.erase(now.find(stray_line), stray_line.size());
    EXPECT_EQ(now, listing_before);
    // anat still opens whole, and no t2 dataset appeared.
    THD_dataset *ds = THD_open_dataset(d.file("anat.native.hdr").c_str());
    ASSERT_NE(ds, nullptr);
    ASSERT_EQ(THD_load_datablock(ds->datablk), 1);
    // 15 is base 10 plus voxel 5 of the native volume.
    EXPECT_EQ(static_cast<float *>(DSREC_ARRAY(ds, 0))[5], 15.0f);
    THD_delete_dataset(ds, 0);
    // No t2 header means no half-renamed dataset was left.
    EXPECT_FALSE(file_exists(d.file("t2.native.hdr")));
  }
}

// vplugrun run as a user the folder's permissions apply to: as itself,
// or, when this is root, as nobody.
kovatest::RunResult vplugrun_unprivileged(const std::string &session,
                                          std::vector<std::string> args) {
  args.insert(args.begin(), {kRun, "-session", session});
  // Folder permission bits do not hold back root, so under root the run is wrapped in setpriv,
  // switching user and group to 65534 with no extra groups. Any other user already meets the 0555
  // folder as itself.
  if (geteuid() == 0)
    args.insert(args.begin(),
                {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  return kovatest::run(args, "", "", kAllow);
}

// In a folder where files cannot be made or renamed nothing changes, and
// the message says why.
TEST_F(Rename, ReadOnlyFolderSaysWhy) {
  // Six sub-bricks let vplug_tstat pass its input checks, since the default Ignore of 3 leaves 3
  // points, so it can only stop when it writes.
  write_dataset(dir.path(), "ts", 0, 3, 2, 2, 6, [](int v, int t) { return 1.0f * v * t; });
  // 0555 still allows reading and listing, but forbids making or renaming entries.
  ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
  auto r =
      vplugrun_unprivileged(dir.path(), {plugin("vplug_dsname"), "Dataset=anat", "Prefix=brain"});
  auto s = vplugrun_unprivileged(dir.path(), {plugin("vplug_tstat"), "3D+time=ts", "Prefix=mean"});
  // Write permission comes back before any check, so the temporary folder can be cleared whatever
  // the outcome.
  chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "** RENAME_main: nothing renamed: cannot rename files in '" + dir.path() +
                       "': Permission denied\n" + kRenameFailed);
  EXPECT_EQ(file("anat.native.hdr"), before[0]);
  EXPECT_FALSE(file_exists(dir.file("brain.native.hdr")));
  EXPECT_EQ(s.status, 1);
  // The tstat message is looked for inside the error text rather than matched whole, so other
  // lines may come with it.
  EXPECT_NE(s.err.find("cannot write '" + dir.file("mean.native.hdr") + "': Permission denied\n"),
            std::string::npos)
      << s.err;
  EXPECT_FALSE(file_exists(dir.file("mean.native.hdr")));
}

TEST_F(Rename, RefusedInputsMoveNothing) {
  // Bad prefixes share one boxed heading, each with its own reason; a tab shows as '?' in the
  // message. The last three cases are refused by vplugrun itself, in one line with its '**
  // vplugrun:' prefix.
  const std::string head = "RENAME_main:bad prefix";
  const std::vector<Refusal> cases = {
      {{"Dataset=anat", "Prefix=other"}, boxed(head, "dataset 'other' exists in the session")},
      {{"Dataset=anat", "Prefix=sub/brain"},
       boxed(head, "'sub/brain' holds a blank, a '/' or a byte that is not printable")},
      {{"Dataset=anat", "Prefix=br\tain"},
       boxed(head, "'br?ain' holds a blank, a '/' or a byte that is not printable")},
      {{"Dataset=anat", "Prefix=brain.nii"},
       boxed(head, "'brain.nii' ends with '.nii', a dataset file ending")},
      {{"Dataset=anat", "Prefix=.brain"}, boxed(head, "'.brain' starts with '.'")},
      {{"Dataset=anat", "Prefix=.."}, boxed(head, "'..' starts with '.'")},
      {{"Dataset=anat", "Prefix="}, boxed(head, "the prefix is empty")},
      {{"Dataset=nosuch", "Prefix=brain"}, "** vplugrun: no dataset 'nosuch' in the session\n"},
      {{"Prefix=brain"},
       "** vplugrun: option 1 'Input' needs a dataset for 'Dataset' (" + plugin("vplug_dsname") +
           " -help shows the items)\n"},
      {{"Datset=anat"},
       "** vplugrun: 'Datset=anat': no item 'Datset' (" + plugin("vplug_dsname") +
           " -help shows the items)\n"},
  };
  // After each refusal, the native header and the compressed aligned data must be byte for byte as
  // they were set up.
  expect_refusals(dir.path(), "vplug_dsname", cases, [&] {
    EXPECT_EQ(file("anat.native.hdr"), before[0]);
    EXPECT_EQ(file("anat.aligned.img.gz"), before[3]);
  });
}

// ------------------------------------------------------------- statistic

const char *const kNumpyCheck = R"PY(
import sys, numpy as np, nibabel as nib
inp, out, method, ignore = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
x = np.asarray(nib.load(inp).dataobj).astype(np.float64)
if x.ndim == 3: x = x[..., None]
x = x.reshape(-1, x.shape[-1], order='F')[:, ignore:]   # voxel index x fastest
n = x.shape[1]
i = np.arange(n) - 0.5 * (n - 1)
mean = x.mean(axis=1)
slope = ((x - mean[:, None]) * i).sum(axis=1) / (i * i).sum()
d = (x - mean[:, None] - slope[:, None] * i).astype(np.float32)
sigma = np.sqrt((d * d).astype(np.float64).sum(axis=1) / (n - 1))
with np.errstate(divide='ignore', invalid='ignore'):
    cvar = np.where(mean != 0, sigma / np.abs(mean), 0.0)
want = {'Mean': mean, 'Slope': slope, 'Sigma': sigma, 'CVar': cvar}[method]
got = np.asarray(nib.load(out).dataobj).astype(np.float64).reshape(-1, order='F')
err = np.abs(got - want) / np.maximum(1.0, np.abs(want))
print(len(got), len(want), float(err.max()))
)PY";

// Series: a level per voxel, a trend, noise; voxel 0 has mean 0 and voxel
// 1 a constant series.
float series_value(int v, int t) {
  // The noise table is built once, on the first call, from the fixed seed 7, so every dataset made
  // from this function gets the same values in every run.
  static std::vector<float> noise = [] {
    std::mt19937 rng(7);
    std::normal_distribution<float> g(0.0f, 3.0f);
    std::vector<float> n(60 * 40);
    for (float &e : n) e = g(rng);
    return n;
  }();
  // Voxel 0 alternates ±1.5, so over an even number of points (Ignore=0 of 20 leaves 20) its mean
  // is exactly 0 and CVar must take its zero branch. Voxel 1 is constant, so its sigma is 0.
  if (v == 0) return (t % 2 == 0) ? 1.5f : -1.5f;
  if (v == 1) return 7.0f;
  // Other voxels have a level of 100 + 3v, a trend of 0.25·(v % 5) per point, and noise. The index
  // v*40+t stays below 2400 for v < 60 and t < 40 (at most 59*40+19 = 2379), so no two points
  // share a noise value.
  return 100.0f + 3.0f * v + 0.25f * (v % 5) * t + noise[(v * 40 + t) % noise.size()];
}

class Statistic : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each series is 5x4x3 = 60 voxels by 20 points, written as float, short and int; 'vol' has a
    // single sub-brick for the refusal cases.
    write_dataset(dir.path(), "ts", 0, 5, 4, 3, 20, series_value);
    write_dataset(dir.path(), "tsshort", 0, 5, 4, 3, 20, series_value, MRI_KIND_SHORT);
    write_dataset(dir.path(), "tsint", 0, 5, 4, 3, 20, series_value, MRI_KIND_INT);
    write_volume(dir.path(), "vol", 0, 1);
  }
  kovatest::TempDir dir;
};

TEST_F(Statistic, EveryMethodMatchesNumpyVoxelByVoxel) {
  struct Case {
    const char *input, *method, *ignore;
  };
  // A null ignore leaves the item out, so the plug-in's default applies. '20' on a 20-point series
  // must be refused, and 'cvar' checks that a choice is matched in any case.
  const Case cases[] = {{"ts", "Mean", nullptr},    {"ts", "Slope", "0"},
                        {"ts", "Sigma", "3"},       {"ts", "CVar", "5"},
                        {"tsshort", "Sigma", "20"}, {"tsshort", "cvar", "1"},
                        {"tsint", "Slope", "2"}};
  int k = 0;
  for (const Case &c : cases) {
    const std::string prefix = "st" + std::to_string(k++);
    std::vector<std::string> args = {plugin("vplug_tstat"), std::string("3D+time=") + c.input,
                                     std::string("Method=") + c.method, "Prefix=" + prefix};
    // 3 is the default Ignore the help lists, and so what numpy must skip when no item is given.
    const std::string ignore = c.ignore != nullptr ? c.ignore : "3";
    if (c.ignore != nullptr) args.push_back(std::string("Ignore=") + c.ignore);
    auto r = vplugrun(dir.path(), args);
    // Only this case expects a refusal: 20 points less 20 ignored leaves none, so no output header
    // may be written.
    if (std::string(c.input) == "tsshort" && ignore == "20") {
      // 20 points, 20 ignored: nothing left to detrend.
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("ignoring 20 leaves fewer than 2"), std::string::npos) << r.err;
      EXPECT_FALSE(file_exists(dir.file(prefix + ".native.hdr")));
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "no progress bar when standard error is not a terminal";
    // The numpy script looks methods up by their exact names, so the lower-case spelling is mapped
    // back.
    const std::string method =
        std::string(c.method) == "cvar" ? "CVar" : c.method;  // typed in any case
    // The script flattens voxels with x fastest, matching the dataset's voxel order, and drops the
    // first 'ignore' points. It fits the mean and a least-squares slope against indices centred on
    // 0 (for n = 17 they run from -8 to 8), takes sigma of the float32 residual with n-1, and
    // takes CVar as sigma/|mean|, or 0 where the mean is 0. It prints both voxel counts and the
    // largest error, relative where |want| exceeds 1.
    auto py = kovatest::run({KOVA_PYTHON, "-c", kNumpyCheck,
                             dir.file(std::string(c.input) + ".native.hdr"),
                             dir.file(prefix + ".native.hdr"), method, ignore});
    ASSERT_EQ(py.status, 0) << py.err;
    unsigned n1 = 0, n2 = 0;
    double err = 1;
    ASSERT_EQ(std::sscanf(py.out.c_str(), "%u %u %lf", &n1, &n2, &err), 3) << py.out;
    // 60 = 5*4*3 voxels, with one value each in the output.
    EXPECT_EQ(n1, 60u);
    EXPECT_EQ(n2, 60u);
    EXPECT_LT(err, 2e-6) << c.input << " " << c.method;
  }
}

// Series in every voxel type that converters and nibabel write: the
// statistic of the values nibabel reads.
TEST(StatisticTypes, EveryVoxelTypeMatchesNumpy) {
  kovatest::TempDir dir;
  // Python builds a 3x2x2 series of 12 points whose whole values stay below 101 through the last
  // modulus. save_in_every_type writes it in each voxel type, and the script prints one 'name
  // path' line per file, cutting the leading './' from the path.
  auto made = kovatest::run({KOVA_PYTHON, "-c",
                             "import sys, numpy as np\n"
                             "sys.path.insert(0, '" KOVA_SOURCE_DIR "/tests/common')\n"
                             "from field_types import save_in_every_type\n"
                             "t = np.arange(12)\n"
                             "v = np.arange(3 * 2 * 2).reshape((3, 2, 2, 1))\n"
                             "a = (20 + 3 * v + (v % 4) * t + (t * 7 + v * 3) % 5) % 101\n"
                             "for name, path, ref in save_in_every_type(a, '.', 's'):\n"
                             "    print(name, path[2:])\n"},
                            "", dir.path());
  ASSERT_EQ(made.status, 0) << made.err;
  std::istringstream files(made.out);
  std::string name, path;
  std::vector<std::string> checks;  // input, output, method: one check each
  // Each file gets a Mean run and a Sigma run; a type that fails stops the test with its name.
  while (files >> name >> path) {
    for (const char *method : {"Mean", "Sigma"}) {
      const std::string prefix = "st_" + name + method;
      auto r = vplugrun(dir.path(), {plugin("vplug_tstat"), "3D+time=" + path,
                                     std::string("Method=") + method, "Prefix=" + prefix});
      ASSERT_EQ(r.status, 0) << name << ": " << r.err;
      // checks is flat, three strings per run, in the argument order the numpy script takes.
      checks.insert(checks.end(), {dir.file(path), dir.file(prefix + ".native.hdr"), method});
    }
  }
  // The numpy check of every output in one Python run.
  kovatest::write_file(dir.file("check.py"), kNumpyCheck);
  // One interpreter runs the check once per triple. Each time, sys.argv becomes the triple plus an
  // Ignore of 3, the plug-in default since no Ignore item was passed, and a fresh globals dict
  // keeps one run's names from the next.
  std::string script =
      "import sys\ncheck = open(sys.argv[1]).read()\nargs = sys.argv[2:]\n"
      "for k in range(0, len(args), 3):\n"
      "    sys.argv = [''] + args[k:k + 3] + ['3']\n"
      "    exec(check, {})\n";
  std::vector<std::string> argv = {KOVA_PYTHON, "-c", script, dir.file("check.py")};
  argv.insert(argv.end(), checks.begin(), checks.end());
  auto py = kovatest::run(argv);
  ASSERT_EQ(py.status, 0) << py.err;
  std::istringstream lines(py.out);
  int runs = 0;
  // Lines come out in the order of checks, so line number runs belongs to checks[3*runs] through
  // checks[3*runs+2].
  for (std::string line; std::getline(lines, line); ++runs) {
    unsigned n1 = 0, n2 = 0;
    double err = 1;
    ASSERT_EQ(std::sscanf(line.c_str(), "%u %u %lf", &n1, &n2, &err), 3) << line;
    EXPECT_EQ(n1, 12u);
    EXPECT_LT(err, 2e-6) << checks[3 * runs] << " " << checks[3 * runs + 2];
  }
  // There must be one line per triple, so a run that printed nothing does not pass unseen.
  EXPECT_EQ(static_cast<int>(checks.size() / 3), runs) << py.out;
  // 20 runs at two methods each means at least ten voxel types.
  EXPECT_GE(runs, 20) << made.out;
}

TEST_F(Statistic, KnownSeriesGiveTheirValues) {
  // After detrending, each voxel's series is exactly 1, -1, -1, 1 (which
  // is orthogonal to the mean and the line): sigma sqrt(4/3).
  const float pattern[4] = {1, -1, -1, 1};
  const float means[3] = {5, -5, 0};
  // Three voxels along x carry means 5, -5 and 0, plus the pattern and a trend of 0.5 per point.
  // The centred indices are -1.5, -0.5, 0.5 and 1.5, and pattern·index = -1.5+0.5-0.5+1.5 = 0, so
  // the slope is exactly 0.5. CVar is then 1.1547005/5 = 0.23094011 for ±5, and 0 where the mean
  // is 0.
  write_dataset(dir.path(), "known", 0, 3, 1, 1, 4,
                [&](int v, int t) { return means[v] + pattern[t] + 0.5f * (t - 1.5f); });
  const struct {
    const char *method;
    float want[3];
  } cases[] = {{"Sigma", {1.1547005f, 1.1547005f, 1.1547005f}},
               {"CVar", {0.23094011f, 0.23094011f, 0.0f}},
               {"Mean", {5, -5, 0}},
               {"Slope", {0.5f, 0.5f, 0.5f}}};
  for (const auto &c : cases) {
    const std::string prefix = std::string("k") + c.method;
    // Ignore=0 keeps all four points; the default of 3 would leave one.
    auto r =
        vplugrun(dir.path(), {plugin("vplug_tstat"), "3D+time=known",
                              std::string("Method=") + c.method, "Ignore=0", "Prefix=" + prefix});
    ASSERT_EQ(r.status, 0) << r.err;
    THD_dataset *ds = THD_open_dataset(dir.file(prefix + ".native.hdr").c_str());
    ASSERT_NE(ds, nullptr);
    ASSERT_EQ(THD_load_datablock(ds->datablk), 1);
    for (int v = 0; v < 3; ++v) {
      const MRI_image *im = DSREC_BRICK(ds, 0);
      // The output brick is read as short or as float, whichever kind the plug-in stored.
      const float got = im->kind == MRI_KIND_SHORT ? static_cast<int16_t *>(mri_data_pointer(im))[v]
                                                   : static_cast<float *>(mri_data_pointer(im))[v];
      EXPECT_NEAR(got, c.want[v], 2e-6) << c.method << " voxel " << v;
    }
    THD_delete_dataset(ds, 0);
  }
}

TEST_F(Statistic, BadValuesAreRefusedWithOneLine) {
  // Each value fails a different check. They cover a single sub-brick, an unknown choice, a value
  // outside 0 to 20 for a 20-point series, a value that is not a whole step, a word that is not a
  // number, and prefixes that name an existing dataset or start with '.'.
  const std::vector<Refusal> cases = {
      {{"3D+time=vol", "Prefix=a"},
       "** vplugrun: dataset 'vol.native' does not fit '3D+time': it has 1 sub-brick; a time "
       "series is needed\n"},
      {{"3D+time=ts", "Method=Median", "Prefix=a"},
       "** vplugrun: 'Median' is not a choice of 'Method'\n"},
      {{"3D+time=ts", "Ignore=21", "Prefix=a"},
       "** vplugrun: 21 is outside the range 0 to 20 of 'Ignore'\n"},
      {{"3D+time=ts", "Ignore=2.5", "Prefix=a"},
       "** vplugrun: 2.5 is not a step of 'Ignore' (steps of 1)\n"},
      {{"3D+time=ts", "Ignore=two", "Prefix=a"},
       "** vplugrun: 'two' is not a number (item 'Ignore')\n"},
      {{"3D+time=ts", "Prefix=ts"},
       boxed("Output Prefix is illegal", "dataset 'ts' exists in the session")},
      {{"3D+time=ts", "Prefix=vol"},
       boxed("Output Prefix is illegal", "dataset 'vol' exists in the session")},
      {{"3D+time=ts", "Prefix=."}, boxed("Output Prefix is illegal", "'.' starts with '.'")},
      {{"3D+time=ts", "Prefix=.."}, boxed("Output Prefix is illegal", "'..' starts with '.'")},
      {{"3D+time=ts", "Prefix=.a"}, boxed("Output Prefix is illegal", "'.a' starts with '.'")},
  };
  // The '.a' case is checked under its own hidden file name.
  expect_refusals(dir.path(), "vplug_tstat", cases, [&] {
    EXPECT_FALSE(file_exists(dir.file("a.native.hdr")));
    EXPECT_FALSE(file_exists(dir.file(".a.native.hdr")));
  });
}

// A dataset named with a folder is the dataset in that folder: one of
// another folder is refused (never swapped for the session's dataset of
// the same name), one of the session folder is taken.
TEST_F(Statistic, DatasetOfAnotherFolderIsRefused) {
  kovatest::TempDir other;
  // A 'ts' of the same name in a second folder, refused even though the session holds a 'ts' too.
  write_dataset(other.path(), "ts", 0, 5, 4, 3, 20, [](int, int t) { return 1000.0f + t; });
  const std::vector<Refusal> cases = {
      {{"3D+time=" + other.file("ts.native.hdr"), "Prefix=a"},
       "** vplugrun: dataset '" + other.file("ts.native.hdr") + "' is not in the session folder '" +
           dir.path() + "/' (name a dataset of the session)\n"},
      {{"3D+time=/nonexistent/ts.native", "Prefix=a"},
       "** vplugrun: dataset '/nonexistent/ts.native' is not in the session folder '" + dir.path() +
           "/' (name a dataset of the session)\n"},
  };
  expect_refusals(dir.path(), "vplug_tstat", cases,
                  [&] { EXPECT_FALSE(file_exists(dir.file("a.native.hdr"))); });
  // A path that reaches the session folder through '/./' names the session's own ts, so the run
  // goes ahead.
  auto r = vplugrun(dir.path(), {plugin("vplug_tstat"),
                                 "3D+time=" + dir.path() + "/./ts.native.hdr", "Prefix=a"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(file_exists(dir.file("a.native.hdr")));
}

// A stray data file under the output name stops the run, and the message
// names that file rather than a header that is not there.
TEST_F(Statistic, StrayDataFileIsNamed) {
  // Only the data file exists, with no header beside it, so the plug-in must stop rather than
  // write over it.
  kovatest::write_file(dir.file("out.native.img"), "stray");
  auto r = vplugrun(dir.path(), {plugin("vplug_tstat"), "3D+time=ts", "Prefix=out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(
      r.err.find("the file '" + dir.file("out.native.img") + "' already exists (no header of it)"),
      std::string::npos)
      << r.err;
  EXPECT_EQ(read_file(dir.file("out.native.img")), "stray");
  EXPECT_FALSE(file_exists(dir.file("out.native.hdr")));
}

// Single-file datasets of the session folder are listed and usable, and
// keep their form when renamed.
TEST(Session, SingleFileDatasetsAreListed) {
  kovatest::TempDir dir;
  write_dataset(dir.path(), "epi.nii.gz", 0, 3, 2, 2, 8, series_value);
  write_dataset(dir.path(), "anat.nii", 0, 3, 2, 2, 1, series_value);
  // hidden.nii is renamed to start with '.', so it must not be listed. anat.nii has one sub-brick
  // and does not fit 3D+time, which leaves epi alone in the list.
  write_dataset(dir.path(), "hidden.nii", 0, 3, 2, 2, 8, series_value);
  ASSERT_EQ(rename(dir.file("hidden.nii").c_str(), dir.file(".hidden.nii").c_str()), 0);
  auto r = vplugrun(dir.path(), {plugin("vplug_tstat"), "-help"});
  ASSERT_EQ(r.status, 0) << r.err;
  // A single-file dataset is listed under its view name, 'epi.native', not its file name.
  EXPECT_NE(r.out.find("fitting datasets in the session: epi.native\n"), std::string::npos)
      << r.out;
  r = vplugrun(dir.path(), {plugin("vplug_tstat"), "3D+time=epi.nii.gz", "Prefix=mean"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(file_exists(dir.file("mean.native.hdr")));
  // '--' ends one plug-in's items and starts the next, so both renames happen in one run. Each new
  // name keeps the single-file ending of the old one, with no header pair.
  r = vplugrun(dir.path(), {plugin("vplug_dsname"), "Dataset=anat", "Prefix=t1", "--",
                            plugin("vplug_dsname"), "Dataset=epi", "Prefix=bold"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char *f : {"t1.nii", "bold.nii.gz"}) EXPECT_TRUE(file_exists(dir.file(f))) << f;
  for (const char *f : {"anat.nii", "epi.nii.gz", "t1.native.hdr", "bold.native.hdr"})
    EXPECT_FALSE(file_exists(dir.file(f))) << f;
}

TEST_F(Statistic, ProgressBarOnlyOnATerminal) {
  int master = -1;
  // forkpty gives the child a pseudo-terminal for its standard streams, so vplugrun sees a
  // terminal on standard error; the parent reads all of it through master.
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Set in the child, because execl passes the child's own environment on.
    setenv("KOVA_ALLOW_ALL_PLUGINS", "YES", 1);
    const std::string p = plugin("vplug_tstat"), s = dir.path();
    execl(kRun.c_str(), kRun.c_str(), "-session", s.c_str(), p.c_str(), "3D+time=ts", "Prefix=bar",
          static_cast<char *>(nullptr));
    // Reached only if execl fails; _exit leaves without running the test process's exit handlers
    // in the child.
    _exit(127);
  }
  std::string out;
  char buf[4096];
  // The loop reads until end or error; on Linux a read of the master fails once the child has
  // closed the terminal, which ends it.
  for (;;) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  // The title and a bar full at 100% must both appear in the combined terminal output.
  EXPECT_NE(out.find("3D+t Statistic ["), std::string::npos) << out;
  EXPECT_NE(out.find("########################################] 100%"), std::string::npos) << out;
}

// ------------------------------------------------------ orders, compression

TEST(Settings, OrdersAreSetAndReadBack) {
  kovatest::TempDir dir;
  // Choices are given by name, by order code and in lower case. For the named choices Dicom and
  // Flipped, the printed code is the first three letters of the name.
  const struct {
    const char *choice, *order, *code;
  } cases[] = {{"Dicom", "RAI", "Dic"},
               {"Flipped", "LPI", "Fli"},
               {"SPL", "SPL", "SPL"},
               {"als", "ALS", "ALS"}};
  for (const auto &c : cases) {
    auto r = vplugrun(dir.path(),
                      {"-state", plugin("vplug_axisorder"), std::string("Order=") + c.choice});
    ASSERT_EQ(r.status, 0) << r.err;
    // -state prints the state after the plug-in; compression stays NONE (-1) because this run sets
    // none.
    EXPECT_EQ(r.out, std::string("coordinate order: ") + c.order + "\norientation code: " + c.code +
                         "\nwrite compression: NONE (-1)\n");
  }
  // The dialog opens on the current order.
  auto r = vplugrun(dir.path(), {"-orient", "LPI", plugin("vplug_axisorder"), "-help"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("choice of 50, preselected: LPI\n"), std::string::npos) << r.out;
}

TEST(Settings, CompressionIsSetReadBackAndUsedForTheNextDataset) {
  // Each case starts from GZIP, given by -compress, and vplug_packmode then changes it.
  // vplug_tstat writes 'out' in the same run, so the written file shows which mode is in force.
  const struct {
    const char *mode;
    int code;
    const char *data_file;
  } cases[] = {{"GZIP", 0, "out.native.img.gz"},
               {"NONE", -1, "out.native.img"},
               {"BZIP2", 1, "out.native.img.gz"},
               {"COMPRESS", 2, "out.native.img.gz"}};
  for (const auto &c : cases) {
    kovatest::TempDir dir;
    write_dataset(dir.path(), "ts", 0, 2, 2, 2, 6, series_value);
    auto r = vplugrun(dir.path(), {"-state", "-compress", "GZIP", plugin("vplug_packmode"),
                                   std::string("Mode=") + c.mode, "--", plugin("vplug_tstat"),
                                   "3D+time=ts", "Prefix=out"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              std::string("coordinate order: RAI\norientation code: RAI\nwrite compression: ") +
                  c.mode + " (" + std::to_string(c.code) + ")\n");
    // All three compressing modes still give a '.img.gz' file, and NONE gives a plain '.img'.
    ASSERT_TRUE(file_exists(dir.file(c.data_file))) << c.mode;
    const std::string data = read_file(dir.file(c.data_file));
    // gzip data starts with the bytes 0x1f 0x8b.
    const bool gz = data.size() > 2 && data[0] == '\x1f' && data[1] == '\x8b';
    EXPECT_EQ(gz, c.code >= 0) << c.mode;
    // Only BZIP2 and COMPRESS, the codes above 0, report on standard error that gzip was used
    // instead.
    EXPECT_EQ(r.err.find("gzip-compressed") != std::string::npos, c.code > 0) << r.err;
    THD_dataset *ds = THD_open_dataset(dir.file("out.native.hdr").c_str());
    ASSERT_NE(ds, nullptr);
    // The written pair must load whatever the compression.
    EXPECT_EQ(THD_load_datablock(ds->datablk), 1);
    THD_delete_dataset(ds, 0);
  }
  // The dialog opens on the current method.
  const struct {
    // Starting values given by code and by name, lower case included, must each preselect their
    // method in the dialog.
    const char *start, *preset;
  } presets[] = {
      {"-1", "NONE"}, {"0", "GZIP"}, {"1", "BZIP2"}, {"2", "COMPRESS"}, {"gzip", "GZIP"}};
  kovatest::TempDir dir;
  for (const auto &p : presets) {
    auto r = vplugrun(dir.path(), {"-compress", p.start, plugin("vplug_packmode"), "-help"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(std::string("choice of 4, preselected: ") + p.preset + "\n"),
              std::string::npos)
        << p.start << "\n"
        << r.out;
  }
  // Codes outside -1 .. 2 are no method at all: refused in one line.
  for (const char *bad : {"3", "-2", "99999999999", "1.5", "zip", ""}) {
    // Codes out of range, a number too large to parse, a fraction, an unknown word and the empty
    // string are each refused with no output at all.
    auto r = vplugrun(dir.path(), {"-compress", bad, plugin("vplug_packmode"), "-help"});
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_EQ(r.out, "") << bad;
    EXPECT_EQ(r.err, std::string("** vplugrun: option -compress: '") + bad +
                         "' is not NONE, GZIP, BZIP2, COMPRESS or a code -1 to 2\n");
  }
}

// ------------------------------------------------------------ the dialog

TEST(Dialog, HelpShowsOptionsItemsAndHelpText) {
  kovatest::TempDir dir;
  // View 2 makes the dataset appear as 'ts.standard' in the fitting list.
  write_dataset(dir.path(), "ts", 2, 2, 2, 2, 6, series_value);
  auto r = vplugrun(dir.path(), {plugin("vplug_tstat"), "-help"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Each piece is searched for on its own, so the help may hold more than these lines.
  for (const char *want :
       {"3D+t Statistic: Voxel Statistics of 3D+time Dataset\n", "  menu: A:newdset:statistics\n",
        " 1. Input [tag Input, mandatory]\n", "      3D+time   dataset (masks 8191 1 1796)\n",
        "fitting datasets in the session: ts.standard\n", "hint: Choose input dataset\n",
        " 2. Input [tag Input, mandatory]\n      hint: Control parameters\n",
        "      Method    choice of 4, preselected: Mean\n                Mean Slope Sigma CVar\n",
        "      Ignore    number from 0 to 20, whole numbers, default 3\n",
        "hint: Number of points to ignore at start of time series\n",
        "      Prefix    text, 19 characters wide\n                hint: Name of output dataset\n",
        "Help:\nPurpose: Compute mean, slope, or sigma of a 3D+time dataset.\n"}) {
    EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n---\n" << r.out;
  }
}

TEST(Dialog, RefusedPluginSaysWhichVariableAllowsIt) {
  kovatest::TempDir dir;
  // An empty environment list leaves out the allow-all variable, so the compressor plug-in builds
  // no dialog and names its own variable.
  auto r = vplugrun(dir.path(), {plugin("vplug_packmode"), "-help"}, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      r.err,
      "\n + plugin   BRIK Compressor: set KOVA_ALLOW_BRIKCOMPRESSOR_PLUGIN to YES to allow it\n"
      "** vplugrun: plug-in '" +
          plugin("vplug_packmode") + "' built no dialog\n");
  // A lower-case 'yes' is enough to allow it.
  r = vplugrun(dir.path(), {plugin("vplug_packmode"), "-help"},
               {"KOVA_ALLOW_BRIKCOMPRESSOR_PLUGIN=yes"});
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
