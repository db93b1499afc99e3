// PostScript output and colour names: the written file, and the page as a
// real interpreter (Ghostscript) draws it.
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "graf_fixture.h"
#include "png_picture.h"
#include "test_util.h"

using kovatest::read_file;
using kovatest::TempDir;

namespace {

// A plot made by hand from line records.
struct HandPlot {
  std::vector<float> recs;
  memplot mp{};
  void add(float x1, float y1, float x2, float y2, float colour, float thick) {
    recs.insert(recs.end(), {x1, y1, x2, y2, colour, thick});
  }
  const memplot *get() {
    mp.nline = (int)(recs.size() / 6);
    mp.nalloc = mp.nline;
    mp.lines = recs.data();
    mp.aspect = 1.3f;
    return &mp;
  }
};

// The drawing part of a written page (between the space and the trailer).
std::string body(const std::string &ps) {
  const size_t a = ps.find(" translate\n");
  const size_t b = ps.find("grestore");
  if (a == std::string::npos || b == std::string::npos) return "";
  return ps.substr(a + 11, b - a - 11);
}

size_t occurrences(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) n++;
  return n;
}

}  // namespace

TEST(PostScript, PageMappingOfALine) {
  TempDir dir;
  HandPlot p;
  p.add(0, 0, 1.3f, 1, 0, 0);
  memplot_to_postscript(dir.file("a.ps").c_str(), p.get());
  const std::string ps = read_file(dir.file("a.ps"));
  EXPECT_EQ(ps.rfind("%!PS-Adobe-3.0\n", 0), 0u);
  EXPECT_EQ(body(ps), "0 0 0 setrgbcolor\n1 setlinewidth\n4096 0 M 0 5325 L\nS\n");
  EXPECT_NE(ps.find("%%EOF\n"), std::string::npos);
  EXPECT_EQ(ps_status(), 0);
}

TEST(PostScript, ColourAndWidthSetOnlyWhenTheyChange) {
  TempDir dir;
  HandPlot p;
  p.add(0, 0, 0.5f, 0, (float)0xFF8000, 0.001f);
  p.add(0.5f, 0, 1, 0.25f, (float)0xFF8000, 0.001f);  // continues the path
  p.add(0, 0.5f, 1, 0.5f, (float)0xFF8000, 0.002f);
  p.add(0, 0.6f, 1, 0.6f, (float)0x0000FF, 0.002f);
  memplot_to_postscript(dir.file("b.ps").c_str(), p.get());
  const std::string b = body(read_file(dir.file("b.ps")));
  EXPECT_EQ(occurrences(b, "setrgbcolor"), 2u);
  EXPECT_EQ(occurrences(b, "setlinewidth"), 2u);
  EXPECT_NE(b.find("1 0.502 0 setrgbcolor"), std::string::npos) << b;
  EXPECT_NE(b.find("4.096 setlinewidth"), std::string::npos) << b;
  EXPECT_NE(b.find("8.192 setlinewidth"), std::string::npos) << b;
  EXPECT_NE(b.find("0 0 1 setrgbcolor"), std::string::npos) << b;
  EXPECT_NE(b.find("4096 0 M 4096 2048 L\n-1024 2048 R\n"), std::string::npos) << b;
}

