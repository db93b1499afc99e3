// The depth driver in process, on datasets in memory and on files written
// by nibabel (voxdepth, which runs it, is tested in tools/voxdepth).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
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

// A dataset in memory with one sub-brick of `kind` holding `data`.
THD_dataset *memory_dataset(int nx, int ny, int nz, int kind, const void *data,
                            THD_float3 steps = {{1, 1, 1}}) {
  THD_int3 n = {{nx, ny, nz}};
  THD_dataset *ds = THD_new_dataset(n, &steps, 1, kind);
  if (ds == nullptr) return nullptr;
  size_t bytes = size_t(nx) * ny * nz * mri_kind_size(kind);
  void *copy = std::malloc(bytes);
  std::memcpy(copy, data, bytes);
  EDIT_substitute_brick(ds, 0, kind, copy);
  return ds;
}

std::vector<float> erode(int nx, int ny, int nz, const std::vector<unsigned char> &mask,
                         int *rc = nullptr) {
  THD_dataset *ds = memory_dataset(nx, ny, nz, MRI_KIND_BYTE, mask.data());
  std::vector<float> out(mask.size(), 0.0f);
  int r = erosion(ds, out.data());
  if (rc) *rc = r;
  THD_delete_dataset(ds, 0);
  return out;
}

TEST(Erosion, SingleVoxelAndBlocks) {
  std::vector<unsigned char> one(4 * 4 * 4, 0);
  one[1 + 4 * (2 + 4 * 1)] = 9;
  std::vector<float> got = erode(4, 4, 4, one);
  for (size_t i = 0; i < one.size(); ++i) EXPECT_EQ(one[i] ? 1.0f : 0.0f, got[i]);

  // A 3x3x3 block in the middle of a 5x5x5 grid.
  std::vector<unsigned char> block(125, 0);
  for (int z = 1; z <= 3; ++z)
    for (int y = 1; y <= 3; ++y)
      for (int x = 1; x <= 3; ++x) block[x + 5 * (y + 5 * z)] = 1;
  got = erode(5, 5, 5, block);
  for (int i = 0; i < 125; ++i) EXPECT_EQ(i == 62 ? 2.0f : (block[i] ? 1.0f : 0.0f), got[i]) << i;

  // The same block touching the x = 0 face erodes only from its other faces.
  std::vector<unsigned char> face(125, 0);
  for (int z = 1; z <= 3; ++z)
    for (int y = 1; y <= 3; ++y)
      for (int x = 0; x <= 2; ++x) face[x + 5 * (y + 5 * z)] = 1;
  got = erode(5, 5, 5, face);
  EXPECT_EQ(2.0f, got[0 + 5 * (2 + 5 * 2)]);
  EXPECT_EQ(2.0f, got[1 + 5 * (2 + 5 * 2)]);
  EXPECT_EQ(1.0f, got[2 + 5 * (2 + 5 * 2)]);
  EXPECT_EQ(1.0f, got[0 + 5 * (1 + 5 * 2)]);
}

// A mask that fills the grid never erodes: the repetition ends after the
// first pass that removes nothing, and that pass is not counted.
TEST(Erosion, FullMaskEnds) {
  std::vector<unsigned char> full(3 * 4 * 2, 1);
  int rc = -99;
  std::vector<float> got = erode(3, 4, 2, full, &rc);
  EXPECT_EQ(0, rc);
  for (float g : got) EXPECT_EQ(1.0f, g);
}

