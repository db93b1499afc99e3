// The depth driver and voxdepth: in-process on datasets in memory, and end
// to end on NIfTI files written and read back by nibabel.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "depth_oracle.h"
#include "depth_driver.h"
#include "libvolcore.h"
#include "test_util.h"
#include "thd_dataset.h"

using depthtest::Volume;
using kovatest::TempDir;

namespace {

const char *const kPython = "/usr/bin/python3";
// The voxdepth binary in the KOVA_BIN_DIR folder, run as a subprocess by the end-to-end tests
// below.
const std::string kVoxdepth = std::string(KOVA_BIN_DIR) + "/voxdepth";

// A dataset in memory with one sub-brick of `kind` holding `data`.
THD_dataset *memory_dataset(int nx, int ny, int nz, int kind, const void *data,
                            THD_float3 steps = {{1, 1, 1}}) {
  // `data` must hold nx*ny*nz voxels of `kind`; `steps` are the voxel sizes along x, y and z.
  THD_int3 n = {{nx, ny, nz}};
  THD_dataset *ds = THD_new_dataset(n, &steps, 1, kind);
  // When the dataset cannot be made, nothing is copied and the caller gets nullptr.
  if (ds == nullptr) return nullptr;
  size_t bytes = size_t(nx) * ny * nz * mri_kind_size(kind);
  // The caller's buffer is often a local array, so a heap copy of it is what gets attached as
  // sub-brick 0.
  void *copy = std::malloc(bytes);
  std::memcpy(copy, data, bytes);
  EDIT_substitute_brick(ds, 0, kind, copy);
  return ds;
}

std::vector<float> erode(int nx, int ny, int nz, const std::vector<unsigned char> &mask,
                         int *rc = nullptr) {
  THD_dataset *ds = memory_dataset(nx, ny, nz, MRI_KIND_BYTE, mask.data());
  std::vector<float> out(mask.size(), 0.0f);
  // erosion writes one value per voxel into `out`; its return code goes to `rc` when the caller
  // asks for it.
  int r = erosion(ds, out.data());
  if (rc) *rc = r;
  THD_delete_dataset(ds, 0);
  return out;
}

TEST(Erosion, SingleVoxelAndBlocks) {
  std::vector<unsigned char> one(4 * 4 * 4, 0);
  // Index x + nx*(y + ny*z): voxel (1, 2, 1) of the 4x4x4 grid. The value 9 shows that any nonzero
  // byte counts as inside.
  one[1 + 4 * (2 + 4 * 1)] = 9;
  std::vector<float> got = erode(4, 4, 4, one);
  // A lone voxel has no inside neighbour, so the first pass removes it and it gets 1; outside
  // voxels stay 0.
  for (size_t i = 0; i < one.size(); ++i) EXPECT_EQ(one[i] ? 1.0f : 0.0f, got[i]);

  // A 3x3x3 block in the middle of a 5x5x5 grid.
  std::vector<unsigned char> block(125, 0);
  for (int z = 1; z <= 3; ++z)
    for (int y = 1; y <= 3; ++y)
      for (int x = 1; x <= 3; ++x) block[x + 5 * (y + 5 * z)] = 1;
  got = erode(5, 5, 5, block);
  // Index 62 = 2 + 5*(2 + 5*2) is the centre (2, 2, 2). Every other block voxel has an outside
  // face neighbour and goes in the first pass; only the centre lasts into the second and gets 2.
  for (int i = 0; i < 125; ++i) EXPECT_EQ(i == 62 ? 2.0f : (block[i] ? 1.0f : 0.0f), got[i]) << i;

  // The same block touching the x = 0 face erodes only from its other faces.
  std::vector<unsigned char> face(125, 0);
  for (int z = 1; z <= 3; ++z)
    for (int y = 1; y <= 3; ++y)
      for (int x = 0; x <= 2; ++x) face[x + 5 * (y + 5 * z)] = 1;
  got = erode(5, 5, 5, face);
  // Worked: (0,2,2) has no neighbour at x = -1, and its other five are inside, so it gets 2 like
  // (1,2,2), whose six are all inside. (2,2,2) touches x = 3 and (0,1,2) touches y = 0, both
  // outside, so each gets 1.
  EXPECT_EQ(2.0f, got[0 + 5 * (2 + 5 * 2)]);
  EXPECT_EQ(2.0f, got[1 + 5 * (2 + 5 * 2)]);
  EXPECT_EQ(1.0f, got[2 + 5 * (2 + 5 * 2)]);
  EXPECT_EQ(1.0f, got[0 + 5 * (1 + 5 * 2)]);
}

// A mask that fills the grid never erodes: the repetition ends after the
// first pass that removes nothing, and that pass is not counted.
TEST(Erosion, FullMaskEnds) {
  // A 3x4x2 grid of ones: every voxel's neighbours are either inside or off the grid.
  std::vector<unsigned char> full(3 * 4 * 2, 1);
  int rc = -99;
  std::vector<float> got = erode(3, 4, 2, full, &rc);
  // Each voxel keeps 1, and erosion returns 0.
  EXPECT_EQ(0, rc);
  for (float g : got) EXPECT_EQ(1.0f, g);
}

TEST(Erosion, SixNeighbourTest) {
  std::vector<unsigned char> m(27, 1);
  // Arguments: mask, voxel index, nx, ny, nz. 13 is the centre (1,1,1) of the 3x3x3 cube. 0 is a
  // corner, whose neighbours off the grid do not count against it.
  EXPECT_EQ(1, sixConnectedAllHi(m.data(), 13, 3, 3, 3));
  EXPECT_EQ(1, sixConnectedAllHi(m.data(), 0, 3, 3, 3));
  m[13] = 0;  // the voxel's own byte is not looked at
  EXPECT_EQ(1, sixConnectedAllHi(m.data(), 13, 3, 3, 3));
  EXPECT_EQ(0, sixConnectedAllHi(m.data(), 4, 3, 3, 3));  // 13 is its z neighbour
  m[13] = 1;
  m[12] = 0;
  // 12 is (0,1,1), the centre's x neighbour, so clearing it fails the centre. The far corner 26,
  // (2,2,2), has neighbours 25, 23 and 17, not 12.
  EXPECT_EQ(0, sixConnectedAllHi(m.data(), 13, 3, 3, 3));
  EXPECT_EQ(1, sixConnectedAllHi(m.data(), 26, 3, 3, 3));
}

// One refused call: its grid, voxel kind and metric (0 or 1, as the labels name them), and the
// return code it must give.
struct ErrorCase {
  const char *what;
  int nx, ny, nz, kind, metric, want;
};

TEST(DriverErrors, CodesByMetricGridAndKind) {
  const ErrorCase cases[] = {
      {"nx 1 parabolas", 1, 4, 4, MRI_KIND_BYTE, 0, -5},
      {"nx 1 erosion", 1, 4, 4, MRI_KIND_BYTE, 1, -5},
      {"ny 1 parabolas", 4, 1, 4, MRI_KIND_BYTE, 0, -5},
      {"ny 1 erosion", 4, 1, 4, MRI_KIND_BYTE, 1, -5},
      {"short erosion", 4, 4, 4, MRI_KIND_SHORT, 1, -57},
      {"float erosion", 4, 4, 4, MRI_KIND_FLOAT, 1, -57},
      {"metric 2", 4, 4, 4, MRI_KIND_BYTE, 2, -3},
      {"metric -1", 4, 4, 4, MRI_KIND_BYTE, -1, -3},
  };
  for (const ErrorCase &c : cases) {
    // Four bytes a voxel cover the widest kind in the table, float, so memory_dataset's copy stays
    // inside the buffer.
    std::vector<char> zeros(size_t(c.nx) * c.ny * c.nz * 4, 0);
    THD_dataset *ds = memory_dataset(c.nx, c.ny, c.nz, c.kind, zeros.data());
    THD_dataset *out = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.want, getVoxdepthDataSet(ds, &out, c.metric, false, true, false)) << c.what;
    std::string err = testing::internal::GetCapturedStderr();
    // Every refusal leaves the output pointer null, so there is no result dataset to delete.
    EXPECT_EQ(nullptr, out) << c.what;
    if (c.want == -3) {
      EXPECT_NE(std::string::npos, err.find("** unknown depth metric")) << err;
    }
    THD_delete_dataset(ds, 0);
  }
}

