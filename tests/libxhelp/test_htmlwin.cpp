// The help window with the real widget under a private Xvfb server.  Each
// scenario runs in a fresh xhelp_probe process, because the module keeps
// process-wide state (anchor colours, browser lookup).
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

#include "bpt_xutil.h"
#include "test_util.h"
#include "xvfb_server.h"

namespace {

using kovatest::RunResult;
using kovatest::TempDir;
using kovatest::XvfbServer;

using Facts = std::map<std::string, std::string>;

Facts parse_facts(const std::string &out) {
  Facts f;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) f[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return f;
}

// Settings for the sanitized build: leaks inside the widget library are
// not ours (see xmhtml.supp).  Harmless in the normal build.
std::vector<std::string> sanitizer_env() {
  const char *asan = std::getenv("ASAN_OPTIONS");
  return {std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":fast_unwind_on_malloc=0",
          "LSAN_OPTIONS=suppressions=" KOVA_SOURCE_DIR "/tests/libxhelp/xmhtml.supp"};
}

struct ProbeRun {
  RunResult r;
  Facts f;
};

ProbeRun probe(const XvfbServer &x, const std::vector<std::string> &args,
               const std::vector<std::string> &env = {}, const std::string &cwd = "") {
  std::vector<std::string> argv = {XHELP_PROBE};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> all_env = sanitizer_env();
  all_env.push_back(x.env());
  all_env.insert(all_env.end(), env.begin(), env.end());
  ProbeRun p;
  p.r = kovatest::run(argv, "", cwd, all_env);
  p.f = parse_facts(p.r.out);
  return p;
}

size_t count_of(const std::string &hay, const std::string &needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// A stand-in browser that writes its argument count, its arguments (one a
// line) and its parent's process id.
std::string make_recorder(const TempDir &dir) {
  const std::string path = dir.file("recorder.sh");
  kovatest::write_file(
      path,
      "#!/bin/sh\n"
      "out=\"$KOVA_TEST_RECORD\"\n"
      "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$out.tmp\"\n"
      "printf '%s\\n' \"$PPID\" > \"$out.ppid\"\n"
      "mv \"$out.tmp\" \"$out\"\n");
  chmod(path.c_str(), 0755);
  return path;
}

// The recorder's output, waiting up to five seconds for it.
std::string wait_for_record(const std::string &path) {
  for (int k = 0; k < 100 && !kovatest::file_exists(path); ++k) usleep(50000);
  return kovatest::read_file(path);
}

class HtmlWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new XvfbServer({"1280x1024x24"}); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(server_->ok()) << "Xvfb did not start"; }
  static XvfbServer *server_;
};
XvfbServer *HtmlWindow::server_ = nullptr;

TEST_F(HtmlWindow, DefaultWindowHasOneQuitButtonThatClosesOnce) {
  ProbeRun p = probe(*server_, {"quit"});
  ASSERT_EQ(p.r.status, 0) << p.r.err;
  EXPECT_EQ(p.f["buttons"], "Quit");
  EXPECT_EQ(p.f["quit_label"], "Quit");
  // Sized to its label, not stretched across the window.
  const int quit_width = std::atoi(p.f["quit_width"].c_str());
  const int label_width = std::atoi(p.f["label_width"].c_str());
  EXPECT_GT(label_width, 0);
  EXPECT_GT(quit_width, label_width);
  EXPECT_LE(quit_width, label_width + 60);
  EXPECT_LT(quit_width * 4, std::atoi(p.f["row_width"].c_str()));
  EXPECT_EQ(p.f["closes"], "1");
  EXPECT_EQ(p.f["close_data_ok"], "1");
  EXPECT_EQ(p.f["shell_destroyed"], "1");
}