TEST(Erosion, SixNeighbourTest) {
  std::vector<unsigned char> m(27, 1);
  EXPECT_EQ(1, sixConnectedAllHi(m.data(), 13, 3, 3, 3));
  EXPECT_EQ(1, sixConnectedAllHi(m.data(), 0, 3, 3, 3));
  m[13] = 0;  // the voxel's own byte is not looked at
  EXPECT_EQ(1, sixConnectedAllHi(m.data(), 13, 3, 3, 3));
  EXPECT_EQ(0, sixConnectedAllHi(m.data(), 4, 3, 3, 3));  // 13 is its z neighbour
  m[13] = 1;
  m[12] = 0;
  EXPECT_EQ(0, sixConnectedAllHi(m.data(), 13, 3, 3, 3));
  EXPECT_EQ(1, sixConnectedAllHi(m.data(), 26, 3, 3, 3));
}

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
    std::vector<char> zeros(size_t(c.nx) * c.ny * c.nz * 4, 0);
    THD_dataset *ds = memory_dataset(c.nx, c.ny, c.nz, c.kind, zeros.data());
    THD_dataset *out = nullptr;
    kovatest::capture_stderr();
    EXPECT_EQ(c.want, getVoxdepthDataSet(ds, &out, c.metric, false, true, false)) << c.what;
    std::string err = kovatest::captured_stderr();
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
  kovatest::capture_stderr();
  ASSERT_EQ(0, kova_edt(ds, got.data(), false, false, false));
  EXPECT_EQ("brickType=3\n", kovatest::captured_stderr());
  Volume v;
  v.nx = 2, v.ny = 2, v.nz = 1, v.labels = {1, 2, 0, 1};
  const float d[3] = {1, 1, 1};
  std::vector<double> want = depthtest::oracle(v, d, false);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(float(want[i]), got[i]) << i;
  THD_delete_dataset(ds, 0);

  const short sh[4] = {0, 0, 300, 300};
  ds = memory_dataset(2, 2, 1, MRI_KIND_SHORT, sh, {{0.5f, -2.0f, 1.0f}});
  kovatest::capture_stderr();
  ASSERT_EQ(0, kova_edt(ds, got.data(), true, false, false));
  EXPECT_EQ("brickType=1\n", kovatest::captured_stderr());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(2.0f, got[i]);  // root of (2 mm)^2
  THD_delete_dataset(ds, 0);

  // Float labels beyond the int range would merge once clamped: refused.
  for (float big : {3e9f, -3e9f, 1e30f}) {
    const float far[4] = {1.0f, big, 0.0f, 1.0f};
    ds = memory_dataset(2, 2, 1, MRI_KIND_FLOAT, far);
    testing::internal::CaptureStderr();
    EXPECT_EQ(DEPTH_ERR_LABELS, kova_edt(ds, got.data(), false, false, false)) << big;
    testing::internal::GetCapturedStderr();
    THD_delete_dataset(ds, 0);
  }

  // A kind outside 0..3 leaves every label 0: everything stays far.
  const int in[4] = {1, 1, 1, 1};
  ds = memory_dataset(2, 2, 1, MRI_KIND_INT, in);
  MRI_image *im = DSREC_BRICK(ds, 0);
  im->kind = 5;
  kovatest::capture_stderr();
  ASSERT_EQ(0, kova_edt(ds, got.data(), true, true, false));
  EXPECT_EQ("brickType=5\n", kovatest::captured_stderr());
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
    static_cast<short *>(DSREC_ARRAY(ds, v))[4] = static_cast<short>(v + 1);
  }
  THD_dataset *out = nullptr;
  kovatest::capture_stderr();
  ASSERT_EQ(0, getVoxdepthDataSet(ds, &out, 0, false, false, false));
  kovatest::captured_stderr();
  ASSERT_NE(nullptr, out);
  EXPECT_EQ(1, DSREC_BRICK_COUNT(out));
  const float *r = static_cast<const float *>(DSREC_ARRAY(out, 0));
  EXPECT_EQ(1.0f, r[4]);  // the labelled voxel's nearest other label: one step
  EXPECT_EQ(2.0f, r[0]);  // corner of the plane: diagonal to the labelled voxel
  THD_delete_dataset(out, 0);
  THD_delete_dataset(ds, 0);
}

// The test object built here from its table of shapes.
Volume test_object() {
  Volume v;
  v.nx = 20, v.ny = 40, v.nz = 80;
  v.labels.assign(64000, 0);
  auto box = [&](int l, int x0, int x1, int y0, int y1, int z0, int z1) {
    for (int z = z0; z <= z1; ++z)
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) v.labels[x + 20 * (y + 40 * z)] = l;
  };
  box(1, 4, 7, 2, 7, 4, 17);
  box(4, 4, 7, 4, 17, 2, 7);
  box(7, 11, 13, 0, 9, 21, 29);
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
  EXPECT_EQ(1206, counts[1]);
  EXPECT_EQ(336, counts[4]);
  EXPECT_EQ(512, counts[5]);
  EXPECT_EQ(270, counts[7]);
  EXPECT_EQ(480, counts[10]);
  EXPECT_EQ(400, counts[17]);

  const unsigned char mask[8] = {0, 1, 1, 0, 1, 0, 0, 1};
  THD_dataset *ds = memory_dataset(2, 2, 2, MRI_KIND_BYTE, mask);
  std::vector<float> untouched(8, -7.0f);
  kovatest::capture_stderr();
  ASSERT_EQ(0, kova_edt(ds, untouched.data(), false, true, true));
  kovatest::captured_stderr();
  for (float g : untouched) EXPECT_EQ(-7.0f, g);
  EXPECT_EQ(20, debugNx);
  EXPECT_EQ(40, debugNy);
  EXPECT_EQ(80, debugNz);
  EXPECT_EQ(0.5f, debugScaleFactors[0]);
  EXPECT_EQ(2.0f, debugScaleFactors[2]);
  ASSERT_NE(nullptr, debugOutImage);
  std::vector<float> want(64000);
  const float d[3] = {0.5f, 1.0f, 2.0f};
  ASSERT_EQ(0, img3d_Euclidean_DT(v.labels.data(), 20, 40, 80, false, true, d, want.data()));
  for (int i = 0; i < 64000; ++i) ASSERT_EQ(want[i], debugOutImage[i]) << i;

  // The output dataset carries the test grid with steps 2, 1, 0.5.
  THD_dataset *out = nullptr;
  kovatest::capture_stderr();
  ASSERT_EQ(0, getVoxdepthDataSet(ds, &out, 0, false, true, true));
  kovatest::captured_stderr();
  ASSERT_NE(nullptr, out);
  EXPECT_EQ(20, DSREC_NX(out));
  EXPECT_EQ(80, DSREC_NZ(out));
  EXPECT_EQ(2.0f, DSREC_DX(out));
  EXPECT_EQ(0.5f, DSREC_DZ(out));
  EXPECT_EQ(1, DSREC_BRICK_COUNT(out));
  EXPECT_EQ(MRI_KIND_FLOAT, DSREC_BRICK_KIND(out, 0));
  EXPECT_EQ(0, std::memcmp(want.data(), DSREC_ARRAY(out, 0), sizeof(float) * 64000));
  THD_delete_dataset(out, 0);
  THD_delete_dataset(ds, 0);
}