// Labels from each voxel kind; float labels round half up toward zero.
TEST(MarchingParabolas, LabelsFromEveryKind) {
  const float fl[4] = {1.49f, 1.5f, -0.7f, 1.2f};  // labels 1, 2, 0, 1
  THD_dataset *ds = memory_dataset(2, 2, 1, MRI_KIND_FLOAT, fl);
  std::vector<float> got(4);
  testing::internal::CaptureStderr();
  // kova_edt reports the brick kind on standard error; the exact text pins float as kind 3.
  ASSERT_EQ(0, kova_edt(ds, got.data(), false, false, false));
  EXPECT_EQ("brickType=3\n", testing::internal::GetCapturedStderr());
  Volume v;
  v.nx = 2, v.ny = 2, v.nz = 1, v.labels = {1, 2, 0, 1};
  const float d[3] = {1, 1, 1};
  // The oracle, run on the rounded labels, gives the expected squared distances. The float results
  // must equal them exactly, not just closely.
  std::vector<double> want = depthtest::oracle(v, d, false);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(float(want[i]), got[i]) << i;
  THD_delete_dataset(ds, 0);

  const short sh[4] = {0, 0, 300, 300};
  // Labels 0 on row y = 0 and 300 on row y = 1, with steps 0.5, -2 and 1. Each voxel's nearest
  // other label is one row away, at |-2| = 2 mm, so the sign of a step does not matter.
  ds = memory_dataset(2, 2, 1, MRI_KIND_SHORT, sh, {{0.5f, -2.0f, 1.0f}});
  testing::internal::CaptureStderr();
  ASSERT_EQ(0, kova_edt(ds, got.data(), true, false, false));
  EXPECT_EQ("brickType=1\n", testing::internal::GetCapturedStderr());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(2.0f, got[i]);  // root of (2 mm)^2
  THD_delete_dataset(ds, 0);

  // Float labels beyond the int range would merge once clamped: refused.
  for (float big : {3e9f, -3e9f, 1e30f}) {
    const float far[4] = {1.0f, big, 0.0f, 1.0f};
    ds = memory_dataset(2, 2, 1, MRI_KIND_FLOAT, far);
    testing::internal::CaptureStderr();
    // The refusal comes back as DEPTH_ERR_LABELS; its message is discarded.
    EXPECT_EQ(DEPTH_ERR_LABELS, kova_edt(ds, got.data(), false, false, false)) << big;
    testing::internal::GetCapturedStderr();
    THD_delete_dataset(ds, 0);
  }

  // A kind outside 0..3 leaves every label 0: everything stays far.
  const int in[4] = {1, 1, 1, 1};
  ds = memory_dataset(2, 2, 1, MRI_KIND_INT, in);
  MRI_image *im = DSREC_BRICK(ds, 0);
  // The kind is changed after the int data is attached, so the driver sees kind 5. It is set back
  // before the dataset is deleted.
  im->kind = 5;
  testing::internal::CaptureStderr();
  ASSERT_EQ(0, kova_edt(ds, got.data(), true, true, false));
  EXPECT_EQ("brickType=5\n", testing::internal::GetCapturedStderr());
  // With every label 0 there is no boundary anywhere, and each voxel holds 1e5.
  for (float g : got) EXPECT_EQ(1e5f, g);
  im->kind = MRI_KIND_INT;
  THD_delete_dataset(ds, 0);
}

// An input of several sub-bricks gives a result whose only sub-brick is
// the depth map of sub-brick 0.
TEST(MarchingParabolas, ResultIsTheOnlySubBrick) {
  THD_int3 n = {{3, 3, 2}};
  THD_dataset *ds = THD_new_dataset(n, nullptr, 3, MRI_KIND_SHORT);
  ASSERT_NE(nullptr, ds);
  for (int v = 0; v < 3; ++v) {
    ASSERT_EQ(0, EDIT_substitute_brick(ds, v, MRI_KIND_SHORT, nullptr));
    // Voxel 4 is the centre (1,1,0) of the 3x3x2 grid. It gets label 1, 2 or 3 by sub-brick, and
    // the rest stay 0.
    static_cast<short *>(DSREC_ARRAY(ds, v))[4] = static_cast<short>(v + 1);
  }
  THD_dataset *out = nullptr;
  testing::internal::CaptureStderr();
  ASSERT_EQ(0, getVoxdepthDataSet(ds, &out, 0, false, false, false));
  testing::internal::GetCapturedStderr();
  ASSERT_NE(nullptr, out);
  EXPECT_EQ(1, DSREC_BRICK_COUNT(out));
  const float *r = static_cast<const float *>(DSREC_ARRAY(out, 0));
  EXPECT_EQ(1.0f, r[4]);  // the labelled voxel's nearest other label: one step
  // Worked: corner (0,0,0) is one step in x and one in y from (1,1,0), so its unrooted value is 1
  // + 1 = 2.
  EXPECT_EQ(2.0f, r[0]);  // corner of the plane: diagonal to the labelled voxel
  THD_delete_dataset(out, 0);
  THD_delete_dataset(ds, 0);
}

