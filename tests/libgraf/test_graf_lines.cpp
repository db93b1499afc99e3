// Pen moves, clipping, dashing, device rotations and the user map.
#include <cmath>

#include "graf_fixture.h"

namespace {

// One clipping case: in holds x1, y1, x2, y2 as passed to zzclip_; kept says whether any of it
// survives the window; out holds the expected ends and is checked only when kept is true.
struct ClipCase {
  const char *what;
  float in[4];
  bool kept;
  float out[4];
};

// Worked row, steep: from (0.4, -1) to (0.6, 2), x moves 0.2 over 3 in y, so the cut at y = 0 lies
// at 0.4 + 0.2/3 = 0.46667 and at y = 1 at 0.53333. Touching the corner: the line y = x + 1 meets
// the unit window only at (0, 1), so it is kept as a zero-length segment there.
const ClipCase kClipCases[] = {
    {"horizontal across", {-1, 0.5f, 2, 0.5f}, true, {0, 0.5f, 1, 0.5f}},
    {"horizontal across, reversed", {2, 0.5f, -1, 0.5f}, true, {1, 0.5f, 0, 0.5f}},
    {"on the lower edge", {0, 0, 1, 0}, true, {0, 0, 1, 0}},
    {"on the right edge", {1, 0.2f, 1, 0.8f}, true, {1, 0.2f, 1, 0.8f}},
    {"below the window", {0, -0.1f, 1, -0.1f}, false, {0, -0.1f, 1, -0.1f}},
    {"left of the window", {-0.5f, 0, -0.1f, 1}, false, {0, 0, -0.1f, 1}},
    {"touching the corner", {-1, 0, 1, 2}, true, {0, 1, 0, 1}},
    {"vertical across", {0.5f, -1, 0.5f, 2}, true, {0.5f, 0, 0.5f, 1}},
    {"vertical across, downwards", {0.5f, 2, 0.5f, -1}, true, {0.5f, 1, 0.5f, 0}},
    {"diagonal through", {-0.5f, -0.5f, 1.5f, 1.5f}, true, {0, 0, 1, 1}},
    {"steep, cut in y only", {0.4f, -1, 0.6f, 2}, true, {0.4666667f, 0, 0.5333333f, 1}},
    {"inside", {0.25f, 0.25f, 0.75f, 0.5f}, true, {0.25f, 0.25f, 0.75f, 0.5f}},
    {"misses past the corner", {0.5f, 1.6f, 1.6f, 0.5f}, false, {0.5f, 1.6f, 1.6f, 0.5f}},
};

}  // namespace

class Clip : public GrafTest {};

// On rejection zzclip_ writes the marker -1.0e38 into x1 and leaves the other three values as
// given, so callers must test x1 before using the ends.
TEST_F(Clip, TableOfSegments) {
  clip(0, 1, 0, 1);
  for (const ClipCase &c : kClipCases) {
    SCOPED_TRACE(c.what);
    float x1 = c.in[0], y1 = c.in[1], x2 = c.in[2], y2 = c.in[3];
    zzclip_(&x1, &y1, &x2, &y2);
    if (!c.kept) {
      EXPECT_EQ(x1, -1.0e38f);
      EXPECT_EQ(y1, c.in[1]);  // only x1 is written on rejection
      EXPECT_EQ(x2, c.in[2]);
      EXPECT_EQ(y2, c.in[3]);
      continue;
    }
    EXPECT_NEAR(x1, c.out[0], 1e-6);
    EXPECT_NEAR(y1, c.out[1], 1e-6);
    EXPECT_NEAR(x2, c.out[2], 1e-6);
    EXPECT_NEAR(y2, c.out[3], 1e-6);
  }
}

// zzline_ records only the clipped part, from 0 to 1, but leaves the pen at the requested end (2,
// 0.5), even when the whole segment is rejected.
TEST_F(Clip, LineDrawsTheClippedPartAndMovesThePenToTheUnclippedEnd) {
  clip(0, 1, 0, 1);
  line(-1, 0.5f, 2, 0.5f);
  ASSERT_EQ(segs().size(), 1u);
  EXPECT_SEG(segs()[0], 0, 0.5f, 1, 0.5f, 1e-6);
  EXPECT_EQ(zzzplt_.penx, 2.0f);
  EXPECT_EQ(zzzplt_.peny, 0.5f);

  line(0, -0.1f, 1, -0.1f);  // rejected: nothing drawn, the pen still moves
  EXPECT_EQ(segs().size(), 1u);
  EXPECT_EQ(zzzplt_.penx, 1.0f);
  EXPECT_EQ(zzzplt_.peny, -0.1f);
}

