// The dataset library on NIfTI-1 files written and read by nibabel, and
// on malformed, truncated and hostile files.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"
#include "thd_dataset.h"
#include "thd_private.h"

using kovatest::TempDir;

namespace {

// Every helper below runs scripts through this interpreter, so the tests need python3 with nibabel
// and numpy at this path.
const char *const kPython = "/usr/bin/python3";

// Runs the script with the temporary folder as its working directory, so relative file names land
// there. The imports of nib, np, gzip and os are prepended. A non-zero exit fails with the
// script's standard error.
void py(const TempDir &dir, const std::string &script) {
  kovatest::RunResult r = kovatest::run(
      {kPython, "-c", "import nibabel as nib, numpy as np, gzip, os\n" + script}, "", dir.path());
  ASSERT_EQ(0, r.status) << r.err;
}

// Like py, but imports only nib and np and returns standard output for the caller to compare. A
// failing script is recorded, and its output is still returned.
std::string py_out(const TempDir &dir, const std::string &script) {
  kovatest::RunResult r = kovatest::run(
      {kPython, "-c", "import nibabel as nib, numpy as np\n" + script}, "", dir.path());
  EXPECT_EQ(0, r.status) << r.err;
  return r.out;
}

// Open, expecting failure with a message and no crash.
void expect_refused(const std::string &name, const char *why) {
  kovatest::capture_stderr();
  THD_dataset *ds = THD_open_dataset(name.c_str());
  int loaded = ds != nullptr ? THD_load_datablock(ds->datablk) : 0;
  std::string err = kovatest::captured_stderr();
  EXPECT_TRUE(ds == nullptr || loaded == 0) << why;
  EXPECT_NE(std::string::npos, err.find("** ")) << why << ": " << err;
  if (ds != nullptr) {
    for (int i = 0; i < DSREC_BRICK_COUNT(ds); ++i) EXPECT_EQ(nullptr, DSREC_ARRAY(ds, i)) << why;
    THD_delete_dataset(ds, 0);
  }
}

// Pairs a numpy dtype name with the voxel kind the reader should give it.
struct KindCase {
  const char *dtype;
  int kind;
};

// Every voxel kind, in each file form, with several sub-bricks.
TEST(ThdRead, KindsFormsAndSubBricks) {
  TempDir dir;
  const KindCase kinds[] = {{"uint8", MRI_KIND_BYTE},
                            {"int16", MRI_KIND_SHORT},
                            {"int32", MRI_KIND_INT},
                            {"float32", MRI_KIND_FLOAT}};
  // Four kinds times four forms make 16 files. The forms are a single .nii, a gzipped .nii.gz, a
  // .hdr/.img pair, and a pair whose .img the script gzips afterwards.
  for (const KindCase &k : kinds) {
    for (const char *form : {"single.nii", "single.nii.gz", "pair.hdr", "gzpair.hdr"}) {
      const std::string name = std::string(k.dtype) + form;
      std::ostringstream s;
      // Voxel values are (index % 97) − 20, except for uint8, which cannot hold negatives. The
      // (2,3,4,5) array is transposed to (x,y,z,t), so the disk order matches the linear index.
      // For example, sub-brick 1, voxel 37 is (60+37) % 97 − 20 = −20.
      s << "a = (np.arange(5*4*3*2) % 97).astype(np.float64)\n"
        << "a = (a - 20).astype('" << k.dtype << "') if '" << k.dtype
        << "' != 'uint8' else a.astype(np.uint8)\n"
        << "a = a.reshape((2,3,4,5)).transpose(3,2,1,0)\n"  // x fastest on disk
        << "aff = np.diag([0.5, 1.5, 2.0, 1.0]); aff[:3,3] = [10, -20, 30]\n"
        << "name = '" << name << "'\n"
        << "cls = nib.Nifti1Image if '.nii' in name else nib.Nifti1Pair\n"
        << "img = cls(a, aff); img.header.set_data_dtype(a.dtype)\n"
        << "nib.save(img, name)\n"
        << "if name.startswith('" << k.dtype << "gz'):\n"
        << "    img_name = name[:-4] + '.img'\n"
        << "    open(img_name + '.gz', 'wb').write(gzip.compress(open(img_name, 'rb').read()))\n"
        << "    os.remove(img_name)\n";
      py(dir, s.str());
      THD_dataset *ds = THD_open_dataset(dir.file(name).c_str());
      ASSERT_NE(nullptr, ds) << name;
      EXPECT_EQ(5, DSREC_NX(ds));
      EXPECT_EQ(4, DSREC_NY(ds));
      EXPECT_EQ(3, DSREC_NZ(ds));
      ASSERT_EQ(2, DSREC_BRICK_COUNT(ds));
      // The kind is checked on the second sub-brick, so it must hold past the first.
      EXPECT_EQ(k.kind, DSREC_BRICK_KIND(ds, 1)) << name;
      // fabs keeps the step check apart from axis direction. The positive diagonal also fixes the
      // three orientations checked below.
      EXPECT_EQ(0.5f, std::fabs(DSREC_DX(ds)));
      EXPECT_EQ(1.5f, std::fabs(DSREC_DY(ds)));
      EXPECT_EQ(2.0f, std::fabs(DSREC_DZ(ds)));
      // x runs left to right, y posterior to anterior, z inferior to superior.
      EXPECT_EQ(THD_AXIS_LR, ds->axes_rec->orient_x);
      EXPECT_EQ(THD_AXIS_PA, ds->axes_rec->orient_y);
      EXPECT_EQ(THD_AXIS_IS, ds->axes_rec->orient_z);
      // Opening reads only the header. The voxels stay on disk until THD_load_datablock.
      EXPECT_EQ(nullptr, DSREC_ARRAY(ds, 0));
      EXPECT_EQ(MRI_ONDISK_FILE, DSREC_BRICK(ds, 0)->ondisk_code);
      ASSERT_EQ(1, THD_load_datablock(ds->datablk)) << name;
      // Each sub-brick has 5·4·3 = 60 voxels, so sub-brick v starts at linear index v·60.
      for (int v = 0; v < 2; ++v)
        for (int i = 0; i < 60; ++i) {
          double want = (v * 60 + i) % 97;
          if (k.kind != MRI_KIND_BYTE) want -= 20;
          double got = 0;
          const void *p = DSREC_ARRAY(ds, v);
          switch (k.kind) {
            case MRI_KIND_BYTE: got = static_cast<const uint8_t *>(p)[i]; break;
            case MRI_KIND_SHORT: got = static_cast<const int16_t *>(p)[i]; break;
            case MRI_KIND_INT: got = static_cast<const int32_t *>(p)[i]; break;
            default: got = static_cast<const float *>(p)[i]; break;
          }
          ASSERT_EQ(want, got) << name << " brick " << v << " voxel " << i;
        }
      THD_delete_dataset(ds, 0);
    }
  }
}

// Every voxel type that converters and nibabel write, at the ends of its
// range, in NIfTI-1 and NIfTI-2, in either byte order and scaled: each is
// held in its own kind or one that holds it exactly (int8 as short, uint16
// as int), or rounded once to float, as numpy rounds it.
TEST(ThdRead, EveryFieldTypeAgainstNibabel) {
  TempDir dir;
  // The script writes 26 files and prints each name with the expected values. These are the raw
  // values, or raw·float32(slope) + float32(inter) computed in double when scaled. They are then
  // rounded once to float32 for float types, for scaled files and for uint32, int64 and uint64.
  const std::string listing = py_out(dir, R"(
types = {
  'uint8': [0, 1, 200, 255], 'int8': [-128, -1, 0, 127], 'int16': [-32768, 0, 32767],
  'uint16': [0, 1, 4095, 65535], 'int32': [-2**31, -1, 2**31 - 1],
  'uint32': [0, 2**24 + 1, 2**32 - 1], 'int64': [-2**63, -(2**53) - 1, 2**24 + 1, 2**62 + 3],
  'uint64': [0, 2**64 - 1, 2**53 + 7], 'float32': [-1.5, 3.4e38, 1e-45],
  'float64': [0.1, -1e-300, 3.4e38, 1/3, float('inf')],
}
cases = []
for t, v in types.items():
  cases.append((t + '.nii', nib.Nifti1Image, t, v, None))
  cases.append((t + '_2.nii.gz', nib.Nifti2Image, t, v, None))
cases.append(('int64_be.nii', nib.Nifti1Image, '>i8', types['int64'], None))
cases.append(('float64_be_2.nii', nib.Nifti2Image, '>f8', types['float64'], None))
cases.append(('uint16_scaled.nii', nib.Nifti1Image, 'uint16', types['uint16'], (0.25, -7)))
cases.append(('int8_scaled.nii.gz', nib.Nifti1Image, 'int8', types['int8'], (3, 0.5)))
cases.append(('int64_scaled_2.nii', nib.Nifti2Image, 'int64', [-5, 0, 10**12], (1e-3, 2)))
cases.append(('float64_scaled.nii', nib.Nifti1Image, 'float64', [0.5, -2.25], (2, 1)))
for name, cls, dt, values, scale in cases:
  a = np.array(values, dtype=dt).reshape((len(values), 1, 1))
  h = cls.header_class(endianness='>' if dt.startswith('>') else '<')
  h.set_data_dtype(dt)
  img = cls(a, np.eye(4), h)
  if scale:
    img.header.set_slope_inter(*scale)
  nib.save(img, name)
  back = nib.load(name)
  raw = np.asarray(back.dataobj.get_unscaled())
  slope, inter = back.dataobj.slope, back.dataobj.inter
  if scale:
    want = (raw.astype(np.float64) * np.float64(np.float32(slope)) + np.float64(np.float32(inter)))
  else:
    want = raw
  if np.dtype(dt).kind == 'f' or scale or np.dtype(dt).name in ('uint32', 'int64', 'uint64'):
    want = want.astype(np.float32)
  print(name, ' '.join(repr(float(x)) if np.dtype(want.dtype).kind == 'f' else str(int(x))
                       for x in want.ravel()))
)");
  // Lists the kind each stored type is read into, by the type name at the start of the file name.
  struct Held {
    const char *type;
    int kind;
  };
  const Held held[] = {{"uint8", MRI_KIND_BYTE},    {"int8", MRI_KIND_SHORT},
                       {"int16", MRI_KIND_SHORT},   {"uint16", MRI_KIND_INT},
                       {"int32", MRI_KIND_INT},     {"uint32", MRI_KIND_FLOAT},
                       {"int64", MRI_KIND_FLOAT},   {"uint64", MRI_KIND_FLOAT},
                       {"float32", MRI_KIND_FLOAT}, {"float64", MRI_KIND_FLOAT}};
  std::istringstream lines(listing);
  std::string line;
  int files = 0;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string name;
    words >> name;
    std::vector<double> want;
    // strtod reads the integers, the repr floats and "inf" alike, so one vector of doubles serves
    // every type.
    for (std::string w; words >> w;) want.push_back(std::strtod(w.c_str(), nullptr));
    const bool scaled = name.find("scaled") != std::string::npos;
    int kind = -1;
    // This loop matches a type name followed by '_' (as in "int64_be.nii"); the next matches one
    // followed by '.' (as in "int8.nii"). Requiring the separator keeps "int8" from claiming
    // "int8_scaled" as anything else, and comparing from the start keeps it from matching "uint8".
    for (const Held &h : held)
      if (name.compare(0, std::strlen(h.type), h.type) == 0 && name[std::strlen(h.type)] == '_')
        kind = h.kind;
    for (const Held &h : held)
      if (name.compare(0, std::strlen(h.type) + 1, std::string(h.type) + ".") == 0) kind = h.kind;
    // A scaled file is always read as float, whatever type it stores.
    if (scaled) kind = MRI_KIND_FLOAT;
    ASSERT_NE(-1, kind) << name;
    THD_dataset *ds = THD_open_dataset(dir.file(name).c_str());
    ASSERT_NE(nullptr, ds) << name;
    EXPECT_EQ(kind, DSREC_BRICK_KIND(ds, 0)) << name;
    // Each file is n×1×1, so its voxel count must equal the number of expected values.
    ASSERT_EQ(static_cast<int64_t>(want.size()), DSREC_NVOX(ds)) << name;
    ASSERT_EQ(1, THD_load_datablock(ds->datablk)) << name;
    const void *p = DSREC_ARRAY(ds, 0);
    for (size_t i = 0; i < want.size(); ++i) {
      double got = 0;
      switch (kind) {
        case MRI_KIND_BYTE: got = static_cast<const uint8_t *>(p)[i]; break;
        case MRI_KIND_SHORT: got = static_cast<const int16_t *>(p)[i]; break;
        case MRI_KIND_INT: got = static_cast<const int32_t *>(p)[i]; break;
        default: got = static_cast<const float *>(p)[i]; break;
      }
      // Exact equality: the reader must round exactly as numpy does, with a single rounding to
      // float.
      EXPECT_EQ(want[i], got) << name << " voxel " << i;
    }
    THD_delete_dataset(ds, 0);
    ++files;
  }
  // 26 files: 10 types in two forms each, 2 big-endian files and 4 scaled ones.
  EXPECT_EQ(26, files) << listing;

