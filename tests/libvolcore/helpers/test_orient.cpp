// Orientation codes and MNI/Talairach conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "libvolcore.h"

namespace {

// Value-initialises the axes so that only the three orientation codes are set.
THD_axes axes_of(int a, int b, int c) {
  THD_axes ax{};
  ax.orient_x = a;
  ax.orient_y = b;
  ax.orient_z = c;
  return ax;
}

TEST(AxisDirection, Table) {
  struct Case {
    int ori[3];
    int code;
    int want;
  };
  // Codes come in opposite pairs 0/1, 2/3 and 4/5. The result is +k when axis k holds the code and
  // -k when it holds the partner, so {1,2,5} with code 3 gives -2. For {0,0,4} and code 1, the
  // first matching axis wins. Codes 6 and -1 give 0.
  const Case cases[] = {
      {{1, 2, 5}, 0, -1}, {{1, 2, 5}, 1, 1},  {{1, 2, 5}, 3, -2},
      {{1, 2, 5}, 2, 2},  {{1, 2, 5}, 5, 3},  {{1, 2, 5}, 4, -3},
      {{0, 3, 4}, 4, 3},  {{0, 3, 4}, 1, -1}, {{0, 0, 4}, 1, -1},  // the first axis wins
      {{0, 2, 4}, 6, 0},  {{0, 2, 4}, -1, 0},
  };
  for (const Case &c : cases) {
    THD_axes ax = axes_of(c.ori[0], c.ori[1], c.ori[2]);
    EXPECT_EQ(THD_get_axis_direction(&ax, c.code), c.want)
        << c.ori[0] << c.ori[1] << c.ori[2] << " code " << c.code;
  }
  // Null axes give 0 for every code.
  for (int code = -1; code <= 6; ++code) EXPECT_EQ(THD_get_axis_direction(nullptr, code), 0);
}

TEST(OrientStrings, LettersAndOpposites) {
  struct Case {
    int ori[3];
    const char *three;
    const char *six;
  };
  // The letters follow from the rows: 0 R, 1 L, 2 P, 3 A, 4 I, 5 S. The six-letter form pairs each
  // axis letter with its opposite, and any code outside 0..5, extreme ints included, gives '?' for
  // both.
  const Case cases[] = {
      {{0, 3, 4}, "RAI", "RLAPIS"},
      {{1, 2, 5}, "LPS", "LRPASI"},
      {{5, 0, 2}, "SRP", "SIRLPA"},
      {{6, -1, 99}, "???", "??????"},  // codes without a letter
      {{INT32_MIN, INT32_MAX, 3}, "??A", "????AP"},
  };
  for (const Case &c : cases) {
    THD_axes ax = axes_of(c.ori[0], c.ori[1], c.ori[2]);
    char s3[8], s6[8];
    std::memset(s3, 'X', sizeof s3);
    std::memset(s6, 'X', sizeof s6);
    ASSERT_EQ(THD_fill_orient_str_3(&ax, s3), 0);
    ASSERT_EQ(THD_fill_orient_str_6(&ax, s6), 0);
    EXPECT_STREQ(s3, c.three);
    EXPECT_STREQ(s6, c.six);
    // The 'X' fill checks that the three-letter string uses exactly 4 bytes with its terminator
    // and the six-letter one 7.
    EXPECT_EQ(s3[4], 'X') << "wrote past the 4 bytes";
    EXPECT_EQ(s6[7], 'X') << "wrote past the 7 bytes";
    int ior[3] = {9, 9, 9};
    // The integer form copies the codes unchanged, even those without a letter.
    ASSERT_EQ(THD_fill_orient_int_3_rlpais(&ax, ior), 0);
    EXPECT_EQ(ior[0], c.ori[0]);
    EXPECT_EQ(ior[1], c.ori[1]);
    EXPECT_EQ(ior[2], c.ori[2]);
  }
}

TEST(OrientStrings, NullPointersWriteNothing) {
  THD_axes ax = axes_of(0, 3, 4);
  char s[8] = "keep";
  int ior[3] = {7, 7, 7};
  // A null argument returns 1 and leaves the other buffer as it was.
  EXPECT_EQ(THD_fill_orient_str_3(nullptr, s), 1);
  EXPECT_EQ(THD_fill_orient_str_6(nullptr, s), 1);
  EXPECT_EQ(THD_fill_orient_int_3_rlpais(nullptr, ior), 1);
  EXPECT_STREQ(s, "keep");
  EXPECT_EQ(ior[0], 7);
  EXPECT_EQ(THD_fill_orient_str_3(&ax, nullptr), 1);
  EXPECT_EQ(THD_fill_orient_str_6(&ax, nullptr), 1);
  EXPECT_EQ(THD_fill_orient_int_3_rlpais(&ax, nullptr), 1);
}

THD_xyz pt(float x, float y, float z) { return THD_xyz{x, y, z}; }

TEST(MniTalairach, KnownPoints) {
  struct Case {
    THD_xyz mni, tta;
  };
  // x is always -0.99x. For z > 0, (10,20,30) gives y = -(0.9688*20 + 0.046*30) = -20.756 and z =
  // 0.9189*30 - 0.0485*20 = 26.597. Negative z uses other coefficients, as the second row shows.
  const Case cases[] = {
      {pt(10, 20, 30), pt(-9.9f, -20.756f, 26.597f)},
      {pt(10, 20, -30), pt(-9.9f, -18.116f, -26.14f)},
      {pt(0, 0, 0), pt(0, 0, 0)},
      {pt(0, 10, 0), pt(0, -9.688f, -0.485f)},  // z = 0 takes the z <= 0 pair
  };
  for (const Case &c : cases) {
    THD_xyz t = THD_mni_to_tta(c.mni);
    EXPECT_NEAR(t.x, c.tta.x, 2e-5);
    EXPECT_NEAR(t.y, c.tta.y, 2e-5);
    EXPECT_NEAR(t.z, c.tta.z, 2e-5);
    float x = c.mni.x, y = c.mni.y, z = c.mni.z;
    // The in-place form must match the struct form exactly, not just closely.
    THD_3mni_to_3tta(&x, &y, &z);
    EXPECT_EQ(x, t.x);
    EXPECT_EQ(y, t.y);
    EXPECT_EQ(z, t.z);
  }
  // The inverse comes back to the start only to float rounding, so y and z get a looser 2e-3.
  THD_xyz m = THD_tta_to_mni(pt(-9.9f, -20.756f, 26.597f));
  EXPECT_NEAR(m.x, 9.99999f, 1e-5);
  EXPECT_NEAR(m.y, 20.0f, 2e-3);
  EXPECT_NEAR(m.z, 30.0f, 2e-3);
}

TEST(MniTalairach, ResultsRoundedFromDoubleArithmetic) {
  // Each coordinate is the double-precision formula rounded once to float.
  const float x = 37.3f, y = -61.7f, z = 12.9f;
  THD_xyz t = THD_mni_to_tta(pt(x, y, z));
  EXPECT_EQ(t.x, static_cast<float>(-(0.99 * x)));
  EXPECT_EQ(t.y, static_cast<float>(-(0.9688 * y + 0.046 * z)));
  EXPECT_EQ(t.z, static_cast<float>(0.9189 * z - 0.0485 * y));
  THD_xyz m = THD_tta_to_mni(pt(x, y, -z));
  // The test asserts that zz is negative so that the expected m.z uses the 1.09523 factor on that
  // side.
  float zz = static_cast<float>(1.08554 * -z - 0.05434 * y);
  ASSERT_LT(zz, 0.0f);
  EXPECT_EQ(m.z, static_cast<float>(1.09523 * zz));
  EXPECT_EQ(m.y, static_cast<float>(-1.02962 * y - 0.05154 * -z));
}

TEST(MniTalairach, NearInversesOverGrid) {
  // Over the brain's box the round trip comes back to within 0.05 mm and
  // 0.1% of the coordinate's size, both ways.
  double worst = 0.0;
  // Steps of 8, 10 and 5 mm cover x -80..80, y -110..80 and z -60..90. At y = -110 the tolerance
  // is 0.05 + 0.11 = 0.16.
  for (int ix = -80; ix <= 80; ix += 8)
    for (int iy = -110; iy <= 80; iy += 10)
      for (int iz = -60; iz <= 90; iz += 5) {
        const float v[3] = {static_cast<float>(ix), static_cast<float>(iy), static_cast<float>(iz)};
        THD_xyz back = THD_tta_to_mni(THD_mni_to_tta(pt(v[0], v[1], v[2])));
        THD_xyz fwd = THD_mni_to_tta(THD_tta_to_mni(pt(v[0], v[1], v[2])));
        const float b[3] = {back.x, back.y, back.z}, f[3] = {fwd.x, fwd.y, fwd.z};
        for (int k = 0; k < 3; ++k) {
          double tol = 0.05 + 1e-3 * std::fabs(v[k]);
          ASSERT_NEAR(b[k], v[k], tol) << ix << "," << iy << "," << iz << " axis " << k;
          ASSERT_NEAR(f[k], v[k], tol) << ix << "," << iy << "," << iz << " axis " << k;
          worst = std::fmax(worst, std::fabs(b[k] - v[k]));
        }
      }
  // Only the MNI-to-Talairach-and-back error goes into the recorded worst case.
  RecordProperty("worst_roundtrip_mm", testing::PrintToString(worst));
}

// The in-place inverse matching the struct form shows that all three inputs are read before any is
// overwritten: a formula reading an already-updated y would differ.
TEST(MniTalairach, InPlaceFormsReadAllInputsFirst) {
  float x = -9.9f, y = -20.756f, z = 26.597f;
  THD_xyz want = THD_tta_to_mni(pt(x, y, z));
  THD_3tta_to_3mni(&x, &y, &z);
  EXPECT_EQ(x, want.x);
  EXPECT_EQ(y, want.y);
  EXPECT_EQ(z, want.z);
}

}  // namespace
