// The fitting program's refusals of what it cannot do right: a time step
// that single precision cannot hold (given with -dt in every mode, or in a
// dataset's header), and a dataset fit larger than the machine's memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "krvex_output.h"
#include "test_util.h"

namespace {

using kovatest::RunResult;
using kovatest::TempDir;

// series.1D (a column of 20 values) and series.nii (2x2x2x20, time step
// 1.5); header_<name>.nii the same with the header's time step set to
// each value given on the command line (written into the header's bytes:
// pixdim[4] is at byte 92).
const char kMakeData[] = R"(
import struct, sys, nibabel as nib, numpy as np
t = np.arange(20) * 1.5
y = 3 * np.exp(-t / 4) + 1
np.savetxt('series.1D', y, fmt='%.7g')
img = nib.Nifti1Image(np.tile(y, (2, 2, 2, 1)).astype(np.float32), np.eye(4))
img.header.set_zooms((1, 1, 1, 1.5))
img.header.set_xyzt_units('mm', 'sec')
nib.save(img, 'series.nii')
raw = bytearray(open('series.nii', 'rb').read())
for name, value in zip(sys.argv[1::2], sys.argv[2::2]):
    raw[92:96] = struct.pack('<f', float.fromhex(value) if 'p' in value else float(value))
    open('header_' + name + '.nii', 'wb').write(raw)
)";

const std::vector<std::string> kModels = {"-signal", plugin("fitmod_expo"), "-noise",
                                          plugin("fitmod_const")};

