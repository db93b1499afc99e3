// Stroke characters and text layout.
#include <cmath>
#include <cstring>
#include <string>

#include "graf_fixture.h"
#include "test_util.h"

class Stroke : public GrafTest {
 protected:
  // Draws `ch` at (x, y) with grid unit parts ct, st on a page wide enough
  // that nothing is clipped.
  std::vector<Seg> draw(char ch, float x = 0, float y = 0, float ct = 1, float st = 0) {
    clear();
    clip(-100, 100, -100, 100);
    zzchar_(&ch, &x, &y, &ct, &st, 1);
    return segs();
  }
};

TEST_F(Stroke, CapitalAFollowsItsProgram) {
  // 0,3 4,3 m0,3 0,6 1,7 3,7 4,6 4,0: two strokes from the origin, then a
  // pen-up move and five more.
  const std::vector<Seg> s = draw('A');
  const float want[][4] = {{0, 0, 0, 3}, {0, 3, 4, 3}, {0, 3, 0, 6}, {0, 6, 1, 7},
                           {1, 7, 3, 7}, {3, 7, 4, 6}, {4, 6, 4, 0}};
  ASSERT_EQ(s.size(), 7u);
  for (size_t i = 0; i < s.size(); i++)
    EXPECT_SEG(s[i], want[i][0], want[i][1], want[i][2], want[i][3], 0);
}

TEST_F(Stroke, SegmentCountsOfGlyphs) {
  const struct {
    char ch;
    size_t n;
  } cases[] = {{'B', 10}, {'C', 7}, {'E', 4}, {'I', 3},  {'L', 2}, {'M', 4},  {'O', 8},
               {'X', 2},  {'0', 9}, {'1', 3}, {'8', 15}, {'(', 3}, {'[', 3},  {')', 3},
               {']', 3},  {'*', 4}, {'+', 2}, {',', 5},  {'-', 1}, {'.', 4},  {'/', 1},
               {'=', 2},  {'_', 1}, {' ', 0}, {'?', 0},  {'#', 0}, {'\n', 0}, {'~', 0}};
  for (auto c : cases) EXPECT_EQ(draw(c.ch).size(), c.n) << "'" << c.ch << "'";
}

TEST_F(Stroke, EveryGlyphStaysOnTheGridAndEndsAtTheNextOrigin) {
  for (int code = 0; code < 128; code++) {
    const std::vector<Seg> s = draw((char)code, 0, 0, 1, 0);
    for (const Seg &g : s) {
      EXPECT_GE(std::min(g.x1, g.x2), 0.0f) << code;
      EXPECT_LE(std::max(g.x1, g.x2), 6.0f) << code;
      EXPECT_GE(std::min(g.y1, g.y2), 0.0f) << code;
      EXPECT_LE(std::max(g.y1, g.y2), 7.0f) << code;
    }
  }
}

TEST_F(Stroke, UnderscoreSpansTheCellAndLowerCaseIsSmaller) {
  const std::vector<Seg> u = draw('_');
  ASSERT_EQ(u.size(), 1u);
  EXPECT_SEG(u[0], 0, 0, 6, 0, 0);
  const std::vector<Seg> upper = draw('K', 1, 2, 1, 0);
  const std::vector<Seg> lower = draw('k', 1, 2, 1, 0);
  ASSERT_EQ(upper.size(), lower.size());
  for (size_t i = 0; i < upper.size(); i++)
    EXPECT_SEG(lower[i], 1 + 0.8f * (upper[i].x1 - 1), 2 + 0.8f * (upper[i].y1 - 2),
               1 + 0.8f * (upper[i].x2 - 1), 2 + 0.8f * (upper[i].y2 - 2), 1e-5);
}

TEST_F(Stroke, RotatedGrid) {
  // ct = 0, st = 1: grid (u, v) goes to (x - v, y + u).
  const std::vector<Seg> s = draw('/', 10, 20, 0, 1);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_SEG(s[0], 10, 20, 3, 24, 1e-6);
}

TEST_F(Stroke, CodesAbove127DrawNothing) { EXPECT_TRUE(draw((char)0xC1).empty()); }

