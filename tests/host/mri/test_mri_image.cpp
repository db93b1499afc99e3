// The image library stand-in: records, conversion and numeric text files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mri_image.h"
#include "test_util.h"

namespace {

// Copies nvox voxels as floats, so it is meaningful only for images of float kind.
std::vector<float> values(const MRI_image *im) {
  const float *v = static_cast<const float *>(mri_data_pointer(im));
  return std::vector<float>(v, v + im->nvox);
}

TEST(MriImage, NewRefusesBadShapesAndZeroesVoxels) {
  // A zero or negative size or an unknown kind gives null.
  EXPECT_EQ(mri_new(0, 3, MRI_KIND_FLOAT), nullptr);
  EXPECT_EQ(mri_new(3, -1, MRI_KIND_FLOAT), nullptr);
  EXPECT_EQ(mri_new(3, 3, 9), nullptr);
  // 65536 × 65536 × 2 is 2^33 voxels.
  EXPECT_EQ(mri_new_volume(65536, 65536, 2, MRI_KIND_BYTE), nullptr);  // voxel count overflows int
  MRI_image *im = mri_new_volume(2, 3, 4, MRI_KIND_SHORT);
  ASSERT_NE(im, nullptr);
  // 2 × 3 × 4 = 24 voxels of 2 bytes each, all zero on creation.
  EXPECT_EQ(im->nvox, 24);
  EXPECT_EQ(im->pixel_size, 2);
  const short *s = static_cast<const short *>(mri_data_pointer(im));
  for (int i = 0; i < 24; ++i) EXPECT_EQ(s[i], 0);
  mri_free(im);
  // Freeing null and asking null for its data are both allowed.
  mri_free(nullptr);
  EXPECT_EQ(mri_data_pointer(nullptr), nullptr);
}

TEST(MriImage, ToFloatWidensEveryKind) {
  MRI_image *b = mri_new(3, 1, MRI_KIND_BYTE);
  unsigned char *bv = static_cast<unsigned char *>(mri_data_pointer(b));
  bv[0] = 0;
  bv[1] = 200;
  bv[2] = 255;
  // mri_to_float returns a new image, so source and result are freed separately. Bytes 0 to 255
  // and shorts down to -32768 convert exactly.
  MRI_image *f = mri_to_float(b);
  EXPECT_EQ(values(f), (std::vector<float>{0, 200, 255}));
  mri_free(f);
  mri_free(b);
  MRI_image *s = mri_new(2, 1, MRI_KIND_SHORT);
  short *sv = static_cast<short *>(mri_data_pointer(s));
  sv[0] = -32768;
  sv[1] = 7;
  f = mri_to_float(s);
  EXPECT_EQ(values(f), (std::vector<float>{-32768, 7}));
  mri_free(f);
  mri_free(s);
}

TEST(MriImage, TransposeSwapsAxes) {
  MRI_image *im = mri_new(3, 2, MRI_KIND_FLOAT);
  float *v = static_cast<float *>(mri_data_pointer(im));
  for (int i = 0; i < 6; ++i) v[i] = static_cast<float>(i);  // rows {0,1,2},{3,4,5}
  MRI_image *t = mri_transpose(im);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->nx, 2);
  EXPECT_EQ(t->ny, 3);
  // Voxel (x, y) moves to (y, x), so rows {0,1,2} and {3,4,5} become rows {0,3}, {1,4} and {2,5}.
  EXPECT_EQ(values(t), (std::vector<float>{0, 3, 1, 4, 2, 5}));
  mri_free(t);
  mri_free(im);
  MRI_image *vol = mri_new_volume(2, 2, 2, MRI_KIND_FLOAT);
  // Only two-dimensional images are transposed; a volume gives null.
  EXPECT_EQ(mri_transpose(vol), nullptr);
  mri_free(vol);
}

struct TextCase {
  const char *name;
  std::string text;
  int nx, ny;                 // of mri_read_ascii; 0: must fail
  std::vector<float> values;  // row by row
};

// Makes gtest print a case by its name instead of dumping its bytes.
void PrintTo(const TextCase &c, std::ostream *os) { *os << c.name; }

class ReadAscii : public ::testing::TestWithParam<TextCase> {};

TEST_P(ReadAscii, ReadsRowsOrFailsCleanly) {
  const TextCase &c = GetParam();
  kovatest::TempDir dir;
  const std::string path = dir.file("in.1D");
  kovatest::write_file(path, c.text);
  kovatest::capture_stderr();
  MRI_image *im = mri_read_ascii(path.c_str());
  std::string err = kovatest::captured_stderr();
  // A failing read returns null and prints a message starting with "** " on standard error.
  if (c.nx == 0) {
    EXPECT_EQ(im, nullptr);
    EXPECT_EQ(err.rfind("** ", 0), 0u) << err;
    return;
  }
  ASSERT_NE(im, nullptr) << err;
  // nx is the count of numbers per row and ny the count of rows, and the values come back row
  // after row.
  EXPECT_EQ(im->nx, c.nx);
  EXPECT_EQ(im->ny, c.ny);
  EXPECT_EQ(im->kind, MRI_KIND_FLOAT);
  EXPECT_EQ(values(im), c.values);
  mri_free(im);

  // The 1D form is the transpose: each column contiguous.
  MRI_image *cols = mri_read_1D(path.c_str());
  ASSERT_NE(cols, nullptr);
  EXPECT_EQ(cols->nx, c.ny);
  EXPECT_EQ(cols->ny, c.nx);
  const float *v = static_cast<const float *>(mri_data_pointer(cols));
  for (int r = 0; r < c.ny; ++r)
    for (int k = 0; k < c.nx; ++k) EXPECT_EQ(v[r + k * c.ny], c.values[k + r * c.nx]);
  mri_free(cols);
}

