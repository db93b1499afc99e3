// Image helpers: zero tests, non-zero counts, slicing, range counts and
// function sampling.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "libvolcore.h"

namespace {

// Builds a one-row image (nx = vals.size(), ny = 1) and copies the raw bytes in, so T must have
// the element size of `kind`: memcpy moves vals.size() * sizeof(T) bytes. The caller frees it with
// mri_free.
template <typename T>
MRI_image *image_of(int kind, const std::vector<T> &vals) {
  MRI_image *im = mri_new(static_cast<int>(vals.size()), 1, kind);
  std::memcpy(mri_data_pointer(im), vals.data(), vals.size() * sizeof(T));
  return im;
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(NonZero, AllZeroAndCountsTable) {
  struct Case {
    const char *what;
    MRI_image *im;
    int allzero;
    int count;
  };
  // The rows expect the all-zero test and the count to differ on negative zero: only -0.0 gives
  // allzero 0 with count 0. NaN is counted as nonzero, and a volume with no voxels counts as all
  // zero.
  const Case cases[] = {
      {"float -0.0 only", image_of<float>(MRI_KIND_FLOAT, {-0.0f, -0.0f}), 0, 0},
      {"float zeros", image_of<float>(MRI_KIND_FLOAT, {0.0f, 0.0f, 0.0f}), 1, 0},
      {"short 0, 5, -3", image_of<short>(MRI_KIND_SHORT, {0, 5, -3}), 0, 2},
      {"byte", image_of<unsigned char>(MRI_KIND_BYTE, {0, 0, 255, 1}), 0, 2},
      {"int", image_of<int>(MRI_KIND_INT, {0, -1, 0, 1 << 30}), 0, 2},
      {"float NaN counts", image_of<float>(MRI_KIND_FLOAT, {kNaN, 0.0f, 2.5f}), 0, 2},
      {"no voxels", mri_new_volume_empty(4, 1, 1, MRI_KIND_FLOAT), 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(mri_allzero(c.im), c.allzero);
    EXPECT_EQ(mri_nonzero_count(c.im), c.count);
    // A null mask must give the same count as the unmasked call.
    EXPECT_EQ(mri_nonzero_count_inmask(c.im, nullptr), c.count);
    mri_free(c.im);
  }
  // A null image is treated as all zero, with nothing counted.
  EXPECT_EQ(mri_allzero(nullptr), 1);
  EXPECT_EQ(mri_nonzero_count(nullptr), 0);
  EXPECT_EQ(mri_nonzero_count_inmask(nullptr, nullptr), 0);
}

TEST(NonZero, InMask) {
  MRI_image *im = image_of<short>(MRI_KIND_SHORT, {0, 5, -3, 7, 0, 1});
  // Any nonzero mask byte selects a voxel, so the 2 at index 3 counts. The selected voxels 0, 5, 7
  // and 0 leave 5 and 7, while -3 and 1 are masked out.
  const unsigned char mask[] = {1, 1, 0, 2, 1, 0};
  EXPECT_EQ(mri_nonzero_count_inmask(im, mask), 2);  // 5 and 7
  const unsigned char none[6] = {};
  EXPECT_EQ(mri_nonzero_count_inmask(im, none), 0);
  mri_free(im);
}

TEST(ToImarr, SlicesAndGrowth) {
  struct Case {
    int nz;
    int slots;
  };
  // The slot counts pin the array's capacity for each slice count. Slots past num must stay null.
  const Case cases[] = {{1, 32}, {32, 32}, {33, 67}, {68, 105}, {106, 147}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.nz);
    const int nx = 3, ny = 2;
    MRI_image *vol = mri_new_volume(nx, ny, c.nz, MRI_KIND_SHORT);
    auto *v = static_cast<short *>(mri_data_pointer(vol));
    // Each voxel holds its own index, so slice z starts at value z * nx * ny; with nx = 3 and ny =
    // 2, slice 1 holds 6..11.
    for (int i = 0; i < vol->nvox; ++i) v[i] = static_cast<short>(i);
    MRI_imarr *arr = mri_to_imarr(vol);
    ASSERT_NE(arr, nullptr);
    EXPECT_EQ(arr->num, c.nz);
    EXPECT_EQ(arr->nall, c.slots);
    for (int z = 0; z < c.nz; ++z) {
      MRI_image *s = arr->imarr[z];
      ASSERT_NE(s, nullptr);
      ASSERT_EQ(s->nx, nx);
      ASSERT_EQ(s->ny, ny);
      ASSERT_EQ(s->nz, 1);
      ASSERT_EQ(s->kind, MRI_KIND_SHORT);
      ASSERT_EQ(std::memcmp(mri_data_pointer(s), v + z * nx * ny, nx * ny * sizeof(short)), 0);
    }
    for (int k = c.nz; k < arr->nall; ++k) EXPECT_EQ(arr->imarr[k], nullptr);
    IMA_FREE(arr);
    mri_free(vol);
  }
  EXPECT_EQ(mri_to_imarr(nullptr), nullptr);
}

TEST(Counter, Table) {
  // Each row is an inclusive [bot, top] count over these six values, and NaN is never counted:
  // 1..3 gives 4 (1, 2, 2, 3), -inf..inf gives 5, and bot > top gives -1.
  MRI_image *f = image_of<float>(MRI_KIND_FLOAT, {1, 2, 2, 3, kNaN, -1});
  struct Case {
    float bot, top;
    int want;
  };
  const Case cases[] = {{2, 2, 2}, {3, 2, -1},  {1, 3, 4},      {-INFINITY, INFINITY, 5},
                        {4, 9, 0}, {-1, -1, 1}, {2.5f, 2.9f, 0}};
  for (const Case &c : cases)
    EXPECT_EQ(mri_counter(f, c.bot, c.top), c.want) << c.bot << ".." << c.top;
  MRI_image *s = image_of<short>(MRI_KIND_SHORT, {1, 2});
  // Short, null and voxel-less images all give -1.
  EXPECT_EQ(mri_counter(s, 0, 5), -1);
  EXPECT_EQ(mri_counter(nullptr, 0, 5), -1);
  MRI_image *e = mri_new_volume_empty(3, 1, 1, MRI_KIND_FLOAT);
  EXPECT_EQ(mri_counter(e, 0, 5), -1);
  mri_free(e);
  mri_free(s);
  mri_free(f);
}

float plane(float x, float y) { return 10.0f * x + y; }

TEST(FloatFunc, SamplesInSinglePrecision) {
  // Samples lie at x = xb + i*dx and y = yb + j*dy, stored with i fastest (v[i + nx*j]), so v[1]
  // is taken at x = 1.5.
  MRI_image *im = mri_float_func(2, 1, 1.0f, 7.0f, 0.5f, 3.0f, plane);
  ASSERT_NE(im, nullptr);
  EXPECT_EQ(im->kind, MRI_KIND_FLOAT);
  const auto *v = static_cast<const float *>(mri_data_pointer(im));
  EXPECT_EQ(v[0], plane(1.0f, 7.0f));
  EXPECT_EQ(v[1], plane(1.5f, 7.0f));
  mri_free(im);

  const int nx = 5, ny = 4;
  const float xb = 0.1f, yb = -2.3f, dx = 0.3f, dy = 0.7f;
  im = mri_float_func(nx, ny, xb, yb, dx, dy, plane);
  ASSERT_NE(im, nullptr);
  v = static_cast<const float *>(mri_data_pointer(im));
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      // volatile forces i*dx to be rounded to float before xb is added. Without it, fused or wider
      // arithmetic could give an expected value one ulp away from the library's.
      volatile float x = static_cast<float>(i) * dx;  // rounded before the add
      volatile float y = static_cast<float>(j) * dy;
      EXPECT_EQ(v[i + nx * j], plane(x + xb, y + yb)) << i << "," << j;
    }
  mri_free(im);
  // A zero size or a null function gives no image.
  EXPECT_EQ(mri_float_func(0, 3, 0, 0, 1, 1, plane), nullptr);
  EXPECT_EQ(mri_float_func(3, 3, 0, 0, 1, 1, nullptr), nullptr);
}

}  // namespace
