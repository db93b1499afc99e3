// Tick lengths, label sizes, linear and logarithmic axes, decades, frames.
#include <algorithm>
#include <cmath>

#include "graf_fixture.h"

class Axes : public GrafTest {
 protected:
  void SetUp() override {
    GrafTest::SetUp();
    clip(-10, 10, -10, 10);
  }
  // Positions along x of the ticks of a horizontal axis at y = 0 (every
  // segment after the axis line), with their lengths.
  std::vector<std::pair<float, float>> ticks() const {
    std::vector<std::pair<float, float>> t;
    const std::vector<Seg> s = segs();
    for (size_t i = 1; i < s.size(); i++) t.push_back({s[i].x1, s[i].y2 - s[i].y1});
    return t;
  }
  void expect_ticks(const std::vector<std::pair<float, float>> &want) const {
    const auto got = ticks();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
      EXPECT_NEAR(got[i].first, want[i].first, 1e-5) << "tick " << i;
      EXPECT_NEAR(got[i].second, want[i].second, 1e-7) << "tick " << i;
    }
  }
  static void linx(float x1, float x2, graf_int nmaj, float majlen, graf_int nmin, float minlen) {
    const float y = 0;
    zzlinx_(&x1, &x2, &y, &nmaj, &majlen, &nmin, &minlen);
  }
  static void logx(float x1, float x2, graf_int ndec, float majlen, float minlen) {
    const float y = 0;
    zzlogx_(&x1, &x2, &y, &ndec, &majlen, &minlen);
  }
};

TEST_F(Axes, TickLengthsAndLabelSizes) {
  grafkit_tick4(10, 5, 10, -5);
  EXPECT_NEAR(zzzplt_.tkmajx, 0.013f, 1e-7);
  EXPECT_NEAR(zzzplt_.tkminx, 0.0065f, 1e-7);
  EXPECT_NEAR(zzzplt_.tkmajy, 0.013f, 1e-7);
  EXPECT_NEAR(zzzplt_.tkminy, -0.0065f, 1e-7);
  const struct {
    int code, size;
  } cases[] = {{0, 8}, {-1, 8}, {1, 12}, {2, 16}, {3, 24}, {4, 4}, {30, 30}};
  for (auto c : cases) {
    grafkit_labmod(c.code, 3);
    EXPECT_EQ(zzzplt_.lbsizx, c.size);
    EXPECT_EQ(zzzplt_.lbsizy, 24);
  }
  const graf_int junk = 77, sx = 2, sy = 0;
  labmod_(&junk, &junk, &junk, &junk, &sx, &sy, &junk, &junk, &junk);
  EXPECT_EQ(zzzplt_.lbsizx, 16);
  EXPECT_EQ(zzzplt_.lbsizy, 8);
}

TEST_F(Axes, LinearTicks) {
  linx(0, 1, 2, 0.02f, 5, 0.01f);
  const std::vector<Seg> s = segs();
  ASSERT_FALSE(s.empty());
  EXPECT_SEG(s[0], 0, 0, 1, 0, 0);  // the axis line first
  expect_ticks({{0, 0.02f},
                {0.1f, 0.01f},
                {0.2f, 0.01f},
                {0.3f, 0.01f},
                {0.4f, 0.01f},
                {0.5f, 0.02f},
                {0.6f, 0.01f},
                {0.7f, 0.01f},
                {0.8f, 0.01f},
                {0.9f, 0.01f},
                {1, 0.02f}});
}

TEST_F(Axes, LinearTicksWithoutMinors) {
  linx(0, 1, 2, 0.02f, 5, 0);  // minlen 0: majors only
  expect_ticks({{0, 0.02f}, {0.5f, 0.02f}, {1, 0.02f}});
  clear();
  linx(0, 1, 4, -0.02f, 1, 0.01f);  // nmin 1: a major at each division
  expect_ticks({{0, -0.02f}, {0.25f, -0.02f}, {0.5f, -0.02f}, {0.75f, -0.02f}, {1, -0.02f}});
}

TEST_F(Axes, DegenerateCounts) {
  for (graf_int nmin : {graf_int(0), graf_int(-2)}) {  // majors only (our choice)
    clear();
    linx(0, 1, 2, 0.02f, nmin, 0.01f);
    expect_ticks({{0, 0.02f}, {0.5f, 0.02f}, {1, 0.02f}});
  }
  for (graf_int nmaj : {graf_int(0), graf_int(-1)}) {  // the line and the first major
    clear();
    linx(0, 1, nmaj, 0.02f, 5, 0.01f);
    expect_ticks({{0, 0.02f}});
    clear();
    logx(0, 1, nmaj, 0.02f, 0.01f);
    expect_ticks({{0, 0.02f}});
  }
  clear();
  linx(0, 1, 2, 0, 5, 0);  // both lengths 0: a bare line
  EXPECT_EQ(segs().size(), 1u);
  clear();
  logx(0, 1, 2, 0, 0);
  EXPECT_EQ(segs().size(), 1u);
}

