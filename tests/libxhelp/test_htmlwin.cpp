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

struct ProbeRun {
  RunResult r;
  Facts f;
};

ProbeRun probe(const XvfbServer &x, const std::vector<std::string> &args,
               const std::vector<std::string> &env = {}, const std::string &cwd = "") {
  std::vector<std::string> argv = {XHELP_PROBE};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> all_env = kovatest::widget_sanitizer_env();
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
  std::vector<std::string> env = kovatest::widget_sanitizer_env();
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

}  // namespace