  // Values that single precision cannot hold are refused when the voxels
  // are read, never turned into infinities.
  py(dir,
     "nib.save(nib.Nifti1Image(np.array([1.0, 1e300]).reshape((2,1,1)), np.eye(4)), 'big64.nii')\n"
     "img = nib.Nifti1Image(np.array([1, 30000], np.int16).reshape((2,1,1)), np.eye(4))\n"
     "img.header.set_slope_inter(1e36, 0)\n"
     "nib.save(img, 'bigscale.nii')\n");
  // 1e300 does not fit in a float. Neither does 30000·1e36 = 3e40. Both files open, but loading
  // fails and names voxel 1 of sub-brick 0, and no array is kept.
  for (const char *name : {"big64.nii", "bigscale.nii"}) {
    THD_dataset *ds = THD_open_dataset(dir.file(name).c_str());
    ASSERT_NE(nullptr, ds) << name;
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, THD_load_datablock(ds->datablk)) << name;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("voxel 1 of sub-brick 0 is beyond the single-precision"))
        << err;
    EXPECT_EQ(nullptr, DSREC_ARRAY(ds, 0));
    THD_delete_dataset(ds, 0);
  }
}

// Big-endian files, scaled integers, and opening by prefix with views.
TEST(ThdRead, ByteOrderScalingAndViews) {
  TempDir dir;
  py(dir,
     "a = np.arange(24, dtype='>i2').reshape((4,3,2), order='F')\n"
     "h = nib.Nifti1Header(endianness='>'); h.set_data_dtype('>i2')\n"
     "nib.save(nib.Nifti1Image(a, np.eye(4), h), 'big.nii')\n"
     "b = nib.Nifti1Image(np.arange(24, dtype=np.int16).reshape((4,3,2), order='F'), np.eye(4))\n"
     "b.header.set_slope_inter(0.5, 3)\n"
     "nib.save(b, 'scaled.nii')\n"
     "nib.save(nib.Nifti1Pair(np.ones((2,2,2), np.uint8), np.eye(4)), 'sub.standard.hdr')\n");
  // Confirms the file really is big-endian, so the read below exercises byte swapping.
  EXPECT_EQ("big\n", py_out(dir, "print(nib.load('big.nii').header.endianness == '>' and 'big')"));
  THD_dataset *ds = THD_open_dataset(dir.file("big.nii").c_str());
  ASSERT_NE(nullptr, ds);
  ASSERT_EQ(1, THD_load_datablock(ds->datablk));
  const int16_t *s = static_cast<const int16_t *>(DSREC_ARRAY(ds, 0));
  // Fortran-order reshaping keeps the disk order equal to arange, so voxel i holds i.
  for (int i = 0; i < 24; ++i) EXPECT_EQ(i, s[i]);
  THD_delete_dataset(ds, 0);

  ds = THD_open_dataset(dir.file("scaled.nii").c_str());
  ASSERT_NE(nullptr, ds);
  // Scaled int16 voxels are read as float: 0.5·i + 3.
  EXPECT_EQ(MRI_KIND_FLOAT, DSREC_BRICK_KIND(ds, 0));
  ASSERT_EQ(1, THD_load_datablock(ds->datablk));
  const float *f = static_cast<const float *>(DSREC_ARRAY(ds, 0));
  for (int i = 0; i < 24; ++i) EXPECT_EQ(0.5f * i + 3, f[i]);
  THD_delete_dataset(ds, 0);

  // The bare prefix "sub" finds sub.standard.hdr. The view becomes index 2, and the prefix is
  // stored without view or extension. The directory keeps its trailing slash.
  ds = THD_open_dataset(dir.file("sub").c_str());
  ASSERT_NE(nullptr, ds);
  EXPECT_EQ(2, ds->view_idx);
  EXPECT_STREQ("sub", DSREC_PREFIX(ds));
  EXPECT_EQ(dir.path() + "/", std::string(DSREC_DIRECTORY(ds)));
  THD_delete_dataset(ds, 0);
  // There are three views, indexed 0 to 2, so index 3 has no name.
  EXPECT_EQ(3, get_nspaces());
  EXPECT_STREQ("standard", THD_view_name(2));
  EXPECT_EQ(nullptr, THD_view_name(3));
}