// Segments that follow one another along one grid line are written as the
// run's entry, its two ends and its last point; anything else as it comes.
TEST(PostScript, RunsAlongAGridLineWrittenAsTheirEnds) {
  struct Seg4 {
    int x1, y1, x2, y2;
  };
  const struct {
    const char *what;
    std::vector<Seg4> segs;
    std::string body;
  } cases[] = {
      {"vertical zigzag",
       {{10, 0, 10, 50}, {10, 50, 10, 20}, {10, 20, 10, 80}, {10, 80, 10, 40}},
       "10 0 M 10 80 L\n0 -40 R\nS\n"},
      {"horizontal zigzag, higher end nearer",
       {{50, 7, 60, 7}, {60, 7, 0, 7}, {0, 7, 55, 7}},
       "50 7 M 60 7 L\n-60 0 R\n55 0 R\nS\n"},
      {"one way only", {{0, 0, 0, 5}, {0, 5, 0, 9}, {0, 9, 0, 12}}, "0 0 M 0 12 L\nS\n"},
      {"a point stays a dot", {{5, 5, 5, 5}}, "5 5 M 5 5 L\nS\n"},
      {"a point inside a run adds nothing", {{5, 5, 5, 9}, {5, 9, 5, 9}}, "5 5 M 5 9 L\nS\n"},
      {"run, then a slanted segment from its end",
       {{10, 0, 10, 30}, {10, 30, 10, 10}, {10, 10, 20, 20}},
       "10 0 M 10 30 L\n0 -20 R\n10 10 R\nS\n"},
      {"vertical run, then a horizontal one",
       {{0, 0, 0, 4}, {0, 4, 0, 2}, {0, 2, 9, 2}, {9, 2, 3, 2}},
       "0 0 M 0 4 L\n0 -2 R\n9 0 R\n-6 0 R\nS\n"},
      {"same line, not joined",
       {{10, 0, 10, 5}, {10, 7, 10, 9}},
       "10 0 M 10 5 L\nS\n10 7 M 10 9 L\nS\n"},
      {"slanted segments as they come",
       {{0, 0, 3, 4}, {3, 4, 6, 8}, {6, 8, 9, 0}},
       "0 0 M 3 4 L\n3 4 R\n3 -8 R\nS\n"},
  };
  TempDir dir;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = dir.file("runs.ps");
    ASSERT_EQ(ps_openpl(name.c_str()), 1);
    ps_space(0, 0, 4096, 4096);
    for (const Seg4 &g : c.segs) ps_line(g.x1, g.y1, g.x2, g.y2);
    ps_closepl();
    ASSERT_EQ(ps_status(), 0);
    EXPECT_EQ(body(read_file(name)), c.body);
  }
}

TEST(PostScript, Shapes) {
  TempDir dir;
  HandPlot p;
  p.add(0.5f, 0.5f, 0.1f, 0, 0, -2);           // circle, radius 0.1
  p.add(0.25f, 0.25f, 0.5f, 0.75f, 0, -1);     // rectangle
  p.add(0.25f, 0.25f, 0.5f, 0.75f, 0, -5.5f);  // code 5: rectangle too
  p.add(0, 0, 1, 1, 0, -3);                    // any other code: a line
  memplot_to_postscript(dir.file("c.ps").c_str(), p.get());
  const std::string b = body(read_file(dir.file("c.ps")));
  EXPECT_NE(b.find("2048 2048 410 C\n"), std::string::npos) << b;
  EXPECT_EQ(occurrences(b, "1024 1024 2048 1024 rectfill"), 2u) << b;
  EXPECT_NE(b.find("4096 0 M 0 4096 L"), std::string::npos) << b;
  EXPECT_EQ(occurrences(b, "setlinewidth"), 0u);  // shapes leave the width alone
}

TEST(PostScript, NothingWrittenForBadArguments) {
  TempDir dir;
  HandPlot p;
  const std::string name = dir.file("none.ps");
  memplot_to_postscript(name.c_str(), p.get());  // no lines
  memplot_to_postscript(name.c_str(), nullptr);
  memplot_to_postscript("", p.get());
  memplot_to_postscript(nullptr, p.get());
  EXPECT_FALSE(kovatest::file_exists(name));
  p.add(0, 0, 1, 1, 0, 0);
  memplot_to_postscript(dir.file("no/such/folder.ps").c_str(), p.get());  // open fails
  EXPECT_FALSE(kovatest::file_exists(dir.file("no/such/folder.ps")));
}

TEST(PostScript, FailedWriteIsReported) {
  HandPlot p;
  for (int i = 0; i < 20000; i++) p.add(0, 0, 1, 1, (float)(i % 2), 0);
  memplot_to_postscript("/dev/full", p.get());
  EXPECT_EQ(ps_status(), -1);
}

// ----------------------------- colour names -----------------------------