// The test object built here from its table of shapes.
Volume test_object() {
  Volume v;
  // A 20x40x80 grid, 64000 voxels. Shapes are painted in order, and later ones overwrite earlier
  // ones, so the counts in DebugTestObject depend on that order.
  v.nx = 20, v.ny = 40, v.nz = 80;
  v.labels.assign(64000, 0);
  // box paints label l over the inclusive ranges x0..x1, y0..y1, z0..z1.
  auto box = [&](int l, int x0, int x1, int y0, int y1, int z0, int z1) {
    for (int z = z0; z <= z1; ++z)
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) v.labels[x + 20 * (y + 40 * z)] = l;
  };
  box(1, 4, 7, 2, 7, 4, 17);
  box(4, 4, 7, 4, 17, 2, 7);
  box(7, 11, 13, 0, 9, 21, 29);
  // A ball of squared radius under 31 around (15, 25, 10), labelled 1.
  for (int z = 0; z < 80; ++z)
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 20; ++x)
        if ((15 - x) * (15 - x) + (25 - y) * (25 - y) + (10 - z) * (10 - z) < 31)
          v.labels[x + 20 * (y + 40 * z)] = 1;
  box(1, 3, 5, 0, 39, 17, 18);
  box(10, 3, 5, 19, 20, 0, 79);
  box(17, 14, 18, 28, 35, 60, 69);
  box(5, 4, 7, 25, 32, 40, 55);
  return v;
}

TEST(MarchingParabolas, DebugTestObject) {
  Volume v = test_object();
  std::map<int, int> counts;
  for (int l : v.labels) ++counts[l];
  // Worked box counts: label 17 is 5 x 8 x 10 = 400, and label 10 is 3 x 2 x 80 = 480. Label 4 is
  // 4 x 14 x 6 = 336 in full, because it is painted over label 1's first box and nothing later
  // overlaps it.
  EXPECT_EQ(1206, counts[1]);
  EXPECT_EQ(336, counts[4]);
  EXPECT_EQ(512, counts[5]);
  EXPECT_EQ(270, counts[7]);
  EXPECT_EQ(480, counts[10]);
  EXPECT_EQ(400, counts[17]);

  const unsigned char mask[8] = {0, 1, 1, 0, 1, 0, 0, 1};
  THD_dataset *ds = memory_dataset(2, 2, 2, MRI_KIND_BYTE, mask);
  std::vector<float> untouched(8, -7.0f);
  testing::internal::CaptureStderr();
  // In debug mode the mask is ignored and nothing is written to the caller's buffer: the test
  // object's map goes to debugOutImage instead.
  ASSERT_EQ(0, kova_edt(ds, untouched.data(), false, true, true));
  testing::internal::GetCapturedStderr();
  for (float g : untouched) EXPECT_EQ(-7.0f, g);
  // The debug grid and scale factors are globals set by that call. The steps 0.5, 1, 2 below
  // rebuild the same map directly.
  EXPECT_EQ(20, debugNx);
  EXPECT_EQ(40, debugNy);
  EXPECT_EQ(80, debugNz);
  EXPECT_EQ(0.5f, debugScaleFactors[0]);
  EXPECT_EQ(2.0f, debugScaleFactors[2]);
  ASSERT_NE(nullptr, debugOutImage);
  std::vector<float> want(64000);
  const float d[3] = {0.5f, 1.0f, 2.0f};
  ASSERT_EQ(0, img3d_Euclidean_DT(v.labels.data(), 20, 40, 80, false, true, d, want.data()));
  // Recomputing with img3d_Euclidean_DT on the labels from test_object must match debugOutImage
  // bit for bit.
  for (int i = 0; i < 64000; ++i) ASSERT_EQ(want[i], debugOutImage[i]) << i;

  // The output dataset carries the test grid with steps 2, 1, 0.5.
  THD_dataset *out = nullptr;
  testing::internal::CaptureStderr();
  ASSERT_EQ(0, getVoxdepthDataSet(ds, &out, 0, false, true, true));
  testing::internal::GetCapturedStderr();
  ASSERT_NE(nullptr, out);
  EXPECT_EQ(20, DSREC_NX(out));
  EXPECT_EQ(80, DSREC_NZ(out));
  // The dataset lists the steps in the reverse order of debugScaleFactors: 2 in x where the
  // factors start with 0.5.
  EXPECT_EQ(2.0f, DSREC_DX(out));
  EXPECT_EQ(0.5f, DSREC_DZ(out));
  EXPECT_EQ(1, DSREC_BRICK_COUNT(out));
  EXPECT_EQ(MRI_KIND_FLOAT, DSREC_BRICK_KIND(out, 0));
  EXPECT_EQ(0, std::memcmp(want.data(), DSREC_ARRAY(out, 0), sizeof(float) * 64000));
  THD_delete_dataset(out, 0);
  THD_delete_dataset(ds, 0);
}

TEST(Usage, TextOnStandardError) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, usage());
  std::string err = testing::internal::GetCapturedStderr();
  // Compared byte for byte, tabs and the trailing space included, so any change to the usage text
  // must be made here too.
  EXPECT_EQ(
      "SYNOPSIS:\n"
      "\tvoxdepth -i <input filename> [-o <output filename>][-m <metric>]\n\n"
      "The input file is expected to be an KOVA dataset.\n\n"
      "The \"metric\" is a text string (upper case) describing the algorithm used to\n"
      "estimate the depth. It may be one of the following.\n"
      "MARCHING_PARABOLAS - Marching parabolas (default)\n"
      "EROSION - Erosion algorithm.\n\n"
      "Optional arguments specifically for MARCHING_PARABOLAS:\n"
      "\ts: Square root the output\n"
      "\te: Treat edge of field of view as zero (default)\n"
      "\td: (Debug mode.)  Generate test object set internally\n\n"
      "If the output filename is not specified, a default name is assigned.\n"
      "The default name reflects the input filename, metric and whether \n"
      "the program was run in debug mode.\n",
      err);
}