TEST(Usage, TextOnStandardError) {
  kovatest::capture_stderr();
  EXPECT_EQ(0, usage());
  std::string err = kovatest::captured_stderr();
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

kovatest::RunResult python(const std::string &script, const std::string &cwd) {
  return kovatest::run({kPython, "-c", script}, "", cwd);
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
    THD_dataset *ds = THD_open_dataset(prefix.c_str());
    ASSERT_NE(nullptr, ds);
    unlink((prefix + ".native.img").c_str());
    THD_dataset *out = nullptr;
    kovatest::capture_stderr();
    EXPECT_EQ(-2, getVoxdepthDataSet(ds, &out, metric, false, true, false));
    std::string err = kovatest::captured_stderr();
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
  THD_dataset *din = reinterpret_cast<THD_dataset *>(1);
  kovatest::capture_stderr();
  EXPECT_EQ(-2, open_input_dset(&din, missing.c_str()));
  std::string err = kovatest::captured_stderr();
  EXPECT_EQ(nullptr, din);
  EXPECT_NE(std::string::npos, err.find("** failed to read input dataset '" + missing + "'\n"))
      << err;

  // The whole job on a missing input: -2, the message, both names released
  // (the leak check of the sanitizer build sees any that is not).
  kovatest::capture_stderr();
  EXPECT_EQ(-2, getVoxdepths(strdup(missing.c_str()), strdup("out"), 0, false, true, false));
  err = kovatest::captured_stderr();
  EXPECT_NE(std::string::npos, err.find("** failed to read input dataset '" + missing + "'\n"))
      << err;

  // A real input, written by us; then the whole job with the default name.
  const unsigned char mask[12] = {0, 1, 1, 0, 1, 1, 1, 1, 0, 0, 1, 0};
  THD_dataset *ds = memory_dataset(3, 2, 2, MRI_KIND_BYTE, mask);
  ASSERT_NE(nullptr, ds);
  kovatest::capture_stderr();
  ASSERT_EQ(1, THD_write_3dim_dataset(dir.path().c_str(), "brain", ds, 1));
  kovatest::captured_stderr();
  THD_delete_dataset(ds, 0);
  ASSERT_EQ(0, open_input_dset(&din, dir.file("brain").c_str()));
  ASSERT_NE(nullptr, din);

  struct NameCase {
    int metric;
    bool debug;
    const char *file;
  };
  for (const NameCase &c : {NameCase{0, false, "brainMarParab.native.hdr"},
                            NameCase{1, true, "brainErosionDebug.native.hdr"},
                            NameCase{0, true, "brainMarParabDebug.native.hdr"}}) {
    char *in = strdup(dir.file("brain").c_str());
    kovatest::capture_stderr();
    EXPECT_EQ(0, getVoxdepths(in, nullptr, c.metric, false, true, c.debug)) << c.file;
    kovatest::captured_stderr();
    std::free(in);  // stays the caller's on success
    EXPECT_TRUE(kovatest::file_exists(dir.file(c.file))) << c.file;
  }

  // The debug writer: the test grid, steps in reverse order, the image.
  std::vector<float> image(size_t(debugNx) * debugNy * debugNz);
  for (size_t i = 0; i < image.size(); ++i) image[i] = float(i % 97);
  kovatest::capture_stderr();
  EXPECT_EQ(0, outputVoxdepthDebug(image.data(), din, dir.file("dbg").c_str()));
  kovatest::captured_stderr();
  THD_dataset *back = THD_open_dataset(dir.file("dbg").c_str());
  ASSERT_NE(nullptr, back);
  ASSERT_EQ(1, THD_load_datablock(back->datablk));
  EXPECT_EQ(20, DSREC_NX(back));
  EXPECT_EQ(40, DSREC_NY(back));
  EXPECT_EQ(80, DSREC_NZ(back));
  EXPECT_EQ(2.0f, std::fabs(DSREC_DX(back)));
  EXPECT_EQ(1.0f, std::fabs(DSREC_DY(back)));
  EXPECT_EQ(0.5f, std::fabs(DSREC_DZ(back)));
  EXPECT_EQ(MRI_KIND_FLOAT, DSREC_BRICK_KIND(back, 0));
  EXPECT_EQ(0, std::memcmp(image.data(), DSREC_ARRAY(back, 0), sizeof(float) * image.size()));
  THD_delete_dataset(back, 0);
  THD_delete_dataset(din, 0);

  void *a = std::malloc(8);
  EXPECT_EQ(0, Cleanup(a, nullptr));
  EXPECT_EQ(0, Cleanup(nullptr, nullptr));
}

}  // namespace