// Spaces, tabs and commas all separate numbers, "#" lines and blank lines are skipped, and \r\n, a
// lone \r or a mix all end lines. 1e-50 underflows to 0 and is taken. A number past
// single-precision range, ragged rows, a word, trailing junk or a NUL byte makes the read fail.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadAscii,
    ::testing::Values(
        TextCase{"OneColumn", "1\n2\n3\n", 1, 3, {1, 2, 3}},
        TextCase{
            "TwoColumnsSpacesTabsCommas", "0 10\n1,\t20\n2 ,30\n", 2, 3, {0, 10, 1, 20, 2, 30}},
        TextCase{
            "CommentsAndBlankLines", "# times rates\n\n1 2\n  # more\n3 4", 2, 2, {1, 2, 3, 4}},
        TextCase{"CarriageReturns", "1 2\r\n3 4\r\n", 2, 2, {1, 2, 3, 4}},
        TextCase{"LoneCarriageReturns", "1 2\r3 4\r5 6", 2, 3, {1, 2, 3, 4, 5, 6}},
        TextCase{"MixedLineEnds", "1\r\n2\r3\n\r4\n5\r\r# c\r6", 1, 6, {1, 2, 3, 4, 5, 6}},
        TextCase{"LargestSingle", "3.4e38 -3.4e38 1e-50\n", 3, 1, {3.4e38f, -3.4e38f, 0}},
        TextCase{"BeyondSinglePrecision", "1\n1e39\n", 0, 0, {}},
        TextCase{"BeyondSinglePrecisionNegative", "-1e300\n", 0, 0, {}},
        TextCase{"ExponentsAndSigns", "-1.5e2 +3\n", 2, 1, {-150, 3}},
        TextCase{"Empty", "", 0, 0, {}}, TextCase{"OnlyComments", "# nothing\n#\n", 0, 0, {}},
        TextCase{"RaggedRows", "1 2\n3\n", 0, 0, {}}, TextCase{"Garbage", "1 2\n3 x\n", 0, 0, {}},
        TextCase{"TrailingJunk", "1 2abc\n", 0, 0, {}},
        TextCase{"NulByte", std::string("1 2\n3 4\0 5\n", 11), 0, 0, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ReadAsciiErrors, MissingFileAndNoName) {
  kovatest::capture_stderr();
  // Both readers fail on a missing file, and the message names the path.
  EXPECT_EQ(mri_read_ascii("/nonexistent/file.1D"), nullptr);
  EXPECT_EQ(mri_read_1D("/nonexistent/file.1D"), nullptr);
  // A null or empty name gives null.
  EXPECT_EQ(mri_read_ascii(nullptr), nullptr);
  EXPECT_EQ(mri_read_ascii(""), nullptr);
  std::string err = kovatest::captured_stderr();
  EXPECT_NE(err.find("/nonexistent/file.1D"), std::string::npos);
}

TEST(ReadAsciiErrors, SaysWhy) {
  kovatest::TempDir dir;
  const std::string big = dir.file("big.1D");
  kovatest::write_file(big, "1 2\n3 1e39\n");
  kovatest::capture_stderr();
  EXPECT_EQ(mri_read_ascii(dir.path().c_str()), nullptr);
  EXPECT_EQ(mri_read_ascii(big.c_str()), nullptr);
  std::string err = kovatest::captured_stderr();
  EXPECT_NE(err.find("is a folder"), std::string::npos) << err;
  // The range message gives the line number and the number as written.
  EXPECT_NE(err.find("line 2: number '1e39' is out of single-precision range"), std::string::npos)
      << err;
}

TEST(ImageArray, GrowsAndFrees) {
  MRI_imarr *arr = nullptr;
  IMA_INIT(arr);
  ASSERT_NE(arr, nullptr);
  // IMA_ADD returns 0 when the image is kept. The count and the last image's 2 × 2 = 4 voxels show
  // all ten were kept in order.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(IMA_ADD(arr, mri_new(2, 2, MRI_KIND_BYTE)), 0);
  EXPECT_EQ(IMA_COUNT(arr), 10);
  EXPECT_EQ(IMA_IMAGE(arr, 9)->nvox, 4);
  IMA_FREE(arr);
}

}  // namespace