TEST(ColourNames, Forms) {
  const struct {
    const char *text;
    int result;
    float r, g, b;
  } cases[] = {
      {"RGB:255/128/0", 0, 1, 0.50196f, 0},
      {"rgb:1,0.5,0", 0, 1, 0.5f, 0},
      {"RGB:300/0/0", 0, 1, 0, 0},
      {"Rgb:0 0 0", 0, 0, 0, 0},
      {"#ff8000", 0, 1, 0.50196f, 0},
      {"#f80", 0, 1, 0.53333f, 0},
      {"#FF8000ee", 0, 1, 0.50196f, 0},
      {"#f8z", 0, 1, 0.53333f, 0},
      {"#fz8000", 0, 0.0588235f, 0.50196f, 0},
      {"ghostwhite", 1, 0.97255f, 0.97255f, 1},
      {"GHOSTWHITE", 1, 0.97255f, 0.97255f, 1},
      {"snow", 0, 1, 0.98039f, 0.98039f},
      {"X11 GRAY", -2, 0.74510f, 0.74510f, 0.74510f},
      {"teal", 680, 0, 0.50196f, 0.50196f},
      {"RebeccaPurple", 678, 0.4f, 0.2f, 0.6f},
      {"crimson", 675, 0.86275f, 0.07843f, 0.23529f},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.text);
    float r = -1, g = -1, b = -1;
    const int got = find_color_name(c.text, &r, &g, &b);
    if (c.result >= -1)
      EXPECT_EQ(got, c.result);
    else
      EXPECT_GT(got, 0);
    EXPECT_NEAR(r, c.r, 1e-5);
    EXPECT_NEAR(g, c.g, 1e-5);
    EXPECT_NEAR(b, c.b, 1e-5);
  }
}

TEST(ColourNames, FailuresLeaveTheResultsAlone) {
  for (const char *text : {"RGB:-1/0/0", "#ab", "ghost white", "nosuchcolour", "", "RGB:"}) {
    float r = 7, g = 8, b = 9;
    EXPECT_EQ(find_color_name(text, &r, &g, &b), -1) << text;
    EXPECT_EQ(r, 7);
    EXPECT_EQ(g, 8);
    EXPECT_EQ(b, 9);
  }
  float r, g, b;
  EXPECT_EQ(find_color_name(nullptr, &r, &g, &b), -1);
  EXPECT_EQ(find_color_name("red", nullptr, &g, &b), -1);
  EXPECT_EQ(find_color_name("red", &r, &g, nullptr), -1);
}

TEST(ColourNames, TableMatchesTheDatabase) {
  // Every kept line of the database is found at its position (first
  // occurrence of its name), and names with a space are not found unless
  // they are among the five kept.
  const std::string db = read_file(std::string(KOVA_SOURCE_DIR) + "/scripts/gen/data/x11-rgb.txt");
  ASSERT_FALSE(db.empty());
  const kovatest::Regex line_re(R"(^\s*(\d+)\s+(\d+)\s+(\d+)\s+(.*\S)\s*$)");
  int position = 0, spaced_kept = 0;
  std::vector<std::string> seen;
  size_t start = 0;
  while (start < db.size()) {
    size_t end = db.find('\n', start);
    if (end == std::string::npos) end = db.size();
    const std::string line = db.substr(start, end - start);
    start = end + 1;
    std::vector<std::string> m;
    if (!line_re.match(line, &m)) continue;
    const std::string name = m[4];
    float r, g, b;
    const int got = find_color_name(name.c_str(), &r, &g, &b);
    const bool spaced = name.find(' ') != std::string::npos;
    const bool kept = !spaced || name.rfind("x11 ", 0) == 0;
    if (!kept) {
      EXPECT_EQ(got, -1) << name;
      continue;
    }
    spaced_kept += spaced;
    bool repeat = false;
    for (const std::string &s : seen) repeat = repeat || strcasecmp(s.c_str(), name.c_str()) == 0;
    if (!repeat) {
      EXPECT_EQ(got, position) << name;
      EXPECT_NEAR(r * 255, std::stoi(m[1]), 1e-3) << name;
      EXPECT_NEAR(g * 255, std::stoi(m[2]), 1e-3) << name;
      EXPECT_NEAR(b * 255, std::stoi(m[3]), 1e-3) << name;
    }
    seen.push_back(name);
    position++;
  }
  EXPECT_EQ(position, 681);
  EXPECT_EQ(spaced_kept, 5);
}