TEST_F(Axes, VerticalAxisTicksRunInX) {
  const float x = 0.5f, y1 = 0, y2 = 1, maj = 0.02f, mnr = 0.01f;
  const graf_int nmaj = 1, nmin = 2;
  zzliny_(&x, &y1, &y2, &nmaj, &maj, &nmin, &mnr);
  const std::vector<Seg> s = segs();
  ASSERT_EQ(s.size(), 4u);
  EXPECT_SEG(s[0], 0.5f, 0, 0.5f, 1, 0);
  EXPECT_SEG(s[1], 0.5f, 0, 0.52f, 0, 1e-6);
  EXPECT_SEG(s[2], 0.5f, 0.5f, 0.51f, 0.5f, 1e-6);
  EXPECT_SEG(s[3], 0.5f, 1, 0.52f, 1, 1e-6);
  clear();
  const graf_int ndec = 1;
  zzlogy_(&x, &y1, &y2, &ndec, &maj, &mnr);
  ASSERT_EQ(segs().size(), 11u);
  EXPECT_SEG(segs()[2], 0.5f, 0.30103f, 0.51f, 0.30103f, 1e-6);
}

TEST_F(Axes, LogarithmicTicks) {
  logx(0, 2, 2, 0.02f, 0.01f);
  const float m[8] = {0.30103f, 0.47712f, 0.60206f, 0.69897f,
                      0.77815f, 0.84509f, 0.90309f, 0.95424f};
  std::vector<std::pair<float, float>> want = {{0, 0.02f}};
  for (int d = 0; d < 2; d++) {
    for (float f : m) want.push_back({d + f, 0.01f});
    want.push_back({d + 1.0f, 0.02f});
  }
  expect_ticks(want);
  clear();
  logx(0, 2, 2, 0.02f, 0);
  expect_ticks({{0, 0.02f}, {1, 0.02f}, {2, 0.02f}});
}

TEST_F(Axes, Decades) {
  const struct {
    float x;
    graf_int nl;
    float tenpow;
  } cases[] = {
      {100, 2, 100},         {999, 2, 100},         {1000, 3, 1000},    {1, 0, 1},
      {0.99999f, 0, 1},      {0.1f, -1, 0.1f},      {0.05f, -2, 0.01f}, {3.5e-4f, -4, 1e-4f},
      {1e-36f, -36, 1e-36f}, {1e-40f, -37, 1e-37f}, {0, -37, 1e-37f},   {-5, -37, 1e-37f}};
  for (auto c : cases) {
    graf_real tenpow = -1;
    graf_int nl = 99;
    zzlgin_(&c.x, &tenpow, &nl);
    EXPECT_EQ(nl, c.nl) << c.x;
    EXPECT_NEAR(tenpow, c.tenpow, c.tenpow * 1e-6) << c.x;
  }
}

TEST(PowRi, IntegerPowers) {
  const float b = 10, two = 2, half = 0.5f;
  const graf_int p3 = 3, m2 = -2, z = 0, p10 = 10;
  EXPECT_EQ(pow_ri(&b, &p3), 1000.0);
  EXPECT_NEAR(pow_ri(&b, &m2), 0.01, 1e-17);
  EXPECT_EQ(pow_ri(&b, &z), 1.0);
  EXPECT_EQ(pow_ri(&two, &p10), 1024.0);
  EXPECT_EQ(pow_ri(&half, &m2), 4.0);
  EXPECT_NEAR(r_lg10(&b), 1.0, 1e-15);
}