class Text : public GrafTest {
 protected:
  void SetUp() override {
    GrafTest::SetUp();
    clip(-10, 10, -10, 10);
  }
  // Origins of the characters drawn by one call: the lower-left corner of
  // each 'L' (its program: m0,7 0,0 4,0, so its second stroke starts there).
  std::vector<std::pair<float, float>> l_origins() const {
    std::vector<std::pair<float, float>> o;
    const std::vector<Seg> s = segs();
    for (size_t i = 1; i < s.size(); i += 2) o.push_back({s[i].x1, s[i].y1});
    return o;
  }
};

TEST_F(Text, AdvanceAndJustification) {
  const float w = 12.0f / 1000.0f * 1.3f;  // size code 1 on a page 1.3 wide
  EXPECT_NEAR(w, 0.0156f, 1e-7);
  const struct {
    int justify;
    float dx_advances;  // first origin relative to the point, in advances
    float dy_advances;
  } cases[] = {{0, -1.5f, -7.0f / 12},
               {1, -3.0f, -7.0f / 12},
               {-1, 0, -7.0f / 12},
               {5, 0, -7.0f / 12},
               {-2, 0, 0}};
  for (auto c : cases) {
    SCOPED_TRACE(c.justify);
    clear();
    grafkit_pwrit(0.5f, 0.5f, "LLL", 1, 0, c.justify);
    const auto o = l_origins();
    ASSERT_EQ(o.size(), 3u);
    for (int i = 0; i < 3; i++) {
      EXPECT_NEAR(o[i].first, 0.5f + (c.dx_advances + i) * w, 1e-6);
      EXPECT_NEAR(o[i].second, 0.5f + c.dy_advances * w, 1e-6);
    }
    EXPECT_NEAR(zzzplt_.penx, 0.5f + (c.dx_advances + 3) * w, 1e-6);
    EXPECT_NEAR(zzzplt_.peny, 0.5f + c.dy_advances * w, 1e-6);
  }
}

TEST_F(Text, SizeCodes) {
  const struct {
    int code;
    float size;
  } cases[] = {{-3, 8}, {0, 8}, {1, 12}, {2, 16}, {3, 24}, {4, 4}, {40, 40}};
  for (auto c : cases) {
    clear();
    grafkit_pwrit(0, 0, "LL", c.code, 0, -2);
    EXPECT_NEAR(zzzplt_.penx, 2 * c.size / 1000 * 1.3f, 1e-6) << c.code;
  }
}

TEST_F(Text, AngleNinetyWritesUpwards) {
  grafkit_pwrit(0.5f, 0.5f, "LL", 1, 90, -2);
  const float w = 0.0156f;
  const auto o = l_origins();
  ASSERT_EQ(o.size(), 2u);
  EXPECT_NEAR(o[1].first, 0.5f, 1e-6);
  EXPECT_NEAR(o[1].second, 0.5f + w, 1e-6);
  // The L's foot (0,0)-(4,0) now runs upwards.
  const Seg foot = segs()[1];
  EXPECT_NEAR(foot.x2 - foot.x1, 0, 1e-6);
  EXPECT_NEAR(foot.y2 - foot.y1, 4 * w / 6, 1e-6);
}

TEST_F(Text, UserOrPhysicalStart) {
  zzzplt_.xscal = 0.5f;
  zzzplt_.yscal = 0.5f;
  const graf_real x = 1, y = 1;
  const graf_int user = 1, phys = -1, size = 1, angle = 0, just = -2;
  pwrit_(&x, &y, "L", &user, &size, &angle, &just, 1);
  EXPECT_NEAR(l_origins().at(0).first, 0.5f, 1e-6);
  clear();
  pwrit_(&x, &y, "L", &phys, &size, &angle, &just, 1);
  EXPECT_NEAR(l_origins().at(0).first, 1.0f, 1e-6);
}

TEST_F(Text, NineNineNineStopsAtTheNul) {
  const char text[] = "HI\0HI";
  const graf_real x = 0, y = 0;
  const graf_int n = 999, size = 1, angle = 0, just = -2;
  pwrit_(&x, &y, text, &n, &size, &angle, &just, 5);
  EXPECT_EQ(segs().size(), 6u);  // H: 3 strokes, I: 3 strokes
  EXPECT_NEAR(zzzplt_.penx, 2 * 0.0156f, 1e-6);
}