// Written by us, read by nibabel: values, voxel sizes, geometry.
TEST(ThdWrite, ReadBackByNibabel) {
  // The x step of −2 gives the RL orientation checked below.
  TempDir dir;
  py(dir,
     "a = np.zeros((6,5,4), np.int16); a[1,2,3] = 7\n"
     "aff = np.array([[-2.0,0,0,50],[0,1.0,0,-10],[0,0,3.0,5],[0,0,0,1]])\n"
     "nib.save(nib.Nifti1Image(a, aff), 'in.nii.gz')\n");
  THD_dataset *in = THD_open_dataset(dir.file("in.nii.gz").c_str());
  ASSERT_NE(nullptr, in);
  ASSERT_EQ(1, THD_load_datablock(in->datablk));
  EXPECT_EQ(THD_AXIS_RL, in->axes_rec->orient_x);
  // The copy keeps the grid but starts without voxel arrays.
  THD_dataset *out = EDIT_empty_copy(in);
  ASSERT_NE(nullptr, out);
  EXPECT_EQ(nullptr, DSREC_ARRAY(out, 0));
  EXPECT_EQ(6, DSREC_NX(out));
  // The items form a list that ends with EDIT_ITEM_END. The result counts refused items, so 0
  // means all were taken.
  ASSERT_EQ(0, EDIT_dset_items(out, EDIT_ITEM_PREFIX, dir.file("copy").c_str(), EDIT_ITEM_DATUM_ALL,
                               MRI_KIND_FLOAT, EDIT_ITEM_NVALS, 2, EDIT_ITEM_END));
  for (int v = 0; v < 2; ++v) {
    // Sub-brick v holds i·0.25 + v.
    float *data = static_cast<float *>(std::malloc(sizeof(float) * 120));
    for (int i = 0; i < 120; ++i) data[i] = i * 0.25f + v;
    ASSERT_EQ(0, EDIT_substitute_brick(out, v, MRI_KIND_FLOAT, data));
  }
  // The minimum of sub-brick 0 is 0 (i=0). The maximum of sub-brick 1 is 119·0.25 + 1 = 30.75.
  THD_load_statistics(out);
  EXPECT_EQ(0.0f, out->datablk->stat_min[0]);
  EXPECT_EQ(30.75f, out->datablk->stat_max[1]);
  // A prefix without view or extension is written as a native pair: copy.native.hdr and
  // copy.native.img.
  ASSERT_EQ(1, THD_write_3dim_dataset(nullptr, nullptr, out, 1));
  EXPECT_EQ(dir.file("copy.native.hdr"), DSREC_HEADER_PATH(out));
  std::string got = py_out(dir,
                           "img = nib.load('copy.native.hdr')\n"
                           "a = np.asarray(img.dataobj)\n"
                           "print(a.shape, a.dtype, img.header.get_zooms()[:3])\n"
                           "print(float(a[1,2,3,1]), float(a[5,4,3,0]))\n"
                           "print(np.allclose(img.affine, nib.load('in.nii.gz').affine))\n");
  // a[1,2,3,1] is linear index 1+6·2+30·3 = 103, so 103·0.25+1 = 26.75. a[5,4,3,0] is 5+24+90 =
  // 119, giving 29.75. The affine matches the input's.
  EXPECT_EQ(
      "(6, 5, 4, 2) float32 (2.0, 1.0, 3.0)\n"
      "26.75 29.75\n"
      "True\n",
      got);
  // An edited grid gets an axis-aligned mapping from orientation and steps.
  THD_float3 steps = {{0.5f, 0.5f, 0.5f}};
  // Changing the steps replaces the mapping with an axis-aligned one. That one is built from the
  // kept orientation (x running to the left) and the new 0.5 mm steps.
  ASSERT_EQ(0, EDIT_dset_items(out, EDIT_ITEM_XYZDEL, steps, EDIT_ITEM_PREFIX,
                               (dir.file("fine.nii")).c_str(), EDIT_ITEM_END));
  ASSERT_EQ(1, THD_write_3dim_dataset(nullptr, nullptr, out, 1));
  EXPECT_EQ("(0.5, 0.5, 0.5) ('L', 'A', 'S')\n",
            py_out(dir,
                   "img = nib.load('fine.nii'); print(img.header.get_zooms()[:3], "
                   "nib.aff2axcodes(img.affine))"));
  // Our own reader agrees about the compressed pair form.
  ASSERT_EQ(
      0, EDIT_dset_items(out, EDIT_ITEM_PREFIX, dir.file("zipped.img.gz").c_str(), EDIT_ITEM_END));
  // The prefix "zipped.img.gz" asks for a pair with gzipped data: zipped.native.hdr and
  // zipped.native.img.gz.
  ASSERT_EQ(1, THD_write_3dim_dataset(nullptr, nullptr, out, 1));
  EXPECT_EQ(COMPRESS_GZIP, COMPRESS_filecode(dir.file("zipped.native.img.gz").c_str()));
  // Asked about the name without .gz, COMPRESS_filecode still reports gzip, because the .gz file
  // is found beside it. A name with neither file gives NOFILE.
  EXPECT_EQ(COMPRESS_GZIP, COMPRESS_filecode(dir.file("zipped.native.img").c_str()));
  EXPECT_EQ(COMPRESS_NONE, COMPRESS_filecode(dir.file("copy.native.img").c_str()));
  EXPECT_EQ(COMPRESS_NOFILE, COMPRESS_filecode(dir.file("nothing").c_str()));
  THD_dataset *back = THD_open_dataset(dir.file("zipped").c_str());
  ASSERT_NE(nullptr, back);
  ASSERT_EQ(1, THD_load_datablock(back->datablk));
  // Sub-brick 1 read back from the gzipped pair matches the written bytes exactly.
  EXPECT_EQ(0, std::memcmp(DSREC_ARRAY(back, 1), DSREC_ARRAY(out, 1), sizeof(float) * 120));
  THD_delete_dataset(back, 0);
  THD_delete_dataset(out, 0);
  THD_delete_dataset(in, 0);
}

// Time step and sub-brick labels survive a write and a read in each file
// form; nibabel sees the step and the labels' text extension, and our
// reader takes a step in milliseconds from nibabel.
TEST(ThdWrite, TimeStepAndLabelsRoundTrip) {
  TempDir dir;
  THD_int3 n = {{3, 2, 2}};
  // A 3×2×2 grid with 3 float sub-bricks. Each sub-brick is given storage by the substitutions
  // below.
  THD_dataset *ds = THD_new_dataset(n, nullptr, 3, MRI_KIND_FLOAT);
  ASSERT_NE(nullptr, ds);
  for (int v = 0; v < 3; ++v) ASSERT_EQ(0, EDIT_substitute_brick(ds, v, MRI_KIND_FLOAT, nullptr));
  ASSERT_EQ(0, EDIT_dset_items(ds, EDIT_ITEM_TIME_STEP, 2.5, EDIT_ITEM_END));
  // A negative time step is refused, so the refused count is 1 and the step stays 2.5.
  EXPECT_EQ(1, EDIT_dset_items(ds, EDIT_ITEM_TIME_STEP, -1.0, EDIT_ITEM_END));  // refused
  EXPECT_EQ(0, EDIT_brick_label(ds, 0, "first"));
  EXPECT_EQ(0, EDIT_brick_label(ds, 2, "third one"));
  // These labels are refused with −1: index 3 is past the last sub-brick, a label may not contain
  // a newline, and a label of THD_LABEL_MAX characters is already too long.
  EXPECT_EQ(-1, EDIT_brick_label(ds, 3, "none"));
  EXPECT_EQ(-1, EDIT_brick_label(ds, 1, "two\nlines"));
  EXPECT_EQ(-1, EDIT_brick_label(ds, 1, std::string(THD_LABEL_MAX, 'x').c_str()));
  // The refused attempts leave sub-brick 1 without a label.
  EXPECT_EQ(nullptr, THD_brick_label(ds, 1));
  for (const char *name : {"labelled.nii", "labelled.nii.gz", "labelled"}) {
    // The loop writes a single file, a gzipped single file and a bare-prefix pair.
    // DSREC_HEADER_PATH then names the header just written.
    ASSERT_EQ(1, THD_write_3dim_dataset(nullptr, dir.file(name).c_str(), ds, 1)) << name;
    THD_dataset *back = THD_open_dataset(DSREC_HEADER_PATH(ds));
    ASSERT_NE(nullptr, back) << name;
    EXPECT_EQ(2.5f, DSREC_TIME_STEP(back)) << name;
    ASSERT_NE(nullptr, THD_brick_label(back, 0)) << name;
    EXPECT_STREQ("first", THD_brick_label(back, 0));
    EXPECT_EQ(nullptr, THD_brick_label(back, 1));
    EXPECT_STREQ("third one", THD_brick_label(back, 2));
    // Loading after the labels shows that the voxel offset accounts for the text extension.
    ASSERT_EQ(1, THD_load_datablock(back->datablk)) << name;  // data after the extension
    // Fewer sub-bricks drop the last label; a copy keeps the rest.
    ASSERT_EQ(0, EDIT_dset_items(back, EDIT_ITEM_NVALS, 2, EDIT_ITEM_END));
    THD_dataset *copy = EDIT_empty_copy(back);
    ASSERT_NE(nullptr, copy);
    EXPECT_STREQ("first", THD_brick_label(copy, 0));
    EXPECT_EQ(nullptr, THD_brick_label(copy, 2));
    EXPECT_EQ(2.5f, DSREC_TIME_STEP(copy));
    THD_delete_dataset(copy, 0);
    THD_delete_dataset(back, 0);
  }
  THD_delete_dataset(ds, 0);
  EXPECT_EQ("(1.0, 1.0, 1.0, 3) 2.5 sec first,,third one\n",
            py_out(dir,
                   "img = nib.load('labelled.nii.gz'); h = img.header\n"
                   "text = h.extensions[0].get_content().decode().split('\\n')\n"
                   "print(tuple(float(z) for z in h.get_zooms()[:3]) + (img.shape[3],), "
                   "h.get_zooms()[3], h.get_xyzt_units()[1], ','.join(text[1:4]))\n"));
  // A step of 800 in msec units must be read as 0.8 seconds.
  py(dir,
     "img = nib.Nifti1Image(np.zeros((2,2,2,4), np.float32), np.eye(4))\n"
     "img.header.set_zooms((1, 1, 1, 800)); img.header.set_xyzt_units('mm', 'msec')\n"
     "nib.save(img, 'ms.nii')\n");
  THD_dataset *ms = THD_open_dataset(dir.file("ms.nii").c_str());
  ASSERT_NE(nullptr, ms);
  EXPECT_FLOAT_EQ(0.8f, DSREC_TIME_STEP(ms));
  THD_delete_dataset(ms, 0);
}