// ------------------------------------------------------------------
// End to end: nibabel writes the input, voxdepth runs, nibabel reads.
// ------------------------------------------------------------------

kovatest::RunResult python(const std::string &script, const std::string &cwd) {
  // The script is passed with -c and runs in `cwd`, with empty standard input.
  return kovatest::run({kPython, "-c", script}, "", cwd);
}

kovatest::RunResult voxdepth(const std::vector<std::string> &args, const std::string &cwd) {
  // run uses execv, which does no PATH search, so argv[0] is the binary's full path.
  std::vector<std::string> argv = {kVoxdepth};
  argv.insert(argv.end(), args.begin(), args.end());
  return kovatest::run(argv, "", cwd);
}

// Write `v` as a NIfTI file with nibabel (int16 labels, given zooms).
void write_labels(const TempDir &dir, const std::string &file, const Volume &v, const float d[3]) {
  std::ostringstream s;
  s << "import nibabel as nib, numpy as np\n"
    << "vals = np.array([";
  // Labels go into the script as a literal list, x fastest. Reshaped to (nz, ny, nx) and
  // transposed, the array is indexed [x, y, z] for nibabel.
  for (size_t i = 0; i < v.size(); ++i) s << v.labels[i] << (i + 1 < v.size() ? "," : "");
  s << "], dtype=np.int16).reshape((" << v.nz << "," << v.ny << "," << v.nx
    << ")).transpose(2,1,0)\n"
    << "aff = np.diag([" << d[0] << "," << d[1] << "," << d[2] << ",1.0])\n"
    << "name = '" << file << "'\n"
    << "img = (nib.Nifti1Image if name.endswith(('.nii', '.nii.gz')) else nib.Nifti1Pair)(vals, "
       "aff)\n"
    << "nib.save(img, name)\n";
  kovatest::RunResult r = python(s.str(), dir.path());
  // A failed ASSERT leaves only this helper; the calling test carries on after it.
  ASSERT_EQ(0, r.status) << r.err;
}

// Read a result with nibabel, as x-fastest floats, plus its zooms.
std::vector<float> read_result(const TempDir &dir, const std::string &file, float zooms[3]) {
  // Line one holds the first three zooms. Line two holds every voxel, x fastest after the
  // transpose, printed with repr so each float32 reads back unchanged.
  std::string script =
      "import nibabel as nib, numpy as np, sys\n"
      "img = nib.load('" +
      file +
      "')\n"
      "z = img.header.get_zooms()\n"
      "print(' '.join(repr(float(a)) for a in z[:3]))\n"
      "a = np.asarray(img.dataobj, dtype=np.float32)\n"
      "print(' '.join(repr(float(x)) for x in a.transpose(2,1,0).ravel()))\n";
  kovatest::RunResult r = python(script, dir.path());
  EXPECT_EQ(0, r.status) << r.err;
  std::istringstream in(r.out);
  in >> zooms[0] >> zooms[1] >> zooms[2];
  std::vector<float> out;
  float x;
  while (in >> x) out.push_back(x);
  return out;
}

TEST(Voxdepth, EndToEndAgainstOracle) {
  TempDir dir;
  Volume v = depthtest::random_volume(9, 7, 6, 31);
  const float d[3] = {0.5f, 1.0f, 2.0f};
  write_labels(dir, "labels.nii.gz", v, d);
  struct Run {
    std::vector<std::string> args;
    std::string out;
    bool edge, root;
  };
  // Each run names its output file, and whether the oracle treats the edge of the field as
  // boundary and takes the root. An -o without a known extension gets .native.hdr appended. "-se"
  // joins two flag letters after one dash.
  const Run runs[] = {
      {{"-i", "labels.nii.gz", "-o", "edge"}, "edge.native.hdr", true, false},
      {{"-i", "labels.nii.gz", "-o", "noedge", "-noedge"}, "noedge.native.hdr", false, false},
      {{"-i", "labels.nii.gz", "-o", "root.nii", "-s", "-m", "MARCHING_PARABOLAS"},
       "root.nii",
       true,
       true},
      {{"-i", "labels.nii.gz", "-o", "rootnoedge", "-se", "-noedge"},
       "rootnoedge.native.hdr",
       false,
       true},
  };
  for (const Run &run : runs) {
    kovatest::RunResult r = voxdepth(run.args, dir.path());
    ASSERT_EQ(0, r.status) << r.err;
    // brickType=1, the kind that shorts showed in-process, confirms that the int16 labels arrive
    // as shorts.
    EXPECT_NE(std::string::npos, r.err.find("brickType=1\n"));
    float zooms[3];
    std::vector<float> got = read_result(dir, run.out, zooms);
    ASSERT_EQ(v.size(), got.size()) << run.out;
    // The zooms 0.5 and 2 of the input affine carry through to the map.
    EXPECT_EQ(0.5f, zooms[0]);
    EXPECT_EQ(2.0f, zooms[2]);
    std::vector<double> want = depthtest::oracle(v, d, run.edge);
    for (size_t i = 0; i < v.size(); ++i) {
      double w = want[i];
      if (run.root) w = std::sqrt(w);
      // The map is checked against the double oracle with depthtest::close_to, rooted when the run
      // asked for it.
      ASSERT_TRUE(depthtest::close_to(got[i], w))
          << run.out << " voxel " << i << " " << got[i] << " vs " << w;
    }
  }
}