TEST(ColourNames, GeneratorReproducesTheCommittedSource) {
  TempDir dir;
  const std::string out = dir.file("color_table.cpp");
  const kovatest::RunResult r = kovatest::run(
      {"/usr/bin/python3", std::string(KOVA_SOURCE_DIR) + "/scripts/gen/color_table.py", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(out), read_file(std::string(KOVA_SOURCE_DIR) + "/libgraf/color_table.cpp"));
}

// ------------------------ the page, as drawn by gs ------------------------

namespace {

// Pixel of a device point at 72 dots per inch on a 612 x 792 page: the
// page space is 504 points across from a 36-point margin, the plot turned
// a quarter (device y runs against page x, device x up the page).
int col_of(float, float y) { return (int)std::lround(36 + (1 - y) * 504); }
int row_of(float x, float) { return (int)std::lround(792 - (36 + x * 504)); }

struct Rgb {
  int r, g, b;
};

bool near_colour(const unsigned char *p, Rgb c, int tol = 40) {
  return std::abs(p[0] - c.r) <= tol && std::abs(p[1] - c.g) <= tol && std::abs(p[2] - c.b) <= tol;
}

// True when some pixel within `radius` of the device point has colour c.
bool colour_near(const Picture &pic, float x, float y, Rgb c, int radius = 2) {
  const int col = col_of(x, y), row = row_of(x, y);
  for (int dr = -radius; dr <= radius; dr++)
    for (int dc = -radius; dc <= radius; dc++) {
      const int cc = col + dc, rr = row + dr;
      if (cc >= 0 && rr >= 0 && cc < pic.width && rr < pic.height && near_colour(pic.at(cc, rr), c))
        return true;
    }
  return false;
}

const Rgb kBlack{0, 0, 0}, kWhite{255, 255, 255}, kRed{255, 0, 0}, kBlue{0, 0, 255};

}  // namespace

class Rendered : public GrafTest {};

TEST_F(Rendered, GhostscriptDrawsFrameDiagonalColouredLineAndText) {
  TempDir dir;
  // The frame and the diagonal, black and red; a ForestGreen line; a blue
  // text.  Widths in device units (the page is 1 high).
  mplot_width(0.004f);
  mplot_colour(0, 0, 0);
  const float fx1 = 0.1f, fx2 = 1.2f, fy1 = 0.1f, fy2 = 0.9f;
  line(fx1, fy1, fx2, fy1);
  line(fx2, fy1, fx2, fy2);
  line(fx2, fy2, fx1, fy2);
  line(fx1, fy2, fx1, fy1);
  mplot_colour(1, 0, 0);
  line(fx1, fy1, fx2, fy2);
  float r, g, b;
  ASSERT_GE(find_color_name("ForestGreen", &r, &g, &b), 0);
  mplot_colour(r, g, b);
  line(0.2f, 0.3f, 1.0f, 0.3f);
  mplot_colour(0, 0, 1);
  mplot_width(0.003f);
  grafkit_pwrit(0.3f, 0.6f, "HELLO", 40, 0, -2);  // baseline origin at (0.3, 0.6)

  const std::string ps = dir.file("page.ps"), png = dir.file("page.png");
  memplot_to_postscript(ps.c_str(), plot_);
  ASSERT_EQ(ps_status(), 0);
  const kovatest::RunResult run =
      kovatest::run({"/usr/bin/gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m",
                     "-r72", "-g612x792", "-sOutputFile=" + png, ps});
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "");
  Picture pic;
  ASSERT_TRUE(read_png(png, &pic));
  ASSERT_EQ(pic.width, 612);
  ASSERT_EQ(pic.height, 792);

  // Frame: black at the middle of each edge, white just inside.
  EXPECT_TRUE(colour_near(pic, 0.65f, fy1, kBlack));
  EXPECT_TRUE(colour_near(pic, 0.65f, fy2, kBlack));
  EXPECT_TRUE(colour_near(pic, fx1, 0.75f, kBlack));
  EXPECT_TRUE(colour_near(pic, fx2, 0.75f, kBlack));
  EXPECT_TRUE(near_colour(pic.at(col_of(0, 0.8f), row_of(0.4f, 0)), kWhite, 0));
  EXPECT_TRUE(near_colour(pic.at(col_of(0, 0.5f), row_of(0.05f, 0)), kWhite, 0));  // outside
  // Diagonal: red along its whole length.
  for (float t : {0.1f, 0.3f, 0.5f, 0.7f, 0.9f})
    EXPECT_TRUE(colour_near(pic, fx1 + t * (fx2 - fx1), fy1 + t * (fy2 - fy1), kRed)) << t;
  // The green line (34, 139, 34), and not beyond its ends.
  for (float x : {0.25f, 0.6f, 0.95f})
    EXPECT_TRUE(colour_near(pic, x, 0.3f, Rgb{34, 139, 34})) << x;
  EXPECT_FALSE(colour_near(pic, 1.1f, 0.3f, Rgb{34, 139, 34}, 1));

  // The text's extent: five advances of 40/1000 of the page width (the
  // last letter's right part is blank: O spans grid 0..4 of 6), capitals
  // 7/6 of an advance high above the baseline.
  const float w = 0.040f * 1.3f;
  int cmin = pic.width, cmax = -1, rmin = pic.height, rmax = -1;
  for (int row = 0; row < pic.height; row++)
    for (int col = 0; col < pic.width; col++)
      if (near_colour(pic.at(col, row), kBlue)) {
        cmin = std::min(cmin, col), cmax = std::max(cmax, col);
        rmin = std::min(rmin, row), rmax = std::max(rmax, row);
      }
  ASSERT_GE(cmax, 0) << "no blue pixels";
  const int line_px = 2;                        // half the stroke width and rounding
  EXPECT_NEAR(rmax, row_of(0.3f, 0), line_px);  // text starts at x = 0.3
  EXPECT_NEAR(rmin, row_of(0.3f + 4 * w + w * 4 / 6, 0), line_px);  // and ends in the fifth cell
  EXPECT_NEAR(cmax, col_of(0, 0.6f), line_px);                      // baseline
  EXPECT_NEAR(cmin, col_of(0, 0.6f + w * 7 / 6), line_px);          // capital height
}