TEST_F(HtmlWindow, WindowManagerCloseMessageClosesTheSameWay) {
  ProbeRun p = probe(*server_, {"wmclose"});
  ASSERT_EQ(p.r.status, 0) << p.r.err;
  EXPECT_EQ(p.f["closes"], "1");
  EXPECT_EQ(p.f["close_data_ok"], "1");
  EXPECT_EQ(p.f["shell_destroyed"], "1");

  ProbeRun q = probe(*server_, {"wmclose-null"});
  ASSERT_EQ(q.r.status, 0) << q.r.err;
  EXPECT_EQ(q.f["closes"], "0");
  EXPECT_EQ(q.f["shell_destroyed"], "1");
}

TEST_F(HtmlWindow, CallersActionListReplacesTheButtons) {
  ProbeRun p = probe(*server_, {"actions"});
  ASSERT_EQ(p.r.status, 0) << p.r.err;
  EXPECT_EQ(p.f["buttons"], "Alpha,Beta");
  EXPECT_EQ(p.f["beta_calls"], "1");
  EXPECT_EQ(p.f["alpha_calls"], "0");
  EXPECT_EQ(p.f["after_beta_closes"], "0");
  EXPECT_EQ(p.f["after_beta_shell_destroyed"], "0");
  EXPECT_EQ(p.f["closes"], "1");  // closed by the window manager message
  EXPECT_EQ(p.f["shell_destroyed"], "1");
}

TEST_F(HtmlWindow, BadArgumentsMakeNoWindow) {
  ProbeRun p = probe(*server_, {"badargs"});
  ASSERT_EQ(p.r.status, 0) << p.r.err;
  for (const char *k : {"null_parent", "unrealized", "null_message", "empty_message"})
    EXPECT_EQ(p.f[k], "1") << k;
  EXPECT_EQ(p.f["closes"], "0");
}

TEST_F(HtmlWindow, AlterWithEmptyMessageChangesNothing) {
  ProbeRun p = probe(*server_, {"alter"});
  ASSERT_EQ(p.r.status, 0) << p.r.err;
  EXPECT_EQ(p.f["unchanged"], "1");
  EXPECT_EQ(p.f["changed_to"], "<html><body>");  // the first line of the new document
  EXPECT_NE(p.r.out.find("second <i>document</i>"), std::string::npos) << p.r.out;
  EXPECT_EQ(p.f["buttons"], "Quit");
}

TEST_F(HtmlWindow, AnchorColoursAllocatedOnceForTwoWindows) {
  ProbeRun p = probe(*server_, {"colours"});
  ASSERT_EQ(p.r.status, 0) << p.r.err;
  EXPECT_EQ(p.f["alloc_after_first"], "2");
  EXPECT_EQ(p.f["alloc_after_second"], "2");
  EXPECT_EQ(p.f["fg_same"], "1");
  EXPECT_EQ(p.f["vfg_same"], "1");
  EXPECT_EQ(p.f["fg_right"], "1");
  EXPECT_EQ(p.f["vfg_right"], "1");
}

TEST_F(HtmlWindow, JumpLinkScrollsAndStartsNothing) {
  TempDir dir;
  const std::string record = dir.file("record");
  ProbeRun p = probe(*server_, {"jump"},
                     {"KOVA_WEB_BROWSER=" + make_recorder(dir), "KOVA_TEST_RECORD=" + record});
  ASSERT_EQ(p.r.status, 0) << p.r.err;
  EXPECT_EQ(p.f["clicked"], "1");
  const int before = std::atoi(p.f["top_before"].c_str());
  const int after = std::atoi(p.f["top_after"].c_str());
  EXPECT_GT(after, before + 100) << p.r.out;
  usleep(300000);
  EXPECT_FALSE(kovatest::file_exists(record));
}