// The corner touch leaves a zero-length segment. A solid pen records it as a dot; the dashed pen
// records nothing and leaves dashps at 0.
TEST_F(Clip, CornerTouchGivesADotWhenSolidAndNothingWhenDashed) {
  clip(0, 1, 0, 1);
  line(-1, 0, 1, 2);
  ASSERT_EQ(segs().size(), 1u);
  EXPECT_SEG(segs()[0], 0, 1, 0, 1, 1e-6);
  clear();
  dashes({0.1f, -0.1f});
  line(-1, 0, 1, 2);
  EXPECT_TRUE(segs().empty());
  EXPECT_EQ(zzdash_.dashps, 0.0f);  // not measured: the pattern stays
}

// zzline_ clips internal copies; the caller's ends stay as they were.
TEST_F(Clip, CallerValuesUnchanged) {
  clip(0, 1, 0, 1);
  const float x1 = -1, y1 = 0.5f, x2 = 2, y2 = 0.5f;
  zzline_(&x1, &y1, &x2, &y2);
  EXPECT_EQ(x1, -1.0f);
  EXPECT_EQ(x2, 2.0f);
}

class Dash : public GrafTest {};

// Pattern 0.5 on, 0.25 off. The segment 0..1 gives a dash 0..0.5, a gap to 0.75, then a dash that
// is cut at 1, 0.25 into its 0.5 length. dashps holds the element index plus the fraction done: 0
// + 0.25/0.5 = 0.5.
TEST_F(Dash, PatternCarriesAcrossSegments) {
  dashes({0.5f, -0.25f});
  zzzplt_.penx = 7.0f;
  const float a = 0, b = 0, c = 1, d = 0;
  phline_(&a, &b, &c, &d);
  ASSERT_EQ(segs().size(), 2u);
  EXPECT_SEG(segs()[0], 0, 0, 0.5f, 0, 1e-6);
  EXPECT_SEG(segs()[1], 0.75f, 0, 1, 0, 1e-6);
  EXPECT_NEAR(zzdash_.dashps, 0.5f, 1e-6);
  const float e = 1, f = 0, g = 2, h = 0;
  phline_(&e, &f, &g, &h);
  ASSERT_EQ(segs().size(), 4u);
  EXPECT_SEG(segs()[2], 1, 0, 1.25f, 0, 1e-6);  // the last 0.25 of the first dash
  EXPECT_SEG(segs()[3], 1.5f, 0, 2, 0, 1e-6);
  EXPECT_EQ(zzzplt_.penx, 7.0f);  // phline_ leaves the pen alone
}

// 0.25 on plus 0.25 off ends exactly at 0.5, so dashps wraps to 0 and does not stay at 2.
TEST_F(Dash, SegmentEndingExactlyAtThePatternEndRestartsIt) {
  dashes({0.25f, -0.25f});
  const float a = 0, b = 0, c = 0.5f, d = 0;
  phline_(&a, &b, &c, &d);
  EXPECT_EQ(zzdash_.dashps, 0.0f);
  EXPECT_EQ(segs().size(), 1u);
}

// A segment of length 5e-6 draws nothing and leaves the pattern position unmoved.
TEST_F(Dash, ShortSegmentDroppedWithoutAdvancing) {
  dashes({0.5f, -0.25f});
  const float a = 0, b = 0, c = 5e-6f, d = 0;
  phline_(&a, &b, &c, &d);
  EXPECT_TRUE(segs().empty());
  EXPECT_EQ(zzdash_.dashps, 0.0f);
}

// Counts of 1, 0 and -3 are stored as given but draw solid. A count of 12 is stored as 8, and only
// the first eight lengths are copied.
TEST_F(Dash, CountsBelowTwoAreSolidAndAboveEightAreClamped) {
  for (graf_int n : {graf_int(1), graf_int(0), graf_int(-3)}) {
    const graf_real lens[1] = {0.1f};
    setdsh_(&n, lens);
    EXPECT_EQ(zzdash_.ndash, n < 8 ? n : 8);
    clear();
    const float a = 0, b = 0, c = 1, d = 0;
    phline_(&a, &b, &c, &d);
    ASSERT_EQ(segs().size(), 1u) << "n=" << n;
    EXPECT_SEG(segs()[0], 0, 0, 1, 0, 0);
  }
  std::vector<graf_real> twelve;
  for (int i = 0; i < 12; i++) twelve.push_back(0.01f * (i + 1));
  const graf_int n12 = 12;
  // Seeding slot 0 with 9 proves that setdsh_ really overwrote it.
  zzdash_.dashln[0] = 9;  // every slot written below
  setdsh_(&n12, twelve.data());
  EXPECT_EQ(zzdash_.ndash, 8);
  for (int i = 0; i < 8; i++) EXPECT_EQ(zzdash_.dashln[i], twelve[i]);
}