namespace {

// The page as Ghostscript draws it: plain, or smoothed as grafplot has it
// drawn (four times the resolution, each 4x4 block averaged, no line
// thinner than a pixel).
bool render(const std::string &ps, const std::string &png, int dpi, bool smooth, Picture *pic) {
  std::vector<std::string> argv = {"/usr/bin/gs",
                                   "-q",
                                   "-dSAFER",
                                   "-dBATCH",
                                   "-dNOPAUSE",
                                   "-sDEVICE=png16m",
                                   "-dDEVICEWIDTHPOINTS=576",
                                   "-dDEVICEHEIGHTPOINTS=576",
                                   "-dFIXEDMEDIA",
                                   "-sOutputFile=" + png};
  if (smooth) {
    const double thinnest = 72.0 * 4096.0 / (504.0 * dpi);
    argv.insert(argv.end(), {"-r" + std::to_string(4 * dpi), "-dDownScaleFactor=4", "-c",
                             "/setlinewidth { dup " + std::to_string(thinnest) + " lt { pop " +
                                 std::to_string(thinnest) + " } if //setlinewidth } bind def",
                             "-f"});
  } else {
    argv.push_back("-r" + std::to_string(dpi));
  }
  argv.push_back(ps);
  const kovatest::RunResult r = kovatest::run(argv);
  return r.status == 0 && read_png(png, pic);
}

}  // namespace