// Label volumes in every voxel type that converters and nibabel write give
// the depth map of the labels themselves, the same in every type.
TEST(Voxdepth, EveryVoxelTypeGivesTheSameMap) {
  TempDir dir;
  Volume v = depthtest::random_volume(7, 6, 5, 11);
  // Labels 0, 1, 2, -3, 7 as 0 to 4 (unsigned types hold them too).
  std::ostringstream s;
  s << "import sys, numpy as np\n"
    << "sys.path.insert(0, '" << KOVA_SOURCE_DIR << "/tests/common')\n"
    << "from field_types import save_in_every_type\n"
    << "code = {0: 0, 1: 1, 2: 2, -3: 3, 7: 4}\n"
    << "a = np.array([code[l] for l in [";
  for (size_t i = 0; i < v.size(); ++i) s << v.labels[i] << ",";
  // save_in_every_type writes the coded array in each type and prints one "name path" line per
  // file, which the loop below reads.
  s << "]]).reshape((" << v.nz << "," << v.ny << "," << v.nx << ")).transpose(2,1,0)\n"
    << "for name, path, ref in save_in_every_type(a, '.', 'lab', labels=True,\n"
    << "                                          affine=np.diag([0.5, 1.0, 2.0, 1.0])):\n"
    << "    print(name, path)\n";
  kovatest::RunResult py = python(s.str(), dir.path());
  ASSERT_EQ(0, py.status) << py.err;
  const float d[3] = {0.5f, 1.0f, 2.0f};
  const std::vector<double> want = depthtest::oracle(v, d, true);
  std::istringstream files(py.out);
  std::string name, path, outs;
  while (files >> name >> path) {
    kovatest::RunResult r =
        voxdepth({"-i", path, "-o", "depth_" + name + ".nii", "-s"}, dir.path());
    ASSERT_EQ(0, r.status) << name << ": " << r.err;
    // Builds a Python list literal; the trailing comma is legal there.
    outs += "'" + name + "',";
  }
  // Every map, read back by nibabel in one go: a line each, x fastest.
  py = python("import nibabel as nib, numpy as np\nfor n in [" + outs +
                  "]:\n"
                  "    a = np.asarray(nib.load('depth_' + n + '.nii').dataobj, np.float32)\n"
                  "    print(n, ' '.join(repr(float(x)) for x in a.transpose(2,1,0).ravel()))\n",
              dir.path());
  ASSERT_EQ(0, py.status) << py.err;
  std::istringstream maps(py.out);
  std::vector<float> first;
  int runs = 0;
  for (std::string line; std::getline(maps, line);) {
    std::istringstream words(line);
    words >> name;
    std::vector<float> got;
    for (float x; words >> x;) got.push_back(x);
    ASSERT_EQ(v.size(), got.size()) << name;
    for (size_t i = 0; i < v.size(); ++i)
      ASSERT_TRUE(depthtest::close_to(got[i], std::sqrt(want[i])))
          << name << " voxel " << i << " " << got[i] << " vs " << std::sqrt(want[i]);
    // Every type's map must also equal the first one exactly, not just be close to the oracle.
    if (first.empty()) first = got;
    EXPECT_EQ(first, got) << name;
    ++runs;
  }
  // Fewer than ten types written, or read back, fails here.
  EXPECT_GE(runs, 10) << py.out;

  // Labels beyond the 32-bit integer range cannot be kept apart: one line
  // and exit status 1, no map.
  py = python(
      "import nibabel as nib, numpy as np\n"
      "a = np.zeros((4,3,2), np.uint32); a[1:3] = 3000000000; a[3] = 4000000000\n"
      "nib.save(nib.Nifti1Image(a, np.eye(4)), 'big.nii')\n",
      dir.path());
  ASSERT_EQ(0, py.status) << py.err;
  kovatest::RunResult r = voxdepth({"-i", "big.nii", "-o", "big_depth.nii"}, dir.path());
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("** voxdepth: a label of the input is beyond the 32-bit "
                                          "integer range"))
      << r.err;
  // Neither the map nor its .json sidecar may be left behind.
  EXPECT_FALSE(kovatest::file_exists(dir.file("big_depth.nii")));
  EXPECT_FALSE(kovatest::file_exists(dir.file("big_depth.json")));
}

// A depth map of an atlas is a map of measured values, not of labels: its
// header's intent and its sidecar say what the values are and in what unit,
// and the sidecar records how it was made.
TEST(Voxdepth, MapSaysWhatItHolds) {
  TempDir dir;
  // A 6x5x4 byte atlas with labels 0, 1 and 2, zooms 2, 1 and 1.5, and the label intent set.
  ASSERT_EQ(0, python("import nibabel as nib, numpy as np\n"
                      "a = np.zeros((6,5,4), np.uint8); a[1:4,1:4,1:3] = 1; a[4:,:,:] = 2\n"
                      "img = nib.Nifti1Image(a, np.diag([2.0, 1.0, 1.5, 1.0]))\n"
                      "img.header.set_intent('label')\n"
                      "nib.save(img, 'atlas.nii.gz')\n",
                      dir.path())
                   .status);
  struct Case {
    std::vector<std::string> args;
    const char *map, *sidecar, *intent, *label, *units, *metric;
  };
  // The "sq file" name, with its space, checks that the recorded command line is quoted so that
  // shlex splits it back into the same arguments. Erosion has no unit, and its Units prints as
  // None.
  const Case cases[] = {
      {{"-i", "atlas.nii.gz", "-o", "root.nii.gz", "-s"},
       "root.nii.gz",
       "root.json",
       "depth mm",
       "depth (mm)",
       "mm",
       "MARCHING_PARABOLAS"},
      {{"-i", "atlas.nii.gz", "-o", "sq file", "-noedge"},
       "sq file.native.hdr",
       "sq file.native.json",
       "depth^2 mm^2",
       "squared depth (mm^2)",
       "mm^2",
       "MARCHING_PARABOLAS"},
      {{"-i", "atlas.nii.gz", "-o", "ero.nii", "-m", "EROSION"},
       "ero.nii",
       "ero.json",
       "erosion passes",
       "erosion passes",
       "None",
       "EROSION"},
  };
  for (const Case &c : cases) {
    kovatest::RunResult r = voxdepth(c.args, dir.path());
    ASSERT_EQ(0, r.status) << r.err;
    // The script prints three lines. The first holds the header's intent code name and intent
    // name. The second holds the sidecar's program, sub-brick count, first label and units, metric
    // and two flags. The third says whether CommandLine, split like a shell line and without its
    // first word, equals the arguments after the two file names.
    std::vector<std::string> argv = {kPython, "-c", R"(
import json, shlex, sys, nibabel as nib
mapfile, sidecar = sys.argv[1], sys.argv[2]
h = nib.load(mapfile).header
d = json.load(open(sidecar))
b = d['SubBricks']
print(h.get_intent()[0], h['intent_name'].item().decode(), sep='|')
print(d['Program'], len(b), b[0]['Label'], b[0].get('Units'), d['Metric'], d['SquareRoot'],
      d['EdgeIsBoundary'], sep='|')
print(shlex.split(d['CommandLine'])[1:] == sys.argv[3:])
)",
                                     dir.file(c.map), dir.file(c.sidecar)};
    // The case's own arguments follow the two paths, so the script can compare them with
    // CommandLine.
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    kovatest::RunResult py = kovatest::run(argv);
    ASSERT_EQ(0, py.status) << py.err;
    // Worked from the last argument: "-s" gives root and edge, "-noedge" gives neither, and
    // "EROSION" gives edge only. Each case puts its -s or -noedge last.
    const bool root = c.args.back() == "-s", edge = c.args.back() != "-noedge";
    EXPECT_EQ(std::string("estimate|") + c.intent + "\nvoxdepth|1|" + c.label + "|" + c.units +
                  "|" + c.metric + "|" + (root ? "True" : "False") + "|" +
                  (edge ? "True" : "False") + "\nTrue\n",
              py.out)
        << c.map;
  }
}