TEST_F(HtmlWindow, LinkWithQuoteAndSemicolonReachesTheBrowserAsOneArgument) {
  TempDir dir;
  const std::string record = dir.file("record");
  const std::string url = "http://example.org/it's;touch${IFS}pwned;x=1&y=$(id)";
  ProbeRun p =
      probe(*server_, {"link", url},
            {"KOVA_WEB_BROWSER=" + make_recorder(dir), "KOVA_TEST_RECORD=" + record}, dir.path());
  ASSERT_EQ(p.r.status, 0) << p.r.err;
  EXPECT_EQ(p.f["clicked"], "1");
  EXPECT_EQ(wait_for_record(record), "1\n" + url + "\n");
  EXPECT_FALSE(kovatest::file_exists(dir.file("pwned")));
  // Nothing left for the window's process to reap; the browser is not its child.
  EXPECT_EQ(p.f["children"], "none");
  EXPECT_NE(kovatest::read_file(record + ".ppid"), p.f["pid"] + "\n");
}

TEST_F(HtmlWindow, BrowserCommandWithOptionsGetsTheAddressLast) {
  TempDir dir;
  const std::string record = dir.file("record");
  ProbeRun p = probe(
      *server_, {"link", "https://example.org/page"},
      {"KOVA_WEB_BROWSER=" + make_recorder(dir) + " -new-tab  --x", "KOVA_TEST_RECORD=" + record});
  ASSERT_EQ(p.r.status, 0) << p.r.err;
  EXPECT_EQ(wait_for_record(record), "3\n-new-tab\n--x\nhttps://example.org/page\n");
}

TEST_F(HtmlWindow, NoBrowserMessageOnlyOnce) {
  TempDir dir;
  mkdir(dir.file("empty").c_str(), 0755);
  ProbeRun p = probe(*server_, {"link", "http://example.org/", "2"},
                     {"KOVA_WEB_BROWSER=", "PATH=" + dir.file("empty"), "KOVA_USE_SELENIUM=no"});
  ASSERT_EQ(p.r.status, 0) << p.r.err;
  EXPECT_EQ(p.f["clicked"], "2");
  const std::string msg =
      "++ No command line Web browser program found in your path.\n"
      " + Set environment variable KOVA_WEB_BROWSER to the full\n"
      " + pathname of a browser than can be started from the Unix\n"
      " + command line -- e.g., '/usr/local/bin/mozilla'\n";
  EXPECT_EQ(count_of(p.r.err, msg), 1u) << p.r.err;
  EXPECT_EQ(count_of(p.r.err, "No command line Web browser"), 1u);
}

TEST_F(HtmlWindow, SeleniumSwitchOpensNoBrowser) {
  TempDir dir;
  const std::string record = dir.file("record");
  ProbeRun p = probe(*server_, {"link", "http://example.org/sel"},
                     {"KOVA_WEB_BROWSER=" + make_recorder(dir), "KOVA_TEST_RECORD=" + record,
                      "KOVA_USE_SELENIUM=yes"});
  ASSERT_EQ(p.r.status, 0) << p.r.err;
  EXPECT_NE(p.r.err.find("http://example.org/sel"), std::string::npos) << p.r.err;
  usleep(300000);
  EXPECT_FALSE(kovatest::file_exists(record));
}