TEST(ThdWrite, RefusesToOverwriteUnlessAsked) {
  TempDir dir;
  THD_int3 n = {{3, 3, 3}};
  THD_dataset *ds = THD_new_dataset(n, nullptr, 1, MRI_KIND_BYTE);
  ASSERT_NE(nullptr, ds);
  ASSERT_EQ(0, EDIT_substitute_brick(ds, 0, MRI_KIND_BYTE, nullptr));
  const std::string prefix = dir.file("d");
  // This first write creates d.native.hdr and d.native.img, with voxel 0 at 0.
  ASSERT_EQ(1, THD_write_3dim_dataset(nullptr, prefix.c_str(), ds, 1));
  static_cast<uint8_t *>(DSREC_ARRAY(ds, 0))[0] = 9;
  kovatest::capture_stderr();
  // A null prefix reuses the dataset's current name. Without overwrite, the write is refused and
  // the file keeps 0.
  EXPECT_EQ(0, THD_write_3dim_dataset(nullptr, nullptr, ds, 1));
  EXPECT_NE(std::string::npos, kovatest::captured_stderr().find("already exists"));
  EXPECT_EQ(0, kovatest::read_file(dir.file("d.native.img"))[0]);
  // Overwrite is a process-wide setting, so it is turned off again right away so later tests do
  // not inherit it.
  THD_set_overwrite(1);
  EXPECT_EQ(1, THD_write_3dim_dataset(nullptr, nullptr, ds, 1));
  THD_set_overwrite(0);
  EXPECT_EQ(9, kovatest::read_file(dir.file("d.native.img"))[0]);
  // A sub-brick without voxels is not written.
  ASSERT_EQ(0, EDIT_dset_items(ds, EDIT_ITEM_NVALS, 2, EDIT_ITEM_END));
  // Raising the count to 2 adds a sub-brick with no voxels. The write is refused before any file
  // named e is made.
  kovatest::capture_stderr();
  EXPECT_EQ(0, THD_write_3dim_dataset(nullptr, dir.file("e").c_str(), ds, 1));
  EXPECT_NE(std::string::npos, kovatest::captured_stderr().find("no voxels"));
  EXPECT_FALSE(kovatest::file_exists(dir.file("e.native.hdr")));
  kovatest::capture_stderr();
  // An unknown item code is refused and named, and counts as one refusal.
  EXPECT_EQ(1, EDIT_dset_items(ds, 1234, 5, EDIT_ITEM_END));
  EXPECT_NE(std::string::npos, kovatest::captured_stderr().find("unknown item code 1234"));
  THD_delete_dataset(ds, 1);
  EXPECT_FALSE(kovatest::file_exists(dir.file("e.native.hdr")));
}

// A write that hits the file size limit fails and leaves no files.
TEST(ThdWrite, FullDiskLeavesNothing) {
  TempDir dir;
  // Forking keeps the file size limit and the ignored SIGXFSZ in the child. Ignoring the signal
  // turns an oversized write into an error return instead of death. 32³ floats are 131072 bytes,
  // well over the 4096-byte limit.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &lim);
    THD_int3 n = {{32, 32, 32}};
    THD_dataset *ds = THD_new_dataset(n, nullptr, 1, MRI_KIND_FLOAT);
    EDIT_substitute_brick(ds, 0, MRI_KIND_FLOAT, nullptr);
    int ok1 = THD_write_3dim_dataset(nullptr, (dir.path() + "/pair").c_str(), ds, 1);
    int ok2 = THD_write_3dim_dataset(nullptr, (dir.path() + "/one.nii").c_str(), ds, 1);
    THD_delete_dataset(ds, 0);
    // _exit skips the test framework's exit handlers in the child. The child exits 0 only if both
    // the pair and the single-file write failed.
    _exit(ok1 == 0 && ok2 == 0 ? 0 : 3);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  // ls -A also lists hidden names, so no temporary may remain in the folder.
  EXPECT_EQ("", kovatest::run({"/bin/ls", "-A", dir.path()}).out);
}

// Malformed and truncated files: a message and no dataset, never a crash.
TEST(ThdRead, MalformedFiles) {
  TempDir dir;
  // The script builds damaged files around a 4×5×6 float32 set (480 data bytes). The files include
  // headers cut to 200 bytes, a data file cut to 300 bytes, a 348-byte garbage header, single
  // files cut to 452 bytes, a gzip stream cut to 60 bytes, and copies of good.nii with rewritten
  // header fields. Datatypes 32 and 128 are the complex and RGB codes.
  py(dir,
     "a = np.arange(4*5*6, dtype=np.float32).reshape((4,5,6))\n"
     "nib.save(nib.Nifti1Pair(a, np.eye(4)), 'good.hdr')\n"
     "nib.save(nib.Nifti1Image(a, np.eye(4)), 'good.nii')\n"
     "nib.save(nib.Nifti1Image(a, np.eye(4)), 'good.nii.gz')\n"
     "h = open('good.hdr','rb').read(); d = open('good.img','rb').read()\n"
     "def pair(name, hb, db):\n"
     "    open(name + '.hdr','wb').write(hb); open(name + '.img','wb').write(db)\n"
     "pair('shorthdr', h[:200], d)\n"
     "pair('shortimg', h, d[:300])\n"
     "pair('noimg', h, b'')\n"
     "pair('garbage', bytes(range(256)) + bytes(92), d)\n"
     "n = open('good.nii','rb').read()\n"
     "open('shortnii.nii','wb').write(n[:352+100])\n"
     "open('shortgz.nii.gz','wb').write(gzip.compress(n[:352+100]))\n"
     "open('cutgz.nii.gz','wb').write(open('good.nii.gz','rb').read()[:60])\n"
     "open('empty.nii','wb').write(b'')\n"
     "def edit(name, **kw):\n"
     "    img = nib.load('good.nii'); hd = img.header.copy()\n"
     "    for k, v in kw.items(): hd[k] = v\n"
     "    open(name, 'wb').write(hd.binaryblock + b'\\0'*4 + n[352:])\n"
     "dim = [3, 30000, 30000, 30000, 1, 1, 1, 1]\n"
     "edit('huge.nii', dim=dim)\n"
     "edit('huge4d.nii', dim=[4, 100, 100, 100, 30000, 1, 1, 1])\n"
     "edit('hugeall.nii', dim=[6, 1290, 1290, 1290, 32767, 32767, 2, 1])\n"
     "edit('negdim.nii', dim=[3, 4, -5, 6, 1, 1, 1, 1])\n"
     "edit('zerodim.nii', dim=[0, 4, 5, 6, 1, 1, 1, 1])\n"
     "edit('complex.nii', datatype=32, bitpix=64)\n"
     "edit('rgb.nii', datatype=128, bitpix=24)\n"
     "edit('badoffset.nii', vox_offset=1e9)\n");
  struct Case {
    const char *name;
    const char *why;
  };
  // hugeall declares 1290³·32767²·2 ≈ 4.6e18 float voxels. That is under 2^63, but 4 bytes each
  // makes about 1.8e19 bytes, which is past it.
  const Case cases[] = {
      {"shorthdr.hdr", "header cut short"},
      {"shortimg.hdr", "data file cut short"},
      {"noimg.hdr", "empty data file"},
      {"garbage.hdr", "garbage header"},
      {"shortnii.nii", "single file cut short"},
      {"shortgz.nii.gz", "compressed file cut short"},
      {"cutgz.nii.gz", "broken gzip stream"},
      {"empty.nii", "empty file"},
      {"huge.nii", "grid too large"},
      {"huge4d.nii", "too many sub-bricks"},
      {"hugeall.nii", "byte count past 2^63"},
      {"negdim.nii", "negative dimension"},
      {"zerodim.nii", "no dimensions"},
      {"complex.nii", "unsupported voxel type"},
      {"rgb.nii", "colour voxels"},
      {"badoffset.nii", "data offset past the end"},
      {"missing.nii", "no such file"},
      {"nothing", "no such prefix"},
  };
  for (const Case &c : cases) expect_refused(dir.file(c.name), c.why);
  // The good ones open.
  for (const char *name : {"good.hdr", "good.img", "good.nii", "good.nii.gz", "good"}) {
    THD_dataset *ds = THD_open_dataset(dir.file(name).c_str());
    ASSERT_NE(nullptr, ds) << name;
    EXPECT_EQ(1, THD_load_datablock(ds->datablk)) << name;
    THD_delete_dataset(ds, 0);
  }
}

// Random damage to a header: opening and loading never crash or read out
// of bounds (the sanitizer build checks the latter).
void expect_refused_saying(const std::string &name, const std::string &message);

TEST(ThdRead, DamagedHeadersNeverCrash) {
  TempDir dir;
  py(dir,
     "nib.save(nib.Nifti1Image(np.arange(60, dtype=np.int16).reshape((3,4,5)), np.eye(4)), "
     "'g.nii')\n");
  const std::string good = kovatest::read_file(dir.file("g.nii"));
  std::mt19937 rng(5);
  const std::string name = dir.file("d.nii");
  // The fixed seed makes the 300 trials repeatable. Each trial changes 1 to 6 random bytes in the
  // first 352 bytes, the header and extension flag.
  for (int trial = 0; trial < 300; ++trial) {
    std::string bytes = good;
    int flips = 1 + rng() % 6;
    for (int k = 0; k < flips; ++k) bytes[rng() % 352] = static_cast<char>(rng());
    // Every seventh trial (0, 7, 14, …) also cuts the file to a random length from 0 up to one
    // byte short.
    if (trial % 7 == 0) bytes.resize(rng() % bytes.size());
    kovatest::write_file(name, bytes);
    kovatest::capture_stderr();
    THD_dataset *ds = THD_open_dataset(name.c_str());
    const bool opened = ds != nullptr;
    if (opened) {
      // A damaged header that still opens is loaded and summarised, so those paths run on odd
      // values too.
      if (THD_load_datablock(ds->datablk) == 1) THD_load_statistics(ds);
      THD_delete_dataset(ds, 0);
    }
    const std::string err = kovatest::captured_stderr();
    // A refused header is refused with a reason.
    if (!opened) {
      EXPECT_NE("", err) << "trial " << trial;
    }
  }
}