TEST_F(Dash, SetdshRestartsThePatternAndKeepsUnusedSlots) {
  dashes({0.5f, -0.25f, 0.125f});
  zzdash_.dashps = 1.5f;
  const graf_int n = 2;
  const graf_real lens[2] = {0.3f, -0.3f};
  setdsh_(&n, lens);
  EXPECT_EQ(zzdash_.dashps, 0.0f);
  EXPECT_EQ(zzdash_.dashln[2], 0.125f);
}

// A pattern with no length at all falls back to a solid line instead of stepping forever. The
// second all-zero pattern adds one more solid segment, giving two.
TEST_F(Dash, AllZeroPatternDrawsSolid) {
  dashes({0, 0, 0});
  const float a = 0, b = 0, c = 1, d = 0;
  phline_(&a, &b, &c, &d);  // must not loop for ever
  ASSERT_EQ(segs().size(), 1u);
  EXPECT_SEG(segs()[0], 0, 0, 1, 0, 0);
  dashes({0, -0.0f});
  phline_(&a, &b, &c, &d);
  EXPECT_EQ(segs().size(), 2u);
}

// The zero-length element is passed over, so the pattern acts as 0.25 on, 0.25 off: dashes at
// 0..0.25 and 0.5..0.75.
TEST_F(Dash, ZeroLengthDashAmongOthersIsSkipped) {
  dashes({0.25f, 0, -0.25f});
  const float a = 0, b = 0, c = 1, d = 0;
  phline_(&a, &b, &c, &d);
  ASSERT_EQ(segs().size(), 2u);
  EXPECT_SEG(segs()[0], 0, 0, 0.25f, 0, 1e-6);
  EXPECT_SEG(segs()[1], 0.5f, 0, 0.75f, 0, 1e-6);
}

// Dashes too short to move a float at 0.5 must not stall the walk; the last recorded segment still
// reaches 1.5.
TEST_F(Dash, PatternTooFineForSinglePrecisionEndsSolid) {
  dashes({1e-12f, -1e-12f});
  const float a = 0.5f, b = 0, c = 1.5f, d = 0;
  phline_(&a, &b, &c, &d);  // 0.5 + 1e-12 == 0.5 in single precision
  ASSERT_FALSE(segs().empty());
  EXPECT_EQ(segs().back().x2, 1.5f);
}

// A line of 0.015 ends halfway through the gap (element 1, half done, so 1.5). Writing text then
// moves dashps, because text strokes advance the same dash state.
TEST_F(Dash, TextAndLinesShareThePattern) {
  dashes({0.01f, -0.01f});
  line(0, 0.5f, 0.015f, 0.5f);
  const float before = zzdash_.dashps;
  EXPECT_NEAR(before, 1.5f, 1e-5);
  grafkit_pwrit(0.2f, 0.5f, "-", 3, 0, -2);
  EXPECT_NE(zzdash_.dashps, before);
}

class Device : public GrafTest {};

// rot is the device rotation code and xs, ys the device scales; in is a physical point, out the
// recorded device point.
struct RotCase {
  graf_int rot;
  float xs, ys;
  float in[2];
  float out[2];
};

// Traced values: rot 2 gives (xs*(1-y), xs*x), e.g. (0.3, 0.25) to (1.5, 0.6). rot 1 gives
// (xs*(1-y), ys*(1.3-x)) on the 1.3-wide page. Codes 0 and 5 both scale plainly.
TEST_F(Device, RotationsTable) {
  const RotCase cases[] = {
      {2, 1, 1, {0, 0}, {1, 0}},
      {2, 1, 1, {1.3f, 1}, {0, 1.3f}},
      {2, 2, 5, {0.3f, 0.25f}, {1.5f, 0.6f}},  // the x scale serves both axes
      {1, 1, 1, {0, 0}, {1, 1.3f}},
      {1, 2, 3, {0.3f, 0.25f}, {1.5f, 3.0f}},
      {0, 2, 3, {0.3f, 0.25f}, {0.6f, 0.75f}},
      {5, 2, 3, {0.3f, 0.25f}, {0.6f, 0.75f}},
  };
  for (const RotCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "rot " << c.rot << " scales " << c.xs << "," << c.ys);
    clear();
    zzpltr_.dvrot = c.rot;
    zzpltr_.dvxscl = c.xs;
    zzpltr_.dvyscl = c.ys;
    // phdot_ records one zero-length segment at the transformed point.
    phdot_(&c.in[0], &c.in[1]);
    ASSERT_EQ(segs().size(), 1u);
    EXPECT_SEG(segs()[0], c.out[0], c.out[1], c.out[0], c.out[1], 1e-6);
  }
}