// Only web addresses reach the browser, and never as an option; local
// pages open inside the window; anything else gets one line saying why.
TEST_F(HtmlWindow, LinksAreSortedBeforeAnyBrowserSeesThem) {
  TempDir dir;
  const std::string record = dir.file("record");
  kovatest::write_file(dir.file("next.html"), "<html><body><p>NEXT PAGE</p></body></html>");
  ASSERT_EQ(mkfifo(dir.file("fifo.html").c_str(), 0644), 0);
  const std::string refused = "not opened: only http, https and mailto addresses go to the browser";
  // The sorting itself is checked case by case in test_xhelp_text; here
  // one link of each kind goes through the real window.
  const struct {
    std::string href;
    std::string browser_args;  // what the browser got ("" for no start)
    std::string message;       // in the information line ("" for none)
    std::string shown;         // in the document shown afterwards
  } cases[] = {
      {"--renderer-cmd-prefix=touch " + dir.file("pwned"), "", refused, "FOLLOW THIS LINK"},
      {"javascript:alert(1)", "", refused, "FOLLOW THIS LINK"},
      {"HTTPS://example.org/a", "1\nHTTPS://example.org/a\n", "", "FOLLOW THIS LINK"},
      {"next.html#part", "", "", "NEXT PAGE"},
      {"fifo.html", "", "not opened: not a regular file", "FOLLOW THIS LINK"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.href);
    unlink(record.c_str());
    ProbeRun p =
        probe(*server_, {"link", c.href},
              {"KOVA_WEB_BROWSER=" + make_recorder(dir), "KOVA_TEST_RECORD=" + record}, dir.path());
    ASSERT_EQ(p.r.status, 0) << p.r.err;
    EXPECT_EQ(p.f["clicked"], "1");
    if (c.browser_args.empty()) {
      usleep(200000);
      EXPECT_FALSE(kovatest::file_exists(record));
    } else {
      EXPECT_EQ(wait_for_record(record), c.browser_args);
    }
    if (c.message.empty()) {
      EXPECT_EQ(p.r.err.find("not opened"), std::string::npos) << p.r.err;
    } else {
      EXPECT_NE(p.r.err.find(c.message), std::string::npos) << p.r.err;
      EXPECT_EQ(count_of(p.r.err, "\n"), 1u) << p.r.err;
    }
    EXPECT_NE(p.f["source"].find(c.shown), std::string::npos) << p.f["source"];
    EXPECT_FALSE(kovatest::file_exists(dir.file("pwned")));
  }
}

// A relative link of a page read from a file resolves against that file's
// folder, not the current one.
TEST_F(HtmlWindow, RelativeLinkOfAFilePageResolvesBesideIt) {
  TempDir dir;
  mkdir(dir.file("doc").c_str(), 0755);
  kovatest::write_file(dir.file("doc/index.html"),
                       "<html><body><a href=\"part2.html\">ON</a></body></html>");
  kovatest::write_file(dir.file("doc/part2.html"), "<html><body>SECOND PART</body></html>");
  kovatest::write_file(dir.file("part2.html"), "<html><body>WRONG FOLDER</body></html>");
  ProbeRun p = probe(*server_, {"page", "file:doc/index.html"}, {}, dir.path());
  ASSERT_EQ(p.r.status, 0) << p.r.err;
  EXPECT_EQ(p.f["clicked"], "1");
  EXPECT_NE(p.f["source"].find("SECOND PART"), std::string::npos) << p.f["source"];
}

// A picture named by a FIFO (or a folder, or a missing file) is skipped
// without waiting: the window opens and works.
TEST_F(HtmlWindow, PictureThatIsNotARegularFileDoesNotHang) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("pipe.png").c_str(), 0644), 0);
  const std::string page = "<html><body><img src=\"" + dir.file("pipe.png") + "\"><img src=\"" +
                           dir.path() + "\"><img src=\"" + dir.file("none.png") +
                           "\"><p><a href=\"#x\">LINK</a></p></body></html>";
  std::vector<std::string> argv = {"/usr/bin/timeout", "30", XHELP_PROBE, "page", page};
  std::vector<std::string> env = sanitizer_env();
  env.push_back(server_->env());
  const RunResult r = kovatest::run(argv, "", "", env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("clicked=1"), std::string::npos) << r.out;
}