TEST(Voxdepth, DefaultNamesAndOverwrite) {
  TempDir dir;
  Volume v;
  v.nx = 4, v.ny = 4, v.nz = 3;
  v.labels.assign(48, 0);
  // Voxels (1,1,0) and (2,1,0) get label 1.
  v.labels[5] = v.labels[6] = 1;
  const float d[3] = {1, 1, 1};
  write_labels(dir, "brain.native.hdr", v, d);
  // Bytes for the erosion metric.
  kovatest::RunResult py = python(
      "import nibabel as nib, numpy as np\n"
      "a = np.zeros((4,4,3), np.uint8); a[1:3,1:3,:] = 1\n"
      "nib.save(nib.Nifti1Pair(a, np.eye(4)), 'mask.aligned.hdr')\n",
      dir.path());
  ASSERT_EQ(0, py.status) << py.err;

  // Run from / with a full path: the default output is written beside the input, named from the
  // input prefix, the metric tag and the view suffix.
  kovatest::RunResult r = voxdepth({"-i", dir.file("brain")}, "/");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(kovatest::file_exists(dir.file("brainMarParab.native.hdr")));
  EXPECT_TRUE(kovatest::file_exists(dir.file("brainMarParab.native.img")));

  // Debug mode puts "Debug" after the metric tag, and the .aligned view of the input is kept.
  r = voxdepth({"-i", dir.file("mask.aligned.hdr"), "-m", "EROSION", "-d"}, "/");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(kovatest::file_exists(dir.file("maskErosionDebug.aligned.hdr")));
  float zooms[3];
  std::vector<float> ero = read_result(dir, "maskErosionDebug.aligned.hdr", zooms);
  ASSERT_EQ(48u, ero.size());
  EXPECT_EQ(0.0f, ero[0]);
  EXPECT_EQ(1.0f, ero[5]);  // a 2x2 column erodes after its first pass

  // Debug mode writes the test object's depth map on the test grid.
  r = voxdepth({"-i", "brain", "-d"}, dir.path());
  ASSERT_EQ(0, r.status) << r.err;
  std::vector<float> dbg = read_result(dir, "brainMarParabDebug.native.hdr", zooms);
  EXPECT_EQ(64000u, dbg.size());
  EXPECT_EQ(2.0f, zooms[0]);
  EXPECT_EQ(0.5f, zooms[2]);

  // An existing output is refused without -overwrite and kept intact.
  const std::string before = kovatest::read_file(dir.file("brainMarParab.native.img"));
  r = voxdepth({"-i", "brain", "-s"}, dir.path());
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("already exists")) << r.err;
  EXPECT_EQ(before, kovatest::read_file(dir.file("brainMarParab.native.img")));
  r = voxdepth({"-i", "brain", "-s", "-overwrite"}, dir.path());
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_NE(before, kovatest::read_file(dir.file("brainMarParab.native.img")));
}

TEST(Voxdepth, ArgumentsAndErrors) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    int status;
    const char *err;
  };
  // "x" and "missing" are never created. A bad metric or option is therefore reported before the
  // input is read, and only the last case gets as far as reading.
  const Case cases[] = {
      {{}, 1, "no input dataset (-i) given"},
      {{"-i"}, 1, "needs a value"},
      {{"-i", "x", "-m", "PARABOLAS"}, 1, "unknown metric 'PARABOLAS'"},
      {{"-i", "x", "-q"}, 1, "unknown option '-q'"},
      {{"-i", "missing"}, 1, "** failed to read input dataset 'missing'"},
  };
  for (const Case &c : cases) {
    kovatest::RunResult r = voxdepth(c.args, dir.path());
    EXPECT_EQ(c.status, r.status);
    EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
  }
  // Float data with the erosion metric: -57 and nothing written.
  ASSERT_EQ(0,
            python("import nibabel as nib, numpy as np\n"
                   "nib.save(nib.Nifti1Image(np.ones((3,3,3), np.float32), np.eye(4)), 'f.nii')\n"
                   "nib.save(nib.Nifti1Image(np.ones((1,3,3), np.uint8), np.eye(4)), 'thin.nii')\n",
                   dir.path())
                .status);
  kovatest::RunResult r = voxdepth({"-i", "f.nii", "-m", "EROSION", "-o", "e"}, dir.path());
  EXPECT_EQ(1, r.status);
  // The driver's -57 for erosion on float data appears in the message as "(code -57)".
  EXPECT_NE(std::string::npos, r.err.find("(code -57)")) << r.err;
  EXPECT_FALSE(kovatest::file_exists(dir.file("e.native.hdr")));
  // thin.nii has nx = 1, which is refused with -5 as in DriverErrors.
  r = voxdepth({"-i", "thin.nii", "-o", "t"}, dir.path());
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("(code -5)")) << r.err;
}

// A write that runs out of room (file size limit) fails, reports it, and
// leaves neither a new dataset nor temporary files; an existing dataset
// being overwritten stays as it was.
TEST(Voxdepth, FailedWriteLeavesNothing) {
  TempDir dir;
  ASSERT_EQ(0, python("import nibabel as nib, numpy as np\n"
                      "a = np.zeros((24,24,24), np.uint8); a[5:15,5:15,5:15] = 1\n"
                      "nib.save(nib.Nifti1Image(a, np.eye(4)), 'm.nii')\n",
                      dir.path())
                   .status);
  // The script ignores SIGXFSZ, so an over-limit write fails instead of killing the process. It
  // caps files at 8 blocks of 1024 bytes: a 24^3 float map takes 55296 bytes. "sh" fills $0 and
  // the rest are voxdepth's arguments.
  const std::string limited = "trap '' XFSZ; ulimit -f 8; exec '" + kVoxdepth + "' \"$@\"";
  kovatest::RunResult r =
      kovatest::run({"/bin/bash", "-c", limited, "sh", "-i", "m.nii", "-o", "big"}, "", dir.path());
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("cannot write")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("(code -4)")) << r.err;
  // The listing must hold the input only: no partial map and no temporary file.
  std::string listing = kovatest::run({"/bin/ls", "-A", dir.path()}).out;
  EXPECT_EQ("m.nii\n", listing);

  // An unlimited erosion run writes the dataset that the next run tries to overwrite.
  r = voxdepth({"-i", "m.nii", "-o", "big", "-m", "EROSION"}, dir.path());
  ASSERT_EQ(0, r.status) << r.err;
  const std::string before = kovatest::read_file(dir.file("big.native.img"));
  r = kovatest::run({"/bin/bash", "-c", limited, "sh", "-i", "m.nii", "-o", "big", "-overwrite"},
                    "", dir.path());
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(before, kovatest::read_file(dir.file("big.native.img")));
  listing = kovatest::run({"/bin/ls", "-A", dir.path()}).out;
  // After the failed overwrite, the three files of the old dataset and the input are all that
  // remain.
  EXPECT_EQ("big.native.hdr\nbig.native.img\nbig.native.json\nm.nii\n", listing);
}