// Headers the NIfTI library would trust and overrun its buffers on are
// refused before it reads them: a NIfTI-1 size with a NIfTI-2 magic and a
// dimension count past 7, a NIfTI-2 dimension count or size in the
// billions, and a tiny file declaring millions of sub-bricks.
TEST(ThdRead, HostileHeadersAreRefusedBeforeTheLibraryReadsThem) {
  TempDir dir;
  // The script patches the dim fields of valid files: offset 40 in NIfTI-1, and offsets 16 and 24
  // in NIfTI-2. magic.nii also gets a NIfTI-2 magic at byte 344. In many.nii the second pack_into
  // replaces the first, so the file declares 30000·30000 sub-bricks of a 1×1×1 grid.
  py(dir,
     "import struct\n"
     "one = bytearray(nib.Nifti1Image(np.zeros((2,2,2), np.float32), np.eye(4)).to_bytes())\n"
     "two = bytearray(nib.Nifti2Image(np.zeros((2,2,2), np.float32), np.eye(4)).to_bytes())\n"
     "a = bytearray(one); struct.pack_into('<8h', a, 40, 512, 256, 256, 256, 0, 0, 0, 0); "
     "a[344:348] = b'ni2\\0'\n"
     "open('magic.nii', 'wb').write(a)\n"
     "b = bytearray(two); struct.pack_into('<q', b, 16, 66709569480425476)\n"
     "open('count.nii', 'wb').write(b)\n"
     "c = bytearray(two); struct.pack_into('<q', c, 24, 5425512639469977602)\n"
     "open('huge.nii', 'wb').write(c)\n"
     "d = bytearray(one); struct.pack_into('<8h', d, 40, 4, 1, 1, 1, 30000, 0, 0, 0)\n"
     "struct.pack_into('<8h', d, 40, 5, 1, 1, 1, 30000, 30000, 0, 0)\n"
     "open('many.nii', 'wb').write(d)\n");
  const struct {
    const char *file, *why;
  } cases[] = {{"magic.nii", "not a NIfTI-1 or NIfTI-2 header"},
               {"count.nii", "bad dimension count in header"},
               {"huge.nii", "dimensions too large"},
               {"many.nii", "data file is truncated"}};
  for (const auto &c : cases) expect_refused_saying(dir.file(c.file), c.why);
}

// Open `name` expecting failure with `message` on standard error.
void expect_refused_saying(const std::string &name, const std::string &message) {
  kovatest::capture_stderr();
  THD_dataset *ds = THD_open_dataset(name.c_str());
  std::string err = kovatest::captured_stderr();
  EXPECT_EQ(nullptr, ds) << name;
  EXPECT_NE(std::string::npos, err.find(message)) << name << ": " << err;
  if (ds != nullptr) THD_delete_dataset(ds, 0);
}

// The voxel offset of the header is honoured when possible and refused
// with its reason when not.
TEST(ThdRead, VoxelOffsets) {
  TempDir dir;
  // single() writes the header, pads with zeros to byte `at` and appends the data. pair() puts
  // `at` zero bytes before the data in the .img. Only at400 and p16 have offsets that point at
  // their data; the rest have data at byte 352, or at byte 0 of the .img, while the header says
  // otherwise.
  py(dir,
     "a = np.arange(4*5*6, dtype=np.float32).reshape((4,5,6))\n"
     "nib.save(nib.Nifti1Image(a, np.eye(4)), 'good.nii')\n"
     "nib.save(nib.Nifti1Pair(a, np.eye(4)), 'pair.hdr')\n"
     "n = open('good.nii','rb').read(); h = open('pair.hdr','rb').read(); d = "
     "open('pair.img','rb').read()\n"
     "def single(name, off, at):\n"
     "    hd = nib.load('good.nii').header.copy(); hd['vox_offset'] = off\n"
     "    open(name, 'wb').write(hd.binaryblock + bytes(at - 348) + n[352:])\n"
     "def pair(name, off, at):\n"
     "    hd = nib.load('pair.hdr').header.copy(); hd['vox_offset'] = off\n"
     "    open(name + '.hdr', 'wb').write(hd.binaryblock); open(name + '.img', "
     "'wb').write(bytes(at) + d)\n"
     "single('at400.nii', 400, 400)\n"
     "for nm, off in (('zero', 0), ('hundred', 100), ('neg', -352), ('nan', float('nan')),\n"
     "                ('inf', float('inf')), ('far', 3e9), ('half', 352.5)):\n"
     "    single(nm + '.nii', off, 352)\n"
     "pair('p16', 16, 16)\n"
     "for nm, off in (('pfar', 3e9), ('pnan', float('nan')), ('pneg', -100)):\n"
     "    pair(nm, off, 0)\n");
  for (const char *name : {"at400.nii", "p16.hdr"}) {
    THD_dataset *ds = THD_open_dataset(dir.file(name).c_str());
    ASSERT_NE(nullptr, ds) << name;
    ASSERT_EQ(1, THD_load_datablock(ds->datablk)) << name;
    const float *v = static_cast<const float *>(DSREC_ARRAY(ds, 0));
    EXPECT_EQ(0.0f, v[0]) << name;
    // a is arange in C order over (4,5,6), so a[1,0,0] is 1·5·6 = 30. x varies fastest on disk, so
    // it is voxel 1.
    EXPECT_EQ(30.0f, v[1]) << name;  // a[1,0,0], x fastest
    THD_delete_dataset(ds, 0);
  }
  struct Case {
    const char *name, *message;
  };
  const Case cases[] = {
      {"zero.nii", "voxel offset 0 lies inside the 352-byte header"},
      {"hundred.nii", "voxel offset 100 lies inside"},
      {"neg.nii", "voxel offset -352 is negative"},
      {"nan.nii", "is not a finite number"},
      {"inf.nii", "is not a finite number"},
      {"far.nii", "voxel offset 3000000000 lies past the end"},
      {"half.nii", "voxel offset 352.5 is not a usable byte position"},
      {"pfar.hdr", "lies past the end of the data file"},
      {"pnan.hdr", "is not a finite number"},
      {"pneg.hdr", "voxel offset -100 is negative"},
  };
  for (const Case &c : cases) expect_refused_saying(dir.file(c.name), c.message);
}

// What is not a regular, readable file is refused at once (a FIFO would
// otherwise block the reader for ever).
TEST(ThdRead, NonRegularAndUnreadableFiles) {
  TempDir dir;
  py(dir,
     "a = np.zeros((3,3,3), np.uint8)\n"
     "nib.save(nib.Nifti1Pair(a, np.eye(4)), 'p.hdr')\n"
     "nib.save(nib.Nifti1Image(a, np.eye(4)), 'locked.nii')\n"
     "os.mkdir('folder.nii')\n");
  // A FIFO is made both as a header and in place of a pair's data file, so each refusal is checked
  // before anything would block on reading.
  ASSERT_EQ(0, mkfifo(dir.file("fifo.nii").c_str(), 0600));
  ASSERT_EQ(0, unlink(dir.file("p.img").c_str()));
  ASSERT_EQ(0, mkfifo(dir.file("p.img").c_str(), 0600));
  expect_refused_saying(dir.file("fifo.nii"), "header file is not a regular file");
  expect_refused_saying(dir.file("p.hdr"), "data file is not a regular file");
  expect_refused_saying(dir.file("folder.nii"), "header file is a folder");
  // Root ignores file permissions, so the unreadable case is checked only for other users. The
  // message carries the system's error text.
  if (geteuid() != 0) {
    ASSERT_EQ(0, chmod(dir.file("locked.nii").c_str(), 0));
    expect_refused_saying(dir.file("locked.nii"), "header file cannot be read: Permission denied");
  }
}

// Output names: a pair's file name with its view names that dataset; an
// empty name, a folder or an over-long name is refused with the reason.
TEST(ThdWrite, OutputNames) {
  TempDir dir;
  THD_int3 n = {{2, 2, 2}};
  THD_dataset *ds = THD_new_dataset(n, nullptr, 1, MRI_KIND_BYTE);
  ASSERT_NE(nullptr, ds);
  ASSERT_EQ(0, EDIT_substitute_brick(ds, 0, MRI_KIND_BYTE, nullptr));
  struct Named {
    std::string prefix, header;
    int view;
  };
  // The prefix decides both the header path and the view. native, aligned and standard give views
  // 0, 1 and 2, and .hdr, .img and .img.gz all lead to the .hdr header. "w.hdr" names no view and
  // keeps view 2 from the case before. In a .nii name, ".native" stays part of the file name and
  // the view stays 2.
  const Named named[] = {
      {dir.file("x.native.hdr"), dir.file("x.native.hdr"), 0},
      {dir.file("y.aligned.img"), dir.file("y.aligned.hdr"), 1},
      {dir.file("z.standard.img.gz"), dir.file("z.standard.hdr"), 2},
      {dir.file("w.hdr"), dir.file("w.standard.hdr"), 2},  // keeps the dataset's view
      {dir.file("v.native.nii"), dir.file("v.native.nii"), 2},
  };
  for (const Named &c : named) {
    ASSERT_EQ(0, EDIT_dset_items(ds, EDIT_ITEM_PREFIX, c.prefix.c_str(), EDIT_ITEM_END))
        << c.prefix;
    EXPECT_EQ(c.header, DSREC_HEADER_PATH(ds));
    EXPECT_EQ(c.view, ds->view_idx) << c.prefix;
  }
  ASSERT_EQ(1, THD_write_3dim_dataset(nullptr, dir.file("x.native.hdr").c_str(), ds, 1));
  EXPECT_TRUE(kovatest::file_exists(dir.file("x.native.img")));
  // A prefix that already names a view and extension is used as is, not doubled.
  EXPECT_FALSE(kovatest::file_exists(dir.file("x.native.native.hdr")));

  struct Refused {
    std::string prefix;
    const char *why;
  };
  // Each name is refused by the edit, with this reason, and then by the write. An over-long name
  // and a name whose derived file names would be too long give different reasons.
  const Refused refused[] = {
      {"", "the name is empty"},
      {dir.path() + "/", "names a folder"},
      {".", "names a folder"},
      {"..", "names a folder"},
      {dir.file("."), "names a folder"},
      {"sub/..", "names a folder"},
      {std::string(5000, 'a'), "the name is too long (5000 characters)"},
      {dir.path() + "/" + std::string(995, 'b'), "the file names would be too long"},
      {".epi", "is a hidden name"},
      {dir.file(".epi.nii"), "is a hidden name"},
      {dir.file(".x.native.hdr"), "is a hidden name"},
  };
  const std::string before = DSREC_HEADER_PATH(ds);
  for (const Refused &c : refused) {
    kovatest::capture_stderr();
    EXPECT_EQ(1, EDIT_dset_items(ds, EDIT_ITEM_PREFIX, c.prefix.c_str(), EDIT_ITEM_END))
        << c.prefix;
    std::string err = kovatest::captured_stderr();
    EXPECT_NE(std::string::npos, err.find("item 6001 refused: ")) << err;
    EXPECT_NE(std::string::npos, err.find(c.why)) << err;
    // A refused prefix leaves the dataset's header path as it was.
    EXPECT_EQ(before, DSREC_HEADER_PATH(ds)) << "unchanged after " << c.prefix.substr(0, 40);
    kovatest::capture_stderr();
    // Passed straight to the write, the same name is refused with the same reason and a result of
    // 0.
    EXPECT_EQ(0, THD_write_3dim_dataset(nullptr, c.prefix.c_str(), ds, 1));
    err = kovatest::captured_stderr();
    EXPECT_NE(std::string::npos, err.find(c.why)) << err;
  }
  THD_delete_dataset(ds, 0);
}