// The document area for three screen sizes, each on its own server.
TEST(HtmlWindowScreens, DocumentAreaFollowsTheScreenSize) {
  // On a screen too small for the usual margins the area keeps a positive
  // size, and the window is moved to fit.
  const struct {
    const char *screen;
    const char *area;
    const char *shell_at;
  } cases[] = {{"1280x1024x24", "799x802", "48,108"},
               {"1920x1200x24", "799x899", "48,108"},
               {"800x600x24", "578x378", "48,108"},
               {"200x150x24", "100x100", nullptr}};
  for (const auto &c : cases) {
    XvfbServer x({c.screen});
    ASSERT_TRUE(x.ok()) << c.screen;
    ProbeRun p = probe(x, {"size"});
    ASSERT_EQ(p.r.status, 0) << p.r.err;
    EXPECT_EQ(p.r.err.find("X Error"), std::string::npos) << p.r.err;
    EXPECT_EQ(p.f["record"], c.area) << c.screen;
    EXPECT_EQ(p.f["widget"], c.area) << c.screen;
    // 8 pixels right of the parent's left edge (40) and below its bottom (40 + 60).
    if (c.shell_at) {
      EXPECT_EQ(p.f["shell_at"], c.shell_at) << c.screen;
    }
  }
}

// ZQP_xineramize over the screen layout the server reports.  Xvfb puts
// every Xinerama head at 0,0, so the layout here is an 800x600 head inside
// a 1280x1024 one; the display's default screen is the small one.
TEST(Xineramize, KeepsWindowsOnOnePhysicalScreen) {
  XvfbServer x({"800x600x24", "1280x1024x24"});
  ASSERT_TRUE(x.ok());
  Display *dpy = XOpenDisplay(x.display().c_str());
  ASSERT_NE(dpy, nullptr);
  const struct {
    int x, y, w, h, want_x, want_y;
  } cases[] = {
      {100, 100, 200, 100, 100, 100},    // on the first head already
      {650, 100, 200, 100, 600, 100},    // centre on the first head: pulled left
      {700, 100, 200, 100, 700, 100},    // centre only on the large head: stays
      {1200, 900, 200, 200, 1080, 824},  // centre off both: the nearest, the large head
      {-300, -50, 200, 100, 0, 0},       // off the top-left corner
      {10, 10, 1000, 700, 0, 0},         // larger than the head holding its centre
  };
  for (const auto &c : cases) {
    int nx = -1, ny = -1;
    EXPECT_EQ(ZQP_xineramize(dpy, c.x, c.y, c.w, c.h, &nx, &ny), 0);
    EXPECT_EQ(nx, c.want_x) << c.x << "," << c.y;
    EXPECT_EQ(ny, c.want_y) << c.x << "," << c.y;
  }
  int nx = 0;
  EXPECT_EQ(ZQP_xineramize(dpy, 0, 0, 1, 1, &nx, nullptr), -1);
  EXPECT_EQ(ZQP_xineramize(nullptr, 0, 0, 1, 1, &nx, &nx), -1);
  XCloseDisplay(dpy);
}

// Without Xinerama the whole screen is the one physical screen.
TEST(Xineramize, WholeScreenWithoutXinerama) {
  XvfbServer x({"800x600x24"});
  ASSERT_TRUE(x.ok());
  Display *dpy = XOpenDisplay(x.display().c_str());
  ASSERT_NE(dpy, nullptr);
  int nx = -1, ny = -1;
  EXPECT_EQ(ZQP_xineramize(dpy, 700, 550, 200, 100, &nx, &ny), 0);
  EXPECT_EQ(nx, 600);
  EXPECT_EQ(ny, 500);
  XCloseDisplay(dpy);
}

// ---------------------------------------------------------------- helpview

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

TEST(Helpview, ShowsAFileAndEndsWhenClosed) {
  XvfbServer x;
  ASSERT_TRUE(x.ok());
  TempDir dir;
  const std::string file = dir.file("help.txt");
  kovatest::write_file(file, "Usage: tool [-v]\nSee http://example.org/tool\n");
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("DISPLAY", x.display().c_str(), 1);
    for (const std::string &kv : sanitizer_env()) putenv(strdup(kv.c_str()));
    execl(HELPVIEW, HELPVIEW, file.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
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
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("DISPLAY", x.display().c_str(), 1);
    for (const std::string &kv : sanitizer_env()) putenv(strdup(kv.c_str()));
    execl(HELPVIEW, HELPVIEW, file.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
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
