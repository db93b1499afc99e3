// helpview, the help window on a file or standard input, under a private
// Xvfb server: as a program, and as a person sees its window.
#include <gtest/gtest.h>
// X11 after gtest: its macros (None, Bool) would break gtest's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"
#include "xvfb_server.h"

namespace {

using kovatest::RunResult;
using kovatest::TempDir;
using kovatest::XvfbServer;

// Finds a top-level window whose name is `title`, waiting up to 10 s.
Window find_window(Display *dpy, const std::string &title) {
  for (int k = 0; k < 200; ++k) {
    Window root_ret, parent_ret, *kids = nullptr;
    unsigned n = 0;
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root_ret, &parent_ret, &kids, &n)) {
      for (unsigned i = 0; i < n; ++i) {
        char *name = nullptr;
        if (XFetchName(dpy, kids[i], &name) && name) {
          const bool hit = title == name;
          XFree(name);
          XWindowAttributes wa;
          if (hit && XGetWindowAttributes(dpy, kids[i], &wa) && wa.map_state == IsViewable) {
            Window w = kids[i];
            XFree(kids);
            return w;
          }
        }
      }
      if (kids) XFree(kids);
    }
    usleep(50000);
  }
  return 0;
}

// Starts helpview on `file` on the display of `x`; its process id.
pid_t start_helpview(const XvfbServer &x, const std::string &file) {
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("DISPLAY", x.display().c_str(), 1);
    for (const std::string &kv : kovatest::widget_sanitizer_env()) putenv(strdup(kv.c_str()));
    execl(HELPVIEW, HELPVIEW, file.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  return pid;
}

TEST(Helpview, ShowsAFileAndEndsWhenClosed) {
  XvfbServer x;
  ASSERT_TRUE(x.ok());
  TempDir dir;
  const std::string file = dir.file("help.txt");
  kovatest::write_file(file, "Usage: tool [-v]\nSee http://example.org/tool\n");
  const pid_t pid = start_helpview(x, file);
  ASSERT_GT(pid, 0);
  Display *dpy = XOpenDisplay(x.display().c_str());
  ASSERT_NE(dpy, nullptr);
  const Window w = find_window(dpy, file);
  EXPECT_NE(w, 0u);
  if (w != 0) {
    XEvent ev;
    std::memset(&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, w, False, NoEventMask, &ev);
    XFlush(dpy);
  }
  int status = -1;
  pid_t got = 0;
  for (int k = 0; k < 200 && got == 0; ++k) {
    got = waitpid(pid, &status, WNOHANG);
    if (got == 0) usleep(50000);
  }
  if (got == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "helpview did not end when its window was closed";
  } else {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  XCloseDisplay(dpy);
}

TEST(Helpview, BadInputIsAnErrorWithAMessage) {
  XvfbServer x;
  ASSERT_TRUE(x.ok());
  TempDir dir;
  RunResult missing = kovatest::run({HELPVIEW, dir.file("absent.txt")}, "", "", {x.env()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "** helpview: cannot read " + dir.file("absent.txt") + ": No such file or directory\n");
  RunResult folder = kovatest::run({HELPVIEW, dir.path()}, "", "", {x.env()});
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(folder.err, "** helpview: cannot read " + dir.path() + ": it is a folder\n");
  RunResult empty = kovatest::run({HELPVIEW, "-"}, "", "", {x.env()});
  EXPECT_EQ(empty.status, 1);
  EXPECT_NE(empty.err.find("** helpview: nothing to show"), std::string::npos) << empty.err;
  RunResult option = kovatest::run({HELPVIEW, "-bogus"}, "", "", {x.env()});
  EXPECT_EQ(option.status, 1);
  EXPECT_NE(option.err.find("unknown option '-bogus'"), std::string::npos);
  kovatest::write_file(dir.file("t.txt"), "text\n");
  RunResult nodisplay = kovatest::run({HELPVIEW, dir.file("t.txt")}, "", "", {"DISPLAY=:65000"});
  EXPECT_EQ(nodisplay.status, 1);
  EXPECT_NE(nodisplay.err.find("cannot open the X display"), std::string::npos) << nodisplay.err;
  RunResult help = kovatest::run({HELPVIEW, "-help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: helpview", 0), 0u);
}

}  // namespace

namespace {

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
  bool operator<(const Rgb &o) const { return r != o.r ? r < o.r : (g != o.g ? g < o.g : b < o.b); }
};

// Relative luminance and contrast ratio of two colours (sRGB).
double luminance(const Rgb &c) {
  auto lin = [](int v) {
    const double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}
double contrast(const Rgb &a, const Rgb &b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A window's pixels as colours.
struct Shot {
  int w = 0, h = 0;
  std::vector<Rgb> px;
  const Rgb &at(int x, int y) const { return px[(size_t)y * w + x]; }
};

Shot screenshot(Display *dpy, Window win) {
  Shot s;
  XWindowAttributes wa;
  if (!XGetWindowAttributes(dpy, win, &wa)) return s;
  XImage *img = XGetImage(dpy, win, 0, 0, wa.width, wa.height, AllPlanes, ZPixmap);
  if (!img) return s;
  s.w = wa.width;
  s.h = wa.height;
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) {
      const unsigned long p = XGetPixel(img, x, y);
      s.px.push_back({int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff)});
    }
  XDestroyImage(img);
  return s;
}

// One line of text on the screen: its rows and the runs of ink across it.
struct TextLine {
  int top = 0, bottom = 0;
  std::vector<std::pair<int, int>> runs;  // [first, last] columns, merged over gaps < `gap`
};

}  // namespace

// helpview on a program's -help text, as a person sees it: fixed-width
// columns, blank lines and indents kept, links readable on the ground.
TEST(Helpview, HelpTextShownInFixedColumns) {
  XvfbServer x;
  ASSERT_TRUE(x.ok());
  TempDir dir;
  const std::string file = dir.file("usage.txt");
  kovatest::write_file(file,
                       "Usage: probe [options] FILE\n"
                       "\n"
                       "  -a                first option\n"
                       "  -long-name        fine second option\n"
                       "  -mid X            fair third option\n"
                       "      -indented by six\n"
                       "\n"
                       "More at http://example.org/probe/help\n");
  const pid_t pid = start_helpview(x, file);
  ASSERT_GT(pid, 0);
  Display *dpy = XOpenDisplay(x.display().c_str());
  ASSERT_NE(dpy, nullptr);
  const Window w = find_window(dpy, file);
  ASSERT_NE(w, 0u);
  usleep(800000);  // let the document draw
  const Shot shot = screenshot(dpy, w);
  XCloseDisplay(dpy);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  ASSERT_GT(shot.w, 200);

  // The document's ground: the commonest colour.  Its extent is the area.
  std::map<Rgb, long> counts;
  for (const Rgb &c : shot.px) ++counts[c];
  Rgb ground = counts.begin()->first;
  for (const auto &kv : counts)
    if (kv.second > counts[ground]) ground = kv.first;
  int x0 = shot.w, x1 = -1, y0 = shot.h, y1 = -1;
  for (int y = 0; y < shot.h; ++y)
    for (int xx = 0; xx < shot.w; ++xx)
      if (shot.at(xx, y) == ground) {
        x0 = std::min(x0, xx), x1 = std::max(x1, xx), y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
  ASSERT_LT(x0, x1);

  // Ink: pixels that stand out from the ground; grouped into text lines.
  const double ground_lum = luminance(ground);
  auto ink = [&](int xx, int y) { return std::fabs(luminance(shot.at(xx, y)) - ground_lum) > 0.2; };
  std::vector<TextLine> lines;
  for (int y = y0; y <= y1; ++y) {
    bool any = false;
    for (int xx = x0; xx <= x1 && !any; ++xx) any = ink(xx, y);
    if (!any) continue;
    if (lines.empty() || lines.back().bottom != y - 1) lines.push_back({y, y, {}});
    lines.back().bottom = y;
  }
  ASSERT_EQ(lines.size(), 6u) << "text lines on the screen";
  const int gap = 22;  // wider than a space between words, narrower than the option gaps
  for (TextLine &l : lines) {
    std::vector<bool> col(x1 + 1, false);
    for (int y = l.top; y <= l.bottom; ++y)
      for (int xx = x0; xx <= x1; ++xx) col[xx] = col[xx] || ink(xx, y);
    for (int xx = x0; xx <= x1; ++xx) {
      if (!col[xx]) continue;
      if (!l.runs.empty() && xx - l.runs.back().second <= gap)
        l.runs.back().second = xx;
      else
        l.runs.push_back({xx, xx});
    }
  }
  // Lines 1..3 are the options: names start together, descriptions too.
  for (int k = 1; k <= 3; ++k) ASSERT_EQ(lines[k].runs.size(), 2u) << "line " << k;
  for (int k = 2; k <= 3; ++k) {
    EXPECT_EQ(lines[k].runs[0].first, lines[1].runs[0].first) << "option start, line " << k;
    EXPECT_EQ(lines[k].runs[1].first, lines[1].runs[1].first) << "description start, line " << k;
  }
  // One character is 1/18 of the distance from option to description (both
  // start with the same letter); the line indented by six (starting with
  // '-' like the options) lies four characters right of them.
  const double cw = (lines[1].runs[1].first - lines[1].runs[0].first) / 18.0;
  EXPECT_GT(cw, 4.0);
  EXPECT_NEAR(lines[4].runs[0].first, lines[1].runs[0].first + 4 * cw, 1.0);
  // Blank lines kept: a line's pitch is the distance between option lines;
  // after "Usage" and before "More" comes an empty line.
  const int pitch = lines[2].top - lines[1].top;
  EXPECT_GE(lines[1].top - lines[0].top, pitch * 3 / 2);
  EXPECT_GE(lines[5].top - lines[4].top, pitch * 3 / 2);
  // The text and the link read clearly on the ground.
  const Rgb link{0xff, 0xdd, 0x00};
  long link_pixels = 0;
  Rgb text = ground;
  for (int y = lines[0].top; y <= lines[0].bottom; ++y)
    for (int xx = x0; xx <= x1; ++xx)
      if (ink(xx, y)) text = shot.at(xx, y);
  for (int y = lines[5].top; y <= lines[5].bottom; ++y)
    for (int xx = x0; xx <= x1; ++xx) link_pixels += shot.at(xx, y) == link;
  EXPECT_GT(link_pixels, 50);
  EXPECT_GE(contrast(link, ground), 4.5);
  EXPECT_GE(contrast(Rgb{0xff, 0xcc, 0x99}, ground), 4.5);  // a visited link
  EXPECT_GE(contrast(text, ground), 4.5);
}