std::vector<std::string> fit(const std::string &input, std::vector<std::string> extra = {}) {
  std::vector<std::string> a = {"-fit"};
  a.insert(a.end(), kModels.begin(), kModels.end());
  a.insert(a.end(), {"-input", input});
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

void expect_one_line_refusal(const RunResult &r, const std::string &message) {
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err.rfind("** krvex: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(r.out, "");
}

class KrvexLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    RunResult r = py(dir_, kMakeData,
                     {"subnormal", "1e-40", "tiny", "0x1p-149", "negative", "-1", "nan", "nan",
                      "inf", "inf", "zero", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  TempDir dir_;
};

// A step that is zero, negative, not finite or below the smallest normal
// single-precision number, in each mode: one line, nothing written.
TEST_F(KrvexLimits, TimeStepOptionRefusedInEveryMode) {
  const std::vector<std::string> steps = {"1e-46", "1e-40", "0x1p-1074", "0",   "-1",
                                          "nan",   "inf",   "-0",        "1e39"};
  const std::vector<std::vector<std::string>> modes = {
      fit("series.1D"),
      fit("series.nii", {"-prefix", "maps.nii"}),
      {"-eval", plugin("fitmod_expo"), "-params", "2,3", "-nt", "3"},
  };
  for (const auto &mode : modes) {
    for (const std::string &dt : steps) {
      SCOPED_TRACE(mode[0] + " " + mode.back() + " -dt " + dt);
      std::vector<std::string> args = mode;
      args.insert(args.end(), {"-dt", dt});
      const RunResult r = krvex(dir_, args);
      expect_one_line_refusal(r, "option -dt: ");
      EXPECT_FALSE(kovatest::file_exists(dir_.file("maps.nii")));
    }
  }
  // The smallest normal step is taken.
  const RunResult ok = krvex(
      dir_, {"-eval", plugin("fitmod_expo"), "-params", "2,3", "-nt", "2", "-dt", "1.1754944e-38"});
  EXPECT_EQ(ok.status, 0) << ok.err;
}

TEST_F(KrvexLimits, TimeStepOfTheHeaderRefused) {
  const struct {
    std::string name, message;
  } cases[] = {
      {"subnormal", "of 'header_subnormal.nii' is not a positive normal single-precision"},
      {"tiny", "the time step 1.4013e-45 of 'header_tiny.nii' is not a positive normal"},
      // The reader takes a header's step that is not a positive finite
      // number for none.
      {"negative", "'header_negative.nii' has no time step; give -dt"},
      {"nan", "'header_nan.nii' has no time step; give -dt"},
      {"inf", "'header_inf.nii' has no time step; give -dt"},
      {"zero", "'header_zero.nii' has no time step; give -dt"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = "header_" + c.name + ".nii";
    expect_one_line_refusal(krvex(dir_, fit(input, {"-prefix", "maps.nii"})), c.message);
    EXPECT_FALSE(kovatest::file_exists(dir_.file("maps.nii")));
    // A good -dt stands in for the header's.
    const RunResult r = krvex(dir_, fit(input, {"-prefix", "maps.nii", "-dt", "1.5"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(kovatest::file_exists(dir_.file("maps.nii")));
    std::remove(dir_.file("maps.nii").c_str());
  }
}

// Datasets whose files are sparse (holes read as zeros, no disk used):
// a fit larger than the machine's memory is refused with the figure before
// anything is read, as is one beyond the address-space limit.  A header
// claiming more voxels than its file holds is refused by the reader.
const char kMakeLarge[] = R"(
import math, os, nibabel as nib, numpy as np
def sparse(name, shape, size=None):
    hdr = nib.Nifti1Header()
    hdr.set_data_shape(shape)
    hdr.set_data_dtype(np.float32)
    hdr.set_zooms((1, 1, 1, 2.0))
    hdr.set_xyzt_units('mm', 'sec')
    with open(name, 'wb') as f:
        hdr.write_to(f)
        f.truncate(size if size is not None else 352 + 4 * math.prod(shape))
memory = os.sysconf('SC_PHYS_PAGES') * os.sysconf('SC_PAGE_SIZE')
# 2^30 voxels a volume, enough volumes for twice the machine's memory.
nt = max(2, math.ceil(2 * memory / 2**32) + 1)
sparse('huge.nii', (1024, 1024, 1024, nt))
sparse('large.nii', (200, 200, 100, 100))    # 1.6 GB of voxels
sparse('short.nii', (16, 16, 16, 50), 4096)  # a header claiming more than its file
print(nt)
)";

TEST(KrvexMemory, FitLargerThanTheMachineRefusedUpFront) {
  TempDir dir;
  RunResult made = py(dir, kMakeLarge);
  ASSERT_EQ(made.status, 0) << made.err;
  const double input = 4.0 * (1 << 30) * std::stod(made.out);
  char figure[32];
  std::snprintf(figure, sizeof figure, "%.1f GB", input / 1e9);
  expect_one_line_refusal(krvex(dir, fit("huge.nii", {"-prefix", "maps.nii"})),
                          "fitting 'huge.nii' needs about ");
  const RunResult r = krvex(dir, fit("huge.nii", {"-prefix", "maps.nii"}));
  EXPECT_NE(r.err.find(std::string("(") + figure + " of input voxels"), std::string::npos)
      << r.err << " (expected " << figure << ")";
  EXPECT_NE(r.err.find("but this machine has "), std::string::npos) << r.err;
  // The same fit inside a mask still holds every voxel of the input: it is
  // refused before the mask is read.
  expect_one_line_refusal(krvex(dir, fit("huge.nii", {"-prefix", "maps.nii", "-mask", "huge.nii"})),
                          std::string("fitting 'huge.nii' needs about ") + figure + " of memory");
#ifndef KOVA_SANITIZED  // the address sanitizer cannot start under ulimit -v
  const RunResult limited = kovatest::run(
      {"/bin/sh", "-c", "ulimit -v 500000 && exec \"$@\"", "sh", kKrvex, "-fit", kModels[0],
       kModels[1], kModels[2], kModels[3], "-input", "large.nii", "-prefix", "maps.nii"},
      "", dir.path());
  expect_one_line_refusal(limited,
                          "the address space of a process is limited to 512.0 MB (ulimit -v)");
#endif
  const RunResult truncated = krvex(dir, fit("short.nii", {"-prefix", "maps.nii"}));
  EXPECT_EQ(truncated.status, 1);
  EXPECT_NE(truncated.err.find("'short.nii': data file is truncated"), std::string::npos)
      << truncated.err;
  EXPECT_FALSE(kovatest::file_exists(dir.file("maps.nii")));
}

}  // namespace