// Voxels that cannot be read after the header was: -2 with the message,
// not a depth map of zeros reported as success.
TEST(DriverErrors, UnreadableVoxels) {
  TempDir dir;
  ASSERT_EQ(0, python("import nibabel as nib, numpy as np\n"
                      "for m in ('m0', 'm1'):\n"
                      "    nib.save(nib.Nifti1Pair(np.ones((3,3,3), np.uint8), np.eye(4)), m + "
                      "'.native.hdr')\n",
                      dir.path())
                   .status);
  for (int metric : {0, 1}) {
    const std::string prefix = dir.file("m" + std::to_string(metric));
    // The header opens. The image file is then removed, so only the voxel read fails, for either
    // metric.
    THD_dataset *ds = THD_open_dataset(prefix.c_str());
    ASSERT_NE(nullptr, ds);
    unlink((prefix + ".native.img").c_str());
    THD_dataset *out = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(-2, getVoxdepthDataSet(ds, &out, metric, false, true, false));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("** failed to read input dataset")) << err;
    EXPECT_EQ(nullptr, out);
    THD_delete_dataset(ds, 0);
  }
}

// The entry points around the computation: opening, the debug writer,
// the whole job's failure path (names released, exact message) and its
// default name.
TEST(DriverSteps, OpenWriteAndDefaultName) {
  TempDir dir;
  const std::string missing = dir.file("nothing");
  // A non-null dummy that is never dereferenced, so the test can see open_input_dset set it to
  // nullptr on failure.
  THD_dataset *din = reinterpret_cast<THD_dataset *>(1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(-2, open_input_dset(&din, missing.c_str()));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(nullptr, din);
  EXPECT_NE(std::string::npos, err.find("** failed to read input dataset '" + missing + "'\n"))
      << err;

  // The whole job on a missing input: -2, the message, both names released
  // (the leak check of the sanitizer build sees any that is not).
  testing::internal::CaptureStderr();
  EXPECT_EQ(-2, getVoxdepths(strdup(missing.c_str()), strdup("out"), 0, false, true, false));
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("** failed to read input dataset '" + missing + "'\n"))
      << err;

  // A real input, written by us; then the whole job with the default name.
  const unsigned char mask[12] = {0, 1, 1, 0, 1, 1, 1, 1, 0, 0, 1, 0};
  THD_dataset *ds = memory_dataset(3, 2, 2, MRI_KIND_BYTE, mask);
  ASSERT_NE(nullptr, ds);
  testing::internal::CaptureStderr();
  // Writes brain.native.* in the folder, returning 1 here; its messages are discarded.
  ASSERT_EQ(1, THD_write_3dim_dataset(dir.path().c_str(), "brain", ds, 1));
  testing::internal::GetCapturedStderr();
  THD_delete_dataset(ds, 0);
  ASSERT_EQ(0, open_input_dset(&din, dir.file("brain").c_str()));
  ASSERT_NE(nullptr, din);

  struct NameCase {
    int metric;
    bool debug;
    const char *file;
  };
  // A null output name asks for the default name, built from the input prefix, the metric and the
  // debug flag, in the input's folder.
  for (const NameCase &c : {NameCase{0, false, "brainMarParab.native.hdr"},
                            NameCase{1, true, "brainErosionDebug.native.hdr"},
                            NameCase{0, true, "brainMarParabDebug.native.hdr"}}) {
    char *in = strdup(dir.file("brain").c_str());
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, getVoxdepths(in, nullptr, c.metric, false, true, c.debug)) << c.file;
    testing::internal::GetCapturedStderr();
    std::free(in);  // stays the caller's on success
    EXPECT_TRUE(kovatest::file_exists(dir.file(c.file))) << c.file;
  }

  // The debug writer: the test grid, steps in reverse order, the image.
  std::vector<float> image(size_t(debugNx) * debugNy * debugNz);
  // Values i mod 97 vary along the array, so a write in the wrong order fails the memcmp.
  for (size_t i = 0; i < image.size(); ++i) image[i] = float(i % 97);
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, outputVoxdepthDebug(image.data(), din, dir.file("dbg").c_str()));
  testing::internal::GetCapturedStderr();
  THD_dataset *back = THD_open_dataset(dir.file("dbg").c_str());
  ASSERT_NE(nullptr, back);
  ASSERT_EQ(1, THD_load_datablock(back->datablk));
  EXPECT_EQ(20, DSREC_NX(back));
  EXPECT_EQ(40, DSREC_NY(back));
  EXPECT_EQ(80, DSREC_NZ(back));
  // fabs: only the size of each step is checked here, not its sign.
  EXPECT_EQ(2.0f, std::fabs(DSREC_DX(back)));
  EXPECT_EQ(1.0f, std::fabs(DSREC_DY(back)));
  EXPECT_EQ(0.5f, std::fabs(DSREC_DZ(back)));
  EXPECT_EQ(MRI_KIND_FLOAT, DSREC_BRICK_KIND(back, 0));
  EXPECT_EQ(0, std::memcmp(image.data(), DSREC_ARRAY(back, 0), sizeof(float) * image.size()));
  THD_delete_dataset(back, 0);
  THD_delete_dataset(din, 0);

  void *a = std::malloc(8);
  // The block is left to Cleanup; nothing in this test frees it.
  EXPECT_EQ(0, Cleanup(a, nullptr));
  EXPECT_EQ(0, Cleanup(nullptr, nullptr));
}