// Returns the permission and special bits, or 0 when stat fails.
mode_t mode_of(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// New files follow the umask; a replaced file keeps its mode.
TEST(ThdWrite, ModesFollowUmaskAndAreKept) {
  TempDir dir;
  THD_int3 n = {{2, 2, 2}};
  THD_dataset *ds = THD_new_dataset(n, nullptr, 1, MRI_KIND_BYTE);
  ASSERT_NE(nullptr, ds);
  ASSERT_EQ(0, EDIT_substitute_brick(ds, 0, MRI_KIND_BYTE, nullptr));
  const mode_t saved = umask(022);
  struct Case {
    mode_t mask;
    const char *name;
    mode_t want;
  };
  // New files get 0666 minus the umask: 022 gives 0644, 077 gives 0600, 0 gives 0666 and 027 gives
  // 0640.
  const Case cases[] = {{022, "a", 0644}, {077, "b", 0600}, {0, "c", 0666}, {027, "d.nii", 0640}};
  for (const Case &c : cases) {
    umask(c.mask);
    ASSERT_EQ(1, THD_write_3dim_dataset(nullptr, dir.file(c.name).c_str(), ds, 1));
    EXPECT_EQ(c.want, mode_of(DSREC_HEADER_PATH(ds))) << c.name;
    EXPECT_EQ(c.want, mode_of(DSREC_DATA_PATH(ds))) << c.name;
  }
  umask(022);
  ASSERT_EQ(0, chmod(dir.file("a.native.hdr").c_str(), 0600));
  ASSERT_EQ(0, chmod(dir.file("a.native.img").c_str(), 0640));
  ASSERT_EQ(0, chmod(dir.file("d.nii").c_str(), 0604));
  THD_set_overwrite(1);
  // Overwriting the pair and the single file must keep the modes set by chmod above, not apply the
  // umask again.
  ASSERT_EQ(1, THD_write_3dim_dataset(nullptr, dir.file("a").c_str(), ds, 1));
  ASSERT_EQ(1, THD_write_3dim_dataset(nullptr, dir.file("d.nii").c_str(), ds, 1));
  THD_set_overwrite(0);
  umask(saved);
  EXPECT_EQ(0600u, mode_of(dir.file("a.native.hdr")));
  EXPECT_EQ(0640u, mode_of(dir.file("a.native.img")));
  EXPECT_EQ(0604u, mode_of(dir.file("d.nii")));
  THD_delete_dataset(ds, 0);
}

// Fault injection: the call numbered `fail_at` (from 1) of the swapped
// file operation fails with EIO; the others go through.
int g_fail_at = 0, g_calls = 0;
// Counts every call. Only the g_fail_at-th call fails, with EIO. g_fail_at = 0 never fails,
// because the count starts at 1.
int failing_rename(const char *from, const char *to) {
  if (++g_calls == g_fail_at) {
    errno = EIO;
    return -1;
  }
  return ::rename(from, to);
}
int failing_unlink(const char *path) {
  if (++g_calls == g_fail_at) {
    errno = EIO;
    return -1;
  }
  return ::unlink(path);
}

// ls -A shows hidden temporaries too, so any leftover file changes the listing.
std::string listing(const TempDir &dir) { return kovatest::run({"/bin/ls", "-A", dir.path()}).out; }

// Replacing a pair: whichever step fails, the old pair stays whole and no
// temporary or set-aside file remains; a failure to remove the old copies
// after the new pair is in place is reported and leaves the new pair.
TEST(ThdWrite, PairReplacementFailsWhole) {
  THD_int3 n = {{4, 4, 4}};
  for (bool old_gz : {false, true}) {
    // Renames: old files aside (header, data, and the other compression
    // when present), then new data and new header in.
    const int renames = 4;
    // Each run fails one of the four renames in turn, over both an uncompressed and a gzipped old
    // pair.
    for (int step = 1; step <= renames; ++step) {
      SCOPED_TRACE("rename step " + std::to_string(step) + (old_gz ? " over gz" : ""));
      TempDir dir;
      THD_dataset *ds = THD_new_dataset(n, nullptr, 1, MRI_KIND_BYTE);
      ASSERT_EQ(0, EDIT_substitute_brick(ds, 0, MRI_KIND_BYTE, nullptr));
      static_cast<uint8_t *>(DSREC_ARRAY(ds, 0))[0] = 1;
      // Writing to "d.img.gz" makes the old data d.native.img.gz, while the new write asks for
      // uncompressed data.
      ASSERT_EQ(
          1, THD_write_3dim_dataset(nullptr, dir.file(old_gz ? "d.img.gz" : "d").c_str(), ds, 1));
      const std::string data_name = old_gz ? "d.native.img.gz" : "d.native.img";
      const std::string old_head = kovatest::read_file(dir.file("d.native.hdr"));
      const std::string old_data = kovatest::read_file(dir.file(data_name));
      const std::string old_list = listing(dir);
      static_cast<uint8_t *>(DSREC_ARRAY(ds, 0))[0] = 2;
      THD_set_overwrite(1);
      g_fail_at = step;
      g_calls = 0;
      // The library does its file work through the thd::file_ops table, so swapping one entry
      // injects the fault. The entry is restored before any check, so a failed expectation cannot
      // leave the hook in place for later tests.
      thd::file_ops.rename = failing_rename;
      kovatest::capture_stderr();
      const int ok = THD_write_3dim_dataset(nullptr, dir.file("d").c_str(), ds, 1);
      std::string err = kovatest::captured_stderr();
      thd::file_ops.rename = ::rename;
      THD_set_overwrite(0);
      EXPECT_EQ(0, ok);
      EXPECT_NE(std::string::npos, err.find("Input/output error")) << err;
      EXPECT_EQ(old_head, kovatest::read_file(dir.file("d.native.hdr")));
      EXPECT_EQ(old_data, kovatest::read_file(dir.file(data_name)));
      // After any failed rename, the old header, the old data and the full listing are exactly as
      // before.
      EXPECT_EQ(old_list, listing(dir));
      THD_delete_dataset(ds, 0);
    }
  }
  // Here the fault hits one of the two removals of set-aside old files. That happens after the new
  // pair is in place, so the write still succeeds and reports it. The new data (2) is what
  // remains.
  for (int step = 1; step <= 2; ++step) {
    SCOPED_TRACE("unlink step " + std::to_string(step));
    TempDir dir;
    THD_dataset *ds = THD_new_dataset(n, nullptr, 1, MRI_KIND_BYTE);
    ASSERT_EQ(0, EDIT_substitute_brick(ds, 0, MRI_KIND_BYTE, nullptr));
    ASSERT_EQ(1, THD_write_3dim_dataset(nullptr, dir.file("d").c_str(), ds, 1));
    static_cast<uint8_t *>(DSREC_ARRAY(ds, 0))[0] = 2;
    THD_set_overwrite(1);
    g_fail_at = step;
    g_calls = 0;
    thd::file_ops.unlink = failing_unlink;
    kovatest::capture_stderr();
    const int ok = THD_write_3dim_dataset(nullptr, nullptr, ds, 1);
    std::string err = kovatest::captured_stderr();
    thd::file_ops.unlink = ::unlink;
    THD_set_overwrite(0);
    EXPECT_EQ(1, ok);
    EXPECT_NE(std::string::npos, err.find("cannot remove the old copy")) << err;
    EXPECT_EQ(2, kovatest::read_file(dir.file("d.native.img"))[0]);
    THD_dataset *back = THD_open_dataset(dir.file("d").c_str());
    ASSERT_NE(nullptr, back);
    THD_delete_dataset(back, 0);
    THD_delete_dataset(ds, 0);
  }
}

// A dataset of one float sub-brick per value of `values` on a 2x2x2 grid.
THD_dataset *small_float_dataset(int nvals) {
  THD_int3 n = {{2, 2, 2}};
  THD_dataset *ds = THD_new_dataset(n, nullptr, nvals, MRI_KIND_FLOAT);
  for (int v = 0; ds != nullptr && v < nvals; ++v)
    EDIT_substitute_brick(ds, v, MRI_KIND_FLOAT, nullptr);
  return ds;
}

// nibabel writes what a scanner-side tool would: an oblique sform, a
// different qform with its own code, a time step in milliseconds and
// int16 voxels with scaling; a copy written by us keeps every one of them
// (the voxels as scaled floats), in both file forms.
TEST(ThdNifti, HeadersSurviveACopyAsNibabelSeesThem) {
  TempDir dir;
  // The sform is rotated by 0.3 rad with a 0.4 shear and has code 2. The qform is axis-aligned
  // with code 1. The step is 2000 ms, and the int16 voxels are scaled by 0.5 with an intercept of
  // 10.
  py(dir,
     "a = (np.arange(5*4*3*6) % 97 - 40).astype(np.int16).reshape((5,4,3,6), order='F')\n"
     "c, s = np.cos(0.3), np.sin(0.3)\n"
     "sform = np.array([[2.0*c,-2.5*s,0,-40.5],[2.0*s,2.5*c,0.4,12.25],[0,0,3.0,-7.5],[0,0,0,1]])\n"
     "qform = np.array([[-2.0,0,0,30],[0,2.5,0,-20],[0,0,3.0,10],[0,0,0,1]])\n"
     "img = nib.Nifti1Image(a, None)\n"
     "img.set_sform(sform, code=2); img.set_qform(qform, code=1)\n"
     "img.header.set_zooms((2.0, 2.5, 3.0, 2000.0)); img.header.set_xyzt_units('mm', 'msec')\n"
     "img.header.set_slope_inter(0.5, 10.0)\n"
     "nib.save(img, 'in.nii.gz')\n");
  THD_dataset *in = THD_open_dataset(dir.file("in.nii.gz").c_str());
  ASSERT_NE(nullptr, in);
  // 2000 ms is read as 2.0 seconds.
  EXPECT_FLOAT_EQ(2.0f, DSREC_TIME_STEP(in));
  EXPECT_EQ(MRI_KIND_FLOAT, DSREC_BRICK_KIND(in, 0));  // scaled on reading
  ASSERT_EQ(1, THD_load_datablock(in->datablk));
  // Voxel 0 stores 0 % 97 − 40 = −40, which scales to 0.5·(−40) + 10 = −10.
  EXPECT_FLOAT_EQ(0.5f * (0 % 97 - 40) + 10.0f, static_cast<float *>(DSREC_ARRAY(in, 0))[0]);
  for (const char *name : {"copy.nii", "copy"}) {
    SCOPED_TRACE(name);
    THD_dataset *out = EDIT_empty_copy(in);
    ASSERT_NE(nullptr, out);
    for (int v = 0; v < DSREC_BRICK_COUNT(in); ++v) {
      // Each sub-brick holds 5·4·3 = 60 floats.
      const size_t bytes = sizeof(float) * 60;
      void *data = std::malloc(bytes);
      std::memcpy(data, DSREC_ARRAY(in, v), bytes);
      ASSERT_EQ(0, EDIT_substitute_brick(out, v, MRI_KIND_FLOAT, data));
    }
    ASSERT_EQ(1, THD_write_3dim_dataset(nullptr, dir.file(name).c_str(), out, 1));
    const std::string got = py_out(
        dir,
        "a = nib.load('in.nii.gz'); b = nib.load('" + std::string(DSREC_HEADER_PATH(out)) +
            "')\n"
            "qa, ca = a.header.get_qform(coded=True); qb, cb = b.header.get_qform(coded=True)\n"
            "sa, da = a.header.get_sform(coded=True); sb, db = b.header.get_sform(coded=True)\n"
            "print(int(ca), int(cb), np.allclose(qa, qb, atol=1e-4), int(da), int(db), "
            "np.allclose(sa, sb, atol=1e-5))\n"
            "print(b.header.get_zooms()[3], b.header.get_xyzt_units())\n"
            "print(np.array_equal(np.asarray(a.get_fdata(), np.float32), "
            "np.asarray(b.dataobj)))\n");
    // Both codes and matrices survive. The step is written back as 2000 in msec units, and the
    // scaled input's values equal the copy's floats.
    EXPECT_EQ("1 1 True 2 2 True\n2000.0 ('mm', 'msec')\nTrue\n", got);
    THD_delete_dataset(out, 0);
  }
  THD_delete_dataset(in, 0);
}

// A stack of values that are not time points says so: no time step, and
// the intent code and name given; a bad intent is refused.
TEST(ThdNifti, IntentOfAStackOfValues) {
  TempDir dir;
  THD_dataset *ds = small_float_dataset(3);
  ASSERT_NE(nullptr, ds);
  // A time step of 0 marks the sub-bricks as a stack of values, not time points.
  ASSERT_EQ(0, EDIT_dset_items(ds, EDIT_ITEM_TIME_STEP, 0.0, EDIT_ITEM_INTENT, THD_INTENT_ESTIMATE,
                               "fit parameters", EDIT_ITEM_END));
  kovatest::capture_stderr();
  // Two items are refused, so the result is 2. Code −1 is outside 0 to 32767, and the 19-character
  // name is longer than 15.
  EXPECT_EQ(2, EDIT_dset_items(ds, EDIT_ITEM_INTENT, -1, "x", EDIT_ITEM_INTENT, 1001,
                               "a name far too long", EDIT_ITEM_END));
  const std::string err = kovatest::captured_stderr();
  EXPECT_NE(std::string::npos, err.find("intent code -1 is not 0 to 32767")) << err;
  EXPECT_NE(std::string::npos, err.find("longer than 15 characters")) << err;
  ASSERT_EQ(1, THD_write_3dim_dataset(nullptr, dir.file("maps.nii").c_str(), ds, 1));
  // nibabel sees the intent and its name, a zero fourth step, unknown time units and all three
  // sub-bricks.
  EXPECT_EQ("('estimate', (), 'fit parameters') 0.0 unknown (2, 2, 2, 3)\n",
            py_out(dir,
                   "h = nib.load('maps.nii').header\n"
                   "print(h.get_intent(), float(h.get_zooms()[3]), h.get_xyzt_units()[1], "
                   "h.get_data_shape())\n"));
  THD_dataset *back = THD_open_dataset(dir.file("maps.nii").c_str());
  ASSERT_NE(nullptr, back);
  EXPECT_EQ(THD_INTENT_ESTIMATE, back->datablk->intent_code);
  EXPECT_STREQ("fit parameters", back->datablk->intent_name);
  EXPECT_EQ(0.0f, DSREC_TIME_STEP(back));
  THD_delete_dataset(back, 0);
  THD_delete_dataset(ds, 0);
}

// NIfTI-2 files, single and paired, read as NIfTI-1 ones: grid, mapping,
// time step, values.
TEST(ThdNifti, ReadsNifti2) {
  TempDir dir;
  // The affine has off-diagonal terms (0.2 and 0.1), so the mapping must be copied, not rebuilt
  // from the steps. Only two.nii sets a 1.25 s step.
  py(dir,
     "a = np.arange(3*4*5*2, dtype=np.float32).reshape((3,4,5,2), order='F') * 0.5\n"
     "aff = np.array([[1.5,0.2,0,-10],[0,2.0,0,5],[0.1,0,2.5,-3],[0,0,0,1]])\n"
     "img = nib.Nifti2Image(a, aff); img.header.set_zooms(img.header.get_zooms()[:3] + (1.25,))\n"
     "img.header.set_xyzt_units('mm', 'sec')\n"
     "nib.save(img, 'two.nii')\n"
     "nib.save(nib.Nifti2Pair(a, aff), 'pair.native.hdr')\n");
  for (const char *name : {"two.nii", "pair"}) {
    SCOPED_TRACE(name);
    THD_dataset *ds = THD_open_dataset(dir.file(name).c_str());
    ASSERT_NE(nullptr, ds);
    EXPECT_EQ(3, DSREC_NX(ds));
    EXPECT_EQ(4, DSREC_NY(ds));
    EXPECT_EQ(5, DSREC_NZ(ds));
    EXPECT_EQ(2, DSREC_BRICK_COUNT(ds));
    EXPECT_FLOAT_EQ(-10.0f, ds->axes_rec->to_xyz[0][3]);
    EXPECT_FLOAT_EQ(0.2f, ds->axes_rec->to_xyz[0][1]);
    if (std::string(name) == "two.nii") {
      EXPECT_FLOAT_EQ(1.25f, DSREC_TIME_STEP(ds));
    }
    ASSERT_EQ(1, THD_load_datablock(ds->datablk));
    const float *last = static_cast<const float *>(DSREC_ARRAY(ds, 1));
    // The last voxel of sub-brick 1 is linear index 60+59 = 119, and 119·0.5 = 59.5.
    EXPECT_EQ(0.5f * 119, last[59]);
    THD_delete_dataset(ds, 0);
  }
}

// An output name held by something other than a regular file is refused
// even when overwriting, naming what it is; a symbolic link (dangling
// too) is an existing file: refused unless overwriting, and then the link
// itself is replaced, never the file it points to.
TEST(ThdWrite, NamesHeldByOtherThingsAndLinks) {
  struct Case {
    const char *what;  // made at the name
    const char *name;  // the name, in the scratch folder
    bool overwrite;
    bool written;
    const char *message;  // part of the message when refused
  };
  // FIFOs and folders are refused even with overwrite. A symbolic link, even a dangling one,
  // counts as an existing file, and with overwrite the link itself is replaced.
  const Case cases[] = {
      {"fifo", "d.native.hdr", true, false, "it exists and is a FIFO"},
      {"fifo", "d.native.img", true, false, "it exists and is a FIFO"},
      {"fifo", "d.native.img.gz", true, false, "it exists and is a FIFO"},
      {"folder", "d.native.img", true, false, "it exists and is a folder"},
      {"dangling", "d.native.hdr", false, false, "already exists"},
      {"dangling", "d.native.img", false, false, "the file '"},
      {"dangling", "d.native.hdr", true, true, nullptr},
      {"link", "d.native.img", true, true, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.what) + " at " + c.name + (c.overwrite ? " with overwrite" : ""));
    TempDir dir;
    const std::string at = dir.file(c.name);
    const std::string target = dir.file("target");
    if (std::string(c.what) == "fifo") {
      ASSERT_EQ(0, mkfifo(at.c_str(), 0600));
    }
    if (std::string(c.what) == "folder") {
      ASSERT_EQ(0, mkdir(at.c_str(), 0700));
    }
    if (std::string(c.what) == "link") kovatest::write_file(target, "keep");
    // Both dangling and link are symbolic links to "target". Only the link case creates the
    // target, holding "keep".
    if (std::string(c.what) != "fifo" && std::string(c.what) != "folder") {
      ASSERT_EQ(0, symlink(target.c_str(), at.c_str()));
    }
    THD_dataset *ds = small_float_dataset(1);
    THD_set_overwrite(c.overwrite);
    kovatest::capture_stderr();
    const int ok = THD_write_3dim_dataset(nullptr, dir.file("d").c_str(), ds, 1);
    const std::string err = kovatest::captured_stderr();
    THD_set_overwrite(0);
    THD_delete_dataset(ds, 0);
    EXPECT_EQ(c.written ? 1 : 0, ok) << err;
    struct stat st;
    // lstat inspects the name itself. A regular file here after a write means the link was
    // replaced, not followed.
    ASSERT_EQ(0, lstat(at.c_str(), &st));
    if (c.written) {
      EXPECT_EQ("", err);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(std::string(c.what) == "link" ? "keep" : "", kovatest::read_file(target));
      // The link's target keeps "keep", and the dangling link's target is still never created.
      EXPECT_EQ(std::string(c.what) == "link", kovatest::file_exists(target));
    } else {
      EXPECT_NE(std::string::npos, err.find(c.message)) << err;
      // A refusal must be a single line of standard error.
      EXPECT_EQ(1u, std::count(err.begin(), err.end(), '\n')) << err;
      EXPECT_FALSE(S_ISREG(st.st_mode));
      // When the header name itself is not the blocked one, no header may be left behind.
      EXPECT_FALSE(kovatest::file_exists(dir.file("d.native.hdr")) &&
                   std::string(c.name) != "d.native.hdr");
    }
  }
}