// With any device code other than the 7 that memplt_ sets, nothing reaches the memory plot, but
// the pen still moves.
TEST_F(Device, OnlyTheInMemoryDeviceReceivesSegments) {
  zzpltr_.dvcode = 3;
  line(0, 0, 1, 1);
  EXPECT_TRUE(segs().empty());
  EXPECT_EQ(zzzplt_.penx, 1.0f);
}

// The point (5, 5) lies outside the clip window and the pen is dashed, yet phdot_ still records
// it.
TEST_F(Device, DotIsNeitherClippedNorDashed) {
  clip(0, 1, 0, 1);
  dashes({0.1f, -0.1f});
  const float x = 5, y = 5;
  phdot_(&x, &y);
  ASSERT_EQ(segs().size(), 1u);
  EXPECT_SEG(segs()[0], 5, 5, 5, 5, 0);
}

// An aspect of zero or below falls back to 1.3. The page is always 1 high, unrotated, and its
// physical width equals the device width.
TEST_F(Device, MemoryPageAspect) {
  for (float aspect : {0.0f, -2.0f, 1.7f}) {
    memplt_(&aspect);
    const float want = aspect > 0 ? aspect : 1.3f;
    EXPECT_EQ(zzpltr_.dvwide, want);
    EXPECT_EQ(zzpltr_.dvhigh, 1.0f);
    EXPECT_EQ(zzpltr_.dvcode, 7);
    EXPECT_EQ(zzpltr_.dvrot, 0);
    EXPECT_EQ(zzzplt_.pgxlo, 0.0f);
    EXPECT_EQ(zzzplt_.pgxhi, want);
    EXPECT_EQ(zzzplt_.pgyhi, 1.0f);
  }
}

class UserMap : public GrafTest {};

// Linear map: x*xscal + xoffs = 3*0.5 + 0.1 = 1.6, and y: 4*2 - 1 = 7. With ixlog below zero, x
// becomes the decade of |x| first: -100 gives 2, so 1.1; 0 falls to -37.
TEST_F(UserMap, LinearAndLogarithmic) {
  zzzplt_.xscal = 0.5f;
  zzzplt_.xoffs = 0.1f;
  zzzplt_.yscal = 2.0f;
  zzzplt_.yoffs = -1.0f;
  float x = 3, y = 4;
  zzphys_(&x, &y);
  EXPECT_FLOAT_EQ(x, 1.6f);
  EXPECT_FLOAT_EQ(y, 7.0f);

  zzzplt_.ixlog = -1;
  struct {
    float in, want;
  } cases[] = {{100, 2 * 0.5f + 0.1f},
               {-100, 2 * 0.5f + 0.1f},
               {0, -37 * 0.5f + 0.1f},
               {1, 0.1f},
               {0.001f, -3 * 0.5f + 0.1f}};
  for (auto c : cases) {
    float px = c.in, py = 0;
    zzphys_(&px, &py);
    EXPECT_NEAR(px, c.want, 1e-5) << c.in;
    EXPECT_FLOAT_EQ(py, -1.0f);  // y stays linear
  }
  // An ixlog of 0 returns to the linear map: 100*0.5 + 0.1 = 50.1.
  zzzplt_.ixlog = 0;  // zero or positive: linear
  float px = 100, py = 0;
  zzphys_(&px, &py);
  EXPECT_FLOAT_EQ(px, 50.1f);
}

// frstpt_ maps the user point to physical units (1*0.5 + 0 = 0.5; y keeps scale 1 from the
// fixture) and only places the pen, recording no segment.
TEST_F(UserMap, FirstPointMovesThePenOnly) {
  zzzplt_.xscal = 0.5f;
  const float x = 1, y = 0.25f;
  frstpt_(&x, &y);
  EXPECT_FLOAT_EQ(zzzplt_.penx, 0.5f);
  EXPECT_FLOAT_EQ(zzzplt_.peny, 0.25f);
  EXPECT_TRUE(segs().empty());
}