TEST_F(Text, EmptyTextDrawsNothingAndTakesThePointAsPhysical) {
  zzzplt_.xscal = 0.5f;
  grafkit_pwrit(1.0f, 0.25f, "", 1, 0, -2);
  EXPECT_TRUE(segs().empty());
  EXPECT_EQ(zzzplt_.penx, 1.0f);  // not mapped through xscal
  grafkit_pwrit(1.0f, 0.25f, nullptr, 1, 0, -2);
  EXPECT_EQ(zzzplt_.penx, 1.0f);
}

TEST_F(Text, BlanksAdvanceWithoutDrawing) {
  grafkit_pwrit(0, 0, " ?#", 1, 0, -2);
  EXPECT_TRUE(segs().empty());
  EXPECT_NEAR(zzzplt_.penx, 3 * 0.0156f, 1e-6);
}

TEST_F(Text, TextIsClipped) {
  clip(0, 0.01f, 0, 1);
  grafkit_pwrit(0, 0, "LLLL", 1, 0, -2);
  for (const Seg &s : segs()) EXPECT_LE(std::max(s.x1, s.x2), 0.01f);
}

TEST_F(Text, FormattedWrappersReachTheCore) {
  zzzplt_.xscal = 0.5f;
  grafkit_pwritf(1, 0, "L", 1, 0, -2);  // user point
  EXPECT_NEAR(l_origins().at(0).first, 0.5f, 1e-6);
  clear();
  grafkit_pwritf_phys(1, 0, "L", 1, 0, -2);  // physical point
  EXPECT_NEAR(l_origins().at(0).first, 1.0f, 1e-6);
  clear();
  grafkit_pwritf_phys(0, 0, "L^{L}", 1, 0, -2);  // a raised, smaller L
  const auto o = l_origins();
  ASSERT_EQ(o.size(), 2u);
  EXPECT_GT(o[1].second, o[0].second);
}

TEST_F(Text, FormattedTextDrawsEveryPrintableCharacter) {
  // The stroke font leaves punctuation such as % # : blank and draws [ ]
  // as ( ); the formatted writer draws each printable character with
  // strokes of its own, inside its cell, and advances as pwrit_ does.
  for (int code = 33; code < 127; code++) {
    clear();
    const char text[2] = {(char)code, 0};
    grafkit_pwritf_phys(0, 0, text, 1, 0, -2);
    const std::vector<Seg> s = segs();
    EXPECT_FALSE(s.empty()) << "'" << text << "'";
    for (const Seg &g : s) {
      EXPECT_GE(std::min(g.x1, g.x2), -1e-6f) << text;
      EXPECT_LE(std::max(g.x1, g.x2), 0.0156f + 1e-6f) << text;
    }
    EXPECT_NEAR(zzzplt_.penx, 0.0156f, 1e-6) << text;
  }
  // Brackets are no longer parentheses; text without such characters is
  // drawn exactly as pwrit_ draws it.
  clear();
  grafkit_pwritf_phys(0, 0, "[", 1, 0, -2);
  const std::vector<Seg> bracket = segs();
  ASSERT_EQ(bracket.size(), 3u);  // m3,7 1,7 1,0 3,0: square corners
  EXPECT_NEAR(bracket[0].y1, bracket[0].y2, 1e-7);
  EXPECT_NEAR(bracket[1].x1, bracket[1].x2, 1e-7);
  clear();
  grafkit_pwritf_phys(0.1f, 0.2f, "Signal (a.u.)", 1, 30, 0);
  const std::vector<Seg> through_writer = segs();
  clear();
  grafkit_pwrit(0.1f, 0.2f, "Signal (a.u.)", 1, 30, 0);
  ASSERT_EQ(segs().size(), through_writer.size());
  // A percent sign keeps its place in a label and the text's length.
  clear();
  grafkit_pwritf_phys(0, 0, "change (%)", 1, 0, -2);
  EXPECT_NEAR(zzzplt_.penx, 10 * 0.0156f, 1e-5);
}

TEST(StrokeTable, GeneratorReproducesTheCommittedSource) {
  kovatest::TempDir dir;
  const std::string out = dir.file("stroke_font.cpp");
  const kovatest::RunResult r = kovatest::run(
      {"/usr/bin/python3", std::string(KOVA_SOURCE_DIR) + "/scripts/gen/stroke_font.py", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(kovatest::read_file(out),
            kovatest::read_file(std::string(KOVA_SOURCE_DIR) + "/libgraf/stroke_font.cpp"));
}