// Memory refusal: a grid too large for the address-space limit gives -1.
TEST(Voxdepth, MemoryRefusal) {
#ifdef KOVA_SANITIZED
  GTEST_SKIP() << "an address-space limit does not mix with the sanitizers' shadow memory";
#endif
  TempDir dir;
  // A sparse file: header for 1024 x 1024 x 600 bytes, data never written.
  ASSERT_EQ(
      0,
      python(
          "import nibabel as nib, numpy as np, os\n"
          "h = nib.Nifti1Header(); h.set_data_shape((1024,1024,600)); h.set_data_dtype(np.uint8)\n"
          "h['vox_offset'] = 352; h['magic'] = b'n+1'\n"
          "open('big.nii','wb').write(h.binaryblock + b'\\0'*4)\n"
          "os.truncate('big.nii', 352 + 1024*1024*600)\n",
          dir.path())
          .status);
  // bash's ulimit -v counts 1024-byte units: 1500000 is about 1.43 GiB. The grid is 1024 x 1024 x
  // 600 bytes = 600 MiB, and a float map of it 2400 MiB, so the allocation cannot fit.
  const std::string limited = "ulimit -v 1500000; exec '" + kVoxdepth + "' \"$@\"";
  kovatest::RunResult r =
      kovatest::run({"/bin/bash", "-c", limited, "sh", "-i", "big.nii", "-o", "o"}, "", dir.path());
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("not enough memory (code -1)")) << r.err;
  EXPECT_FALSE(kovatest::file_exists(dir.file("o.native.hdr")));
}

// -A lists dot-files too, so a leftover hidden temporary file would show.
std::string listing(const TempDir &dir) { return kovatest::run({"/bin/ls", "-A", dir.path()}).out; }

// Output names: the dataset a name denotes, or a refusal that says why.
TEST(Voxdepth, OutputNames) {
  TempDir dir;
  ASSERT_EQ(0, python("import nibabel as nib, numpy as np\n"
                      "a = np.zeros((4,4,3), np.uint8); a[1:3,1:3,1] = 1\n"
                      "nib.save(nib.Nifti1Image(a, np.eye(4)), 'm.nii')\n",
                      dir.path())
                   .status);
  // A name that already ends in .native.hdr is used as given, not suffixed again.
  kovatest::RunResult r = voxdepth({"-i", "m.nii", "-o", "x.native.hdr"}, dir.path());
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(kovatest::file_exists(dir.file("x.native.hdr")));
  EXPECT_TRUE(kovatest::file_exists(dir.file("x.native.img")));
  EXPECT_FALSE(kovatest::file_exists(dir.file("x.native.native.hdr")));
  ASSERT_EQ(0, mkdir(dir.file("sub").c_str(), 0755));
  struct Case {
    std::string name;
    const char *why;
  };
  // An empty name, the current folder, a folder written with a slash, and a 5000-character name.
  // Each is refused with status 1 and leaves the folder listing unchanged.
  const Case cases[] = {
      {"", "the output name given with -o is empty"},
      {".", "names a folder"},
      {"sub/", "names a folder"},
      {std::string(5000, 'n'), "the name is too long ("},
  };
  const std::string before = listing(dir);
  for (const Case &c : cases) {
    r = voxdepth({"-i", "m.nii", "-o", c.name}, dir.path());
    // Only the first 20 characters of the name go into failure messages, which keeps the long case
    // readable.
    EXPECT_EQ(1, r.status) << c.name.substr(0, 20);
    EXPECT_NE(std::string::npos, r.err.find(c.why)) << r.err.substr(0, 300);
    EXPECT_EQ(before, listing(dir)) << c.name.substr(0, 20);
  }
}

// Voxel sizes the transform cannot use in single precision are refused
// with one message; nothing is written.
TEST(Voxdepth, AbsurdVoxelSizes) {
  TempDir dir;
  ASSERT_EQ(0, python("import nibabel as nib, numpy as np\n"
                      "a = np.zeros((6,6,6), np.uint8); a[2:4,2:4,2:4] = 1\n"
                      "for nm, s in (('tiny', 1e-30), ('huge', 1e20), ('fine', 1e-3)):\n"
                      "    nib.save(nib.Nifti1Image(a, np.diag([s, s, s, 1.0])), nm + '.nii')\n",
                      dir.path())
                   .status);
  // The 1e-30 and 1e20 grids must be refused, while the 1e-3 grid below must still run.
  for (const char *in : {"tiny.nii", "huge.nii"}) {
    kovatest::RunResult r = voxdepth({"-i", in, "-o", "out", "-s"}, dir.path());
    EXPECT_EQ(1, r.status) << in;
    EXPECT_NE(std::string::npos, r.err.find("voxel sizes must be finite and positive")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("(code -6)")) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("Zero valued distance")) << in;
    // The single refusal stands in for the transform's own warning, and the whole of standard
    // error stays under 400 bytes.
    EXPECT_LT(r.err.size(), 400u) << in;
    EXPECT_FALSE(kovatest::file_exists(dir.file("out.native.hdr"))) << in;
  }
  kovatest::RunResult r = voxdepth({"-i", "fine.nii", "-o", "fine"}, dir.path());
  EXPECT_EQ(0, r.status) << r.err;
}

// A FIFO or a folder given as the input is refused at once.
TEST(Voxdepth, NonRegularInputs) {
  TempDir dir;
  // p.hdr is a pair header whose p.img is deleted and replaced below by a FIFO. d.nii is a folder
  // with a data file's name.
  ASSERT_EQ(0, python("import nibabel as nib, numpy as np\n"
                      "nib.save(nib.Nifti1Pair(np.zeros((3,3,3), np.uint8), np.eye(4)), 'p.hdr')\n"
                      "import os; os.remove('p.img'); os.mkdir('d.nii')\n",
                      dir.path())
                   .status);
  ASSERT_EQ(0, mkfifo(dir.file("f.nii").c_str(), 0600));
  ASSERT_EQ(0, mkfifo(dir.file("p.img").c_str(), 0600));
  struct Case {
    const char *in, *why;
  };
  // Opening a FIFO for reading waits for a writer, so these inputs must be refused before any
  // read: a FIFO given as the input, a FIFO as the image half of a pair, and a folder.
  for (const Case &c : {Case{"f.nii", "is not a regular file"},
                        Case{"p.hdr", "is not a regular file"}, Case{"d.nii", "is a folder"}}) {
    kovatest::RunResult r = voxdepth({"-i", c.in}, dir.path());
    EXPECT_EQ(1, r.status) << c.in;
    EXPECT_NE(std::string::npos, r.err.find(c.why)) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("** failed to read input dataset")) << r.err;
  }
}

}  // namespace