// Frames drawn through the plotting core: which edges get labels and which
// way the ticks point.
class Frame : public GrafTest {
 protected:
  // Frame 0.2..1.1 x 0.2..0.9 in physical units over user 0..10 x 0..1.
  void map(float xu1, float xu2, float yu1 = 0, float yu2 = 1) {
    const float fx1 = 0.2f, fx2 = 1.1f, fy1 = 0.2f, fy2 = 0.9f;
    const graf_int lin = 1;
    ASSERT_EQ(setmap_(&fx1, &fx2, &fy1, &fy2, &xu1, &xu2, &yu1, &yu2, &lin), 0);
    grafkit_tick4(10, 5, 10, 5);
    grafkit_labmod(1, 1);
  }
  // Segments wholly in the given band.
  size_t count(bool (*in)(const Seg &)) const {
    const std::vector<Seg> s = segs();
    return (size_t)std::count_if(s.begin(), s.end(), in);
  }
  static bool below(const Seg &s) { return std::max(s.y1, s.y2) < 0.19f; }
  // Beside the frame, above the band of the x labels.
  static bool left(const Seg &s) {
    return std::max(s.x1, s.x2) < 0.19f && std::min(s.y1, s.y2) > 0.19f;
  }
  static bool right(const Seg &s) {
    return std::min(s.x1, s.x2) > 1.11f && std::min(s.y1, s.y2) > 0.19f;
  }
  static bool above(const Seg &s) { return std::min(s.y1, s.y2) > 0.91f; }
};

TEST_F(Frame, LabelChoice) {
  const struct {
    int labels;
    bool x, y;
  } cases[] = {
      {1, true, true}, {2, true, false}, {3, false, true}, {0, false, false}, {7, false, false}};
  for (auto c : cases) {
    SCOPED_TRACE(c.labels);
    clear();
    map(0, 10);
    grafkit_perimm(5, 2, 4, 2, c.labels);
    EXPECT_EQ(count(below) > 0, c.x);
    EXPECT_EQ(count(left) > 0, c.y);
    EXPECT_EQ(count(above), 0u);
    EXPECT_EQ(count(right), 0u);
    EXPECT_EQ(zzzplt_.nmajx, 5);
    EXPECT_EQ(zzzplt_.nminy, 2);
  }
  clear();
  grafkit_periml(5, 2, 4, 2);
  EXPECT_GT(count(below), 0u);
  EXPECT_GT(count(left), 0u);
  clear();
  grafkit_perim(5, 2, 4, 2);
  EXPECT_EQ(count(below) + count(left), 0u);
}

TEST_F(Frame, EdgesAndTickDirections) {
  map(0, 10);
  grafkit_perimm(2, 1, 2, 1, 0);
  // Every tick starts on an edge and points into the frame.
  for (const Seg &s : segs()) {
    EXPECT_GE(std::min(s.x1, s.x2), 0.2f - 1e-6f);
    EXPECT_LE(std::max(s.x1, s.x2), 1.1f + 1e-6f);
    EXPECT_GE(std::min(s.y1, s.y2), 0.2f - 1e-6f);
    EXPECT_LE(std::max(s.y1, s.y2), 0.9f + 1e-6f);
  }
  // Four edge lines, each with three major ticks.
  EXPECT_EQ(segs().size(), 4u * 4u);
}

TEST_F(Frame, HighToLowRangeStillDrawsWithYTicksTurned) {
  map(10, 0);  // user x runs from 10 at the left to 0 at the right
  grafkit_perimm(2, 1, 2, 1, 1);
  // The y axis of the smaller value stands at the right edge; its ticks
  // point left, into the frame, and its labels lie right of the frame.
  bool right_edge_tick = false;
  for (const Seg &s : segs()) {
    if (std::fabs(s.x1 - 1.1f) < 1e-6f && s.y1 == s.y2 && s.x2 != s.x1) {
      EXPECT_LT(s.x2, s.x1);
      right_edge_tick = true;
    }
  }
  EXPECT_TRUE(right_edge_tick);
  EXPECT_GT(count(right), 0u);
  EXPECT_EQ(count(left), 0u);
}

TEST_F(Frame, LogAxisThroughTheCore) {
  const float fx1 = 0.2f, fx2 = 1.1f, fy1 = 0.2f, fy2 = 0.9f;
  const float xu1 = 1, xu2 = 1000, yu1 = 0, yu2 = 1;
  const graf_int xlog = 3;
  ASSERT_EQ(setmap_(&fx1, &fx2, &fy1, &fy2, &xu1, &xu2, &yu1, &yu2, &xlog), 0);
  EXPECT_LT(zzzplt_.ixlog, 0);
  grafkit_tick4(10, 5, 10, 5);
  grafkit_perimm(3, 1, 2, 1, 0);
  // Bottom edge: 3 decades, 4 majors and 24 minors; the minor tick of 2 in
  // the first decade lies log10(2)/3 of the way along.
  bool found = false;
  for (const Seg &s : segs())
    if (s.y1 == 0.2f && std::fabs(s.x1 - (0.2f + 0.9f * 0.30103f / 3)) < 1e-5f) found = true;
  EXPECT_TRUE(found);
}