// A file write that raises `sig` once its first bytes are out.
int g_signal = 0;
// Writes first and then raises, so the signal arrives with some bytes already out.
ssize_t signalling_write(int fd, const void *data, size_t bytes) {
  ssize_t done = ::write(fd, data, bytes);
  if (g_signal != 0) raise(g_signal);
  return done;
}
// Raises only after the rename is done, so the signal arrives between steps of the swap.
int signalling_rename(const char *from, const char *to) {
  int rc = ::rename(from, to);
  if (g_signal != 0) raise(g_signal);
  return rc;
}

// SIGINT, SIGTERM or SIGHUP during a write ends the program as the signal
// would, removes the temporary files and leaves the old dataset whole;
// arriving while the files are being put in place, it waits until the new
// dataset is complete.
TEST(ThdWrite, SignalsLeaveNoTemporariesAndNoHalfDataset) {
  // Three signals, two moments and both with and without an old dataset make 12 runs, each in its
  // own child.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    for (bool in_rename : {false, true}) {
      for (bool existing : {false, true}) {
        SCOPED_TRACE(std::string(strsignal(sig)) +
                     (in_rename ? " while renaming" : " while writing") +
                     (existing ? " over an old dataset" : ""));
        TempDir dir;
        THD_dataset *ds = small_float_dataset(4);
        static_cast<float *>(DSREC_ARRAY(ds, 0))[0] = 1.0f;
        if (existing) {
          ASSERT_EQ(1, THD_write_3dim_dataset(nullptr, dir.file("d").c_str(), ds, 1));
        }
        const std::string old_list = listing(dir);
        const std::string old_data = kovatest::read_file(dir.file("d.native.img"));
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child asks for overwrite and hooks one file operation, then writes voxel 0 as 2.0.
        // Exit code 7 would mean the write returned, but the parent expects the child to die by
        // the signal.
        if (pid == 0) {
          static_cast<float *>(DSREC_ARRAY(ds, 0))[0] = 2.0f;
          THD_set_overwrite(1);
          g_signal = sig;
          if (in_rename)
            thd::file_ops.rename = signalling_rename;
          else
            thd::file_ops.write = signalling_write;
          THD_write_3dim_dataset(nullptr, dir.file("d").c_str(), ds, 1);
          _exit(7);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        THD_delete_dataset(ds, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(sig, WTERMSIG(status));
        // A signal during the renames is held until the swap completes, so exactly the new pair
        // remains, holding 2.0. During writing, the folder and the old data stay as they were.
        if (in_rename) {
          EXPECT_EQ("d.native.hdr\nd.native.img\n", listing(dir));
          EXPECT_EQ(2.0f, *reinterpret_cast<const float *>(
                              kovatest::read_file(dir.file("d.native.img")).data()));
        } else {
          EXPECT_EQ(old_list, listing(dir));
          EXPECT_EQ(old_data, kovatest::read_file(dir.file("d.native.img")));
        }
      }
    }
  }
}