// The runs written shorter draw the pixels of every segment written out,
// at screen and print resolutions, thin and thick: a dense noisy series
// (many points on each grid line) against a plain writer of its own here.
// Ghostscript draws the union of the strokes, but where a pixel's (or a
// subsample's) centre lies exactly on a stroke's edge, the circle of a
// dropped join and the straight side of the longer stroke may decide it
// differently: a few pixels in ten thousand, each by one of the 16 coverage
// levels in the smoothed picture grafplot makes.
TEST(RenderedPage, RunsWrittenShorterDrawTheSamePixels) {
  TempDir dir;
  const int n = 12000;
  std::vector<int> xs(n), ys(n);
  unsigned long long state = 88172645463325252ULL;
  for (int i = 0; i < n; i++) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    const double noise = (double)(state >> 11) / 9007199254740992.0 - 0.5;
    // The series runs up the page (as grafplot turns it): y is time.
    ys[i] = 300 + (int)((long)i * 1200 / n);
    xs[i] = 2000 + (int)(1200 * std::sin(i * 4e-4) + 500 * noise);
  }
  for (const double width : {1.0, 8.192, 25.0}) {
    SCOPED_TRACE(width);
    const std::string shorter = dir.file("shorter.ps"), plain = dir.file("plain.ps");
    ASSERT_EQ(ps_openpl(shorter.c_str()), 1);
    ps_space(0, 0, 4096, 4096);
    ps_setrgb(0.8f, 0.1f, 0.1f);
    ps_setwidth((float)width);
    for (int i = 1; i < n; i++) ps_line(xs[i - 1], ys[i - 1], xs[i], ys[i]);
    ps_closepl();
    ASSERT_EQ(ps_status(), 0);
    const std::string text = read_file(shorter);
    // Much shorter than one line per point.
    EXPECT_LT(std::count(text.begin(), text.end(), '\n'), n / 2);
    // The plain page: the same head, then every segment, a path of at
    // most 500 segments at a time.
    const size_t head_end = text.find(" translate\n") + 11;
    char setup[128];
    snprintf(setup, sizeof setup, "0.8 0.1 0.1 setrgbcolor\n%.6g setlinewidth\n", width);
    std::string page = text.substr(0, head_end) + setup;
    for (int i = 1; i < n; i++) {
      if ((i - 1) % 500 == 0)
        page += (i > 1 ? "S\n" : "") + std::to_string(xs[i - 1]) + " " + std::to_string(ys[i - 1]) +
                " M\n";
      page += std::to_string(xs[i]) + " " + std::to_string(ys[i]) + " L\n";
    }
    page += "S\ngrestore\nshowpage\n%%EOF\n";
    kovatest::write_file(plain, page);
    const struct {
      int dpi;
      bool smooth;
    } renders[] = {{72, false}, {100, true}};
    for (const auto &rd : renders) {
      const int dpi = rd.dpi;
      const bool smooth = rd.smooth;
      SCOPED_TRACE(std::to_string(dpi) + (smooth ? " dpi smoothed" : " dpi"));
      Picture a, b;
      ASSERT_TRUE(render(shorter, dir.file("a.png"), dpi, smooth, &a));
      ASSERT_TRUE(render(plain, dir.file("b.png"), dpi, smooth, &b));
      ASSERT_EQ(a.width, b.width);
      ASSERT_EQ(a.height, b.height);
      size_t differ = 0, inked = 0;
      int most = 0;
      for (size_t k = 0; k < a.rgb.size(); k += 3) {
        int d = 0;
        for (int c = 0; c < 3; c++) d = std::max(d, std::abs(a.rgb[k + c] - b.rgb[k + c]));
        differ += d != 0;
        most = std::max(most, d);
        inked += b.rgb[k + 1] != 255;
      }
      EXPECT_GT(inked, 1000u);
      EXPECT_LE(differ * 1000, inked) << differ << " of " << inked << " pixels differ";
      if (smooth) {
        EXPECT_LE(most, 16);
      }
    }
  }
}
