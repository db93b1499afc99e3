// Axis projection masks, checked against a brute-force projection.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <vector>

#include "libvolcore.h"

namespace {

using Vol = std::vector<unsigned char>;

// masks[k] by the definition: element is 1 when any voxel on its line is set.
void brute_force(int nx, int ny, int nz, const Vol &filled, Vol want[3]) {
  // Each mask holds one element per line of voxels along one axis. Mask 0 is indexed y + ny*z
  // (lines along x), mask 1 is indexed z + nz*x (lines along y), and mask 2 is indexed x + nx*y
  // (lines along z). The casts make the products in size_t rather than int.
  want[0].assign(static_cast<size_t>(ny) * nz, 0);
  want[1].assign(static_cast<size_t>(nz) * nx, 0);
  want[2].assign(static_cast<size_t>(nx) * ny, 0);
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x)
        if (filled[x + nx * (y + ny * z)]) {
          want[0][y + ny * z] = 1;
          want[1][z + nz * x] = 1;
          want[2][x + nx * y] = 1;
        }
}

void expect_masks(const Tmask *tm, const Vol want[3]) {
  ASSERT_NE(tm, nullptr);
  for (int k = 0; k < 3; ++k) {
    // The size is asserted first, which stops this check before the element comparison could read
    // past a short mask.
    ASSERT_EQ(tm->sizes[k], static_cast<int>(want[k].size())) << "mask " << k;
    EXPECT_EQ(Vol(tm->masks[k], tm->masks[k] + tm->sizes[k]), want[k]) << "mask " << k;
  }
}

TEST(Tmask, SingleVoxel) {
  Vol vol(2 * 3 * 4, 0);
  // In a 2x3x4 volume, index 1 + 2*(2 + 3*3) = 23. The value 9 only needs to be nonzero.
  vol[1 + 2 * (2 + 3 * 3)] = 9;  // voxel (1, 2, 3)
  Tmask *tm = create_Tmask_byte(2, 3, 4, vol.data());
  ASSERT_NE(tm, nullptr);
  // The expected sizes are ny*nz = 3*4, nz*nx = 4*2 and nx*ny = 2*3.
  EXPECT_EQ(tm->sizes[0], 12);
  EXPECT_EQ(tm->sizes[1], 8);
  EXPECT_EQ(tm->sizes[2], 6);
  for (int k = 0; k < 3; ++k) {
    int set = 0;
    for (int i = 0; i < tm->sizes[k]; ++i) set += tm->masks[k][i];
    EXPECT_EQ(set, 1) << "mask " << k;
  }
  // For voxel (1, 2, 3) the set elements are y + ny*z = 11 in mask 0, z + nz*x = 7 in mask 1 and x
  // + nx*y = 5 in mask 2.
  EXPECT_EQ(tm->masks[0][2 + 3 * 3], 1);
  EXPECT_EQ(tm->masks[1][3 + 4 * 1], 1);
  EXPECT_EQ(tm->masks[2][1 + 2 * 2], 1);
  free_Tmask(tm);
}

TEST(Tmask, RandomVolumesMatchBruteForce) {
  // The fixed seed makes every run draw the same volumes.
  std::mt19937 rng(6);
  // Several shapes have two sides of length 1, so whole masks reduce to one element or one line.
  const int dims[][3] = {{1, 1, 1}, {5, 1, 1},  {1, 7, 1}, {1, 1, 6},
                         {4, 5, 6}, {17, 3, 9}, {8, 8, 8}};
  for (const auto &d : dims)
    for (double density : {0.0, 0.02, 0.3, 1.0}) {
      SCOPED_TRACE(testing::Message()
                   << d[0] << "x" << d[1] << "x" << d[2] << " density " << density);
      const int n = d[0] * d[1] * d[2];
      std::bernoulli_distribution on(density);
      Vol filled(static_cast<size_t>(n)), bytes(static_cast<size_t>(n)),
          rgba(4 * static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) {
        filled[i] = on(rng);
        // A set voxel gets any value from 1 to 255, so every nonzero byte has to count as filled.
        bytes[i] = filled[i] ? static_cast<unsigned char>(1 + rng() % 255) : 0;
        // Colour without opacity must not count.
        for (int c = 0; c < 3; ++c) rgba[4 * i + c] = static_cast<unsigned char>(rng());
        // Only the fourth byte of each voxel follows `filled`, while the first three are random
        // for empty voxels too. A match with the brute force therefore shows the rgba path decides
        // on that byte alone.
        rgba[4 * i + 3] = filled[i] ? static_cast<unsigned char>(1 + rng() % 255) : 0;
      }
      Vol want[3];
      brute_force(d[0], d[1], d[2], filled, want);
      Tmask *tb = create_Tmask_byte(d[0], d[1], d[2], bytes.data());
      Tmask *tc = create_Tmask_rgba(d[0], d[1], d[2], rgba.data());
      expect_masks(tb, want);
      expect_masks(tc, want);
      free_Tmask(tb);
      free_Tmask(tc);
    }
}

TEST(Tmask, RefusesBadSizes) {
  // Four bytes are enough for one voxel of either kind, so the same buffer serves both calls.
  unsigned char one[4] = {1, 1, 1, 1};
  struct Case {
    int nx, ny, nz;
  };
  // The first six cases have a zero or negative side. The last three overflow int when multiplied:
  // 65536*65536 = 2^32, 2*INT_MAX, and 2^11*2^11*2^10 = 2^32.
  const Case bad[] = {{0, 1, 1},         {1, 0, 1},       {1, 1, 0},
                      {-1, 1, 1},        {1, -5, 1},      {1, 1, INT_MIN},
                      {65536, 65536, 1}, {2, INT_MAX, 1}, {1 << 11, 1 << 11, 1 << 10}};
  for (const Case &c : bad) {
    EXPECT_EQ(create_Tmask_byte(c.nx, c.ny, c.nz, one), nullptr)
        << c.nx << " " << c.ny << " " << c.nz;
    EXPECT_EQ(create_Tmask_rgba(c.nx, c.ny, c.nz, one), nullptr)
        << c.nx << " " << c.ny << " " << c.nz;
  }
  // Fits an int as bytes, but not as four-byte voxels.
  EXPECT_EQ(create_Tmask_rgba(1 << 10, 1 << 10, 1 << 9, one), nullptr);
  // A null voxel pointer is refused even with a valid 1x1x1 size.
  EXPECT_EQ(create_Tmask_byte(1, 1, 1, nullptr), nullptr);
  EXPECT_EQ(create_Tmask_rgba(1, 1, 1, nullptr), nullptr);
  // Passing null to free_Tmask is part of the test: it must return without a fault.
  free_Tmask(nullptr);
}

}  // namespace