// An uncompressed, unscaled dataset in this machine's byte order is mapped
// rather than copied, unless KOVA_NOMMAP or the datablock says no; the
// values are the same either way, a value changed in memory never reaches
// the file, and sub-bricks of a mapping can be replaced, dropped and
// released like any other.  Other files are read as before.
TEST(ThdRead, MappedWhereTheFileAllows) {
  TempDir dir;
  py(dir,
     "a = (np.arange(4*3*2*5) * 0.25).astype(np.float32).reshape((4,3,2,5), order='F')\n"
     "nib.save(nib.Nifti1Image(a, np.eye(4)), 'plain.nii')\n"
     "nib.save(nib.Nifti1Pair(a.astype(np.int16), np.eye(4)), 'pair.hdr')\n"
     "h = nib.Nifti1Header(endianness='>'); h.set_data_dtype('>f4')\n"
     "nib.save(nib.Nifti1Image(a.astype('>f4'), np.eye(4), h), 'big.nii')\n"
     "nib.save(nib.Nifti1Image(a, np.eye(4)), 'packed.nii.gz')\n"
     "s = nib.Nifti1Image(a.astype(np.int16), np.eye(4)); s.header.set_slope_inter(0.25, 0)\n"
     "nib.save(s, 'scaled.nii')\n");
  struct Case {
    const char *name;
    const char *nommap;  // KOVA_NOMMAP, or NULL
    bool mapped;
  };
  // Only the plain float .nii and the int16 pair are mapped. Setting KOVA_NOMMAP, a big-endian
  // file, gzip and scaling each force a copy.
  const Case cases[] = {{"plain.nii", nullptr, true},      {"pair.hdr", nullptr, true},
                        {"plain.nii", "YES", false},       {"big.nii", nullptr, false},
                        {"packed.nii.gz", nullptr, false}, {"scaled.nii", nullptr, false}};
  const std::string file_before = kovatest::read_file(dir.file("plain.nii"));
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.nommap ? " with KOVA_NOMMAP" : ""));
    // The variable is set only around open and load, and the mapping is checked after it is unset.
    // So the choice must already have been made by then.
    if (c.nommap != nullptr) setenv("KOVA_NOMMAP", c.nommap, 1);
    THD_dataset *ds = THD_open_dataset(dir.file(c.name).c_str());
    ASSERT_NE(nullptr, ds);
    ASSERT_EQ(1, THD_load_datablock(ds->datablk));
    unsetenv("KOVA_NOMMAP");
    EXPECT_EQ(c.mapped, ds->datablk->map_addr != nullptr);
    for (int t = 0; t < 5; ++t)
      for (int v = 0; v < 24; ++v) {
        // Sub-brick t, voxel v has the float value (v+24t)·0.25. The int16 pair truncates it, and
        // the scaled file multiplies the truncated value by 0.25. For example, t=1, v=3 gives
        // 6.75, then 6, then 1.5.
        const double k = (v + 24 * t) * 0.25;
        const std::string name = c.name;
        const double want =
            name == "pair.hdr" ? std::trunc(k) : (name == "scaled.nii" ? std::trunc(k) * 0.25 : k);
        const double got = DSREC_BRICK_KIND(ds, t) == MRI_KIND_SHORT
                               ? static_cast<const int16_t *>(DSREC_ARRAY(ds, t))[v]
                               : static_cast<const float *>(DSREC_ARRAY(ds, t))[v];
        ASSERT_EQ(want, got) << "t " << t << " v " << v;
      }
    if (std::string(c.name) == "plain.nii") {
      // The in-memory change must leave the file's bytes unchanged.
      static_cast<float *>(DSREC_ARRAY(ds, 1))[3] = -1.0f;  // in memory only
      EXPECT_EQ(file_before, kovatest::read_file(dir.file("plain.nii")));
      // Replace one sub-brick, drop the last, then write the rest over
      // the very file they are mapped from.
      ASSERT_EQ(0, EDIT_substitute_brick(ds, 0, MRI_KIND_FLOAT, nullptr));
      ASSERT_EQ(0, EDIT_dset_items(ds, EDIT_ITEM_NVALS, 4, EDIT_ITEM_END));
      THD_set_overwrite(1);
      ASSERT_EQ(1, THD_write_3dim_dataset(nullptr, dir.file("copy.nii").c_str(), ds, 1));
      THD_set_overwrite(0);
      EXPECT_EQ(
          "(4, 3, 2, 4) 0.0 -1.0 23.75\n",
          py_out(dir,
                 "a = np.asarray(nib.load('copy.nii').dataobj)\n"
                 "print(a.shape, float(a[1,1,1,0]), float(a[3,0,0,1]), float(a[3,2,1,3]))\n"));
      // Unloading releases the mapping and the arrays alike, leaving map_addr and each array null.
      THD_unload_datablock(ds->datablk);
      EXPECT_EQ(nullptr, ds->datablk->map_addr);
      EXPECT_EQ(nullptr, DSREC_ARRAY(ds, 2));
    }
    THD_delete_dataset(ds, 0);
  }
}

}  // namespace
