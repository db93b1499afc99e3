// The routine trace: exact entry, status and exit lines, the history ring
// and the off switch.
#include "dbg_trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

// Each test gets a fresh temporary file as trace output and a tracer reset to depth 1, printing
// on, history off and an empty status ring. The tracer keeps its state in globals, which outlast
// one test in the same process.
class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    out_ = std::tmpfile();
    ASSERT_NE(out_, nullptr);
    DBG_fp = out_;
    DBG_stoff = 0;
    DBG_num = 1;
    DBG_hist = 0;
    DBG_trace = 2;
    // The history buffers are set up before they are emptied by hand. If setup fails, the test
    // stops before any trace call.
    ASSERT_EQ(DBG_setup_hist_status(), 0);
    for (int i = 0; i < DBG_HIST_LINES; ++i) hist_status[i][0] = '\0';
    nhist_status = 0;
    last_status[0] = '\0';
  }
  void TearDown() override {
    // The stream pointer is cleared before the file is closed, so no later trace call writes to a
    // closed FILE.
    DBG_fp = nullptr;
    DBG_trace = 0;
    std::fclose(out_);
  }
  // Reads back everything written so far: the flush pushes buffered trace output to the file and
  // the rewind starts from its first byte. Each line loses its newline, and a line longer than
  // fgets can take in 8192 bytes comes back split.
  std::vector<std::string> lines() {
    std::fflush(out_);
    std::rewind(out_);
    std::vector<std::string> v;
    char buf[8192];
    while (std::fgets(buf, sizeof buf, out_)) {
      std::string s(buf);
      if (!s.empty() && s.back() == '\n') s.pop_back();
      v.push_back(s);
    }
    return v;
  }
  // The line with its "{N ms}" clock replaced by "{T ms}".
  static std::string unclocked(const std::string &s) {
    // Only a clock at the very end is replaced, so "   inner -- working {12 ms}" becomes "   inner
    // -- working {T ms}".
    return kovatest::Regex("\\{[0-9]+ ms\\}$").replace(s, "{T ms}");
  }
  FILE *out_ = nullptr;
};

TEST_F(TraceTest, EntryStatusExitLinesNestAndUnwind) {
  DBG_enter("outer", "a.c", 10);
  DBG_enter("inner", "b.c", 20);
  DBG_status("working");
  DBG_leave("b.c", 25);
  DBG_leave("a.c", 15);
  // Depth shows as the bracketed number and as one sign more than the depth: depth 2 prints "++"
  // and depth 3 prints "+++". An entry names the routine it came from, an exit the one it returns
  // to, and a status line is indented by the depth.
  std::vector<std::string> want = {
      "++outer [2]: {ENTRY (file=a.c line=10) from main {T ms}",
      "+++inner [3]: {ENTRY (file=b.c line=20) from outer {T ms}",
      "   inner -- working {T ms}",
      "---inner [3]: EXIT} (file=b.c line=25) to outer {T ms}",
      "--outer [2]: EXIT} (file=a.c line=15) to main {T ms}",
  };
  std::vector<std::string> got = lines();
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(unclocked(got[i]), want[i]) << i;
  // Two entries and two leaves bring the depth back to the 1 it started at.
  EXPECT_EQ(DBG_num, 1);
}

TEST_F(TraceTest, DepthNeverBelowOneAndOutermostCallerIsNone) {
  // Leaving at depth 1 keeps the depth at 1, so both calls print an exit for main with nothing
  // beneath it to return to.
  DBG_leave("x.c", 1);
  DBG_leave("x.c", 2);
  EXPECT_EQ(DBG_num, 1);
  std::vector<std::string> got = lines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(unclocked(got[0]), "-main [1]: EXIT} (file=x.c line=1) to none {T ms}");
}

TEST_F(TraceTest, StatusKeepsLastTextAndEntryExitEmptyIt) {
  DBG_enter("r", "r.c", 1);
  DBG_status("step one");
  EXPECT_STREQ(last_status, "step one");
  // The kept copy of a 5000-character status is cut to DBG_LINE_MAX - 1 characters plus its
  // terminator.
  std::string huge(5000, 'x');
  DBG_status(huge.c_str());
  EXPECT_EQ(std::strlen(last_status), size_t(DBG_LINE_MAX - 1));
  std::vector<std::string> got = lines();
  // The printed status text stops at 1666 characters.
  EXPECT_EQ(unclocked(got.back()), "  r -- " + std::string(1666, 'x') + " {T ms}");
  // Leaving empties the kept status, as entering does.
  DBG_leave("r.c", 2);
  EXPECT_STREQ(last_status, "");
}

TEST_F(TraceTest, HistoryRingWrapsAtThirtyTwoAndEmptiesTheNextLine) {
  // With printing off and history on, statuses go only to the ring.
  DBG_trace = 0;
  DBG_hist = 1;
  for (int i = 0; i < 40; ++i) {
    char text[32];
    std::snprintf(text, sizeof text, "s%d", i);
    DBG_status(text);
  }
  EXPECT_TRUE(lines().empty());  // kept, not printed
  // Taking DBG_HIST_LINES as 32, as the test's name has it, s0 to s31 fill slots 0 to 31 and s32
  // to s39 overwrite slots 0 to 7. The next slot is then 8 and is emptied, slot 7 holds s39, and
  // slot 9 holds s9, the oldest line left.
  EXPECT_EQ(nhist_status, 40 % DBG_HIST_LINES);
  EXPECT_STREQ(hist_status[nhist_status], "");
  EXPECT_EQ(unclocked(hist_status[nhist_status - 1]), " main -- s39 {T ms}");
  EXPECT_EQ(unclocked(hist_status[nhist_status + 1]), " main -- s9 {T ms}");
}

TEST_F(TraceTest, OffSwitchAndQuietModeStillTrackOrSkipDepth) {
  // Depth is tracked even with printing off: the entry makes the depth 2 and stores the name at
  // DBG_rout[1].
  DBG_trace = 0;
  DBG_enter("quiet", "q.c", 1);  // tracked, not printed
  EXPECT_EQ(DBG_num, 2);
  EXPECT_STREQ(DBG_rout[1], "quiet");
  DBG_leave("q.c", 2);
  // DBG_stoff stops everything even at trace level 2: the depth stays 1, the status is not kept
  // and nothing is printed.
  DBG_stoff = 1;
  DBG_trace = 2;
  DBG_enter("off", "o.c", 1);
  DBG_status("nothing");
  EXPECT_EQ(DBG_num, 1);
  EXPECT_STREQ(last_status, "");
  EXPECT_TRUE(lines().empty());
  DBG_stoff = 0;
}

TEST_F(TraceTest, MacrosUseTheModuleFileName) {
  // ENTRY, STATUS and RETURN inside a function give one entry, one status and one exit line, and
  // RETURN hands back its value.
  auto traced = []() -> int {
    ENTRY("traced");
    STATUS("inside");
    RETURN(7);
  };
  EXPECT_EQ(traced(), 7);
  std::vector<std::string> got = lines();
  ASSERT_EQ(got.size(), 3u);
  // The file named is the source file's base name, with no directory part.
  EXPECT_NE(got[0].find("(file=test_dbg_trace.cpp line="), std::string::npos) << got[0];
}

TEST(TraceClock, IsMonotonic) {
  // Two readings in a row are non-negative and never go backwards.
  int a = QB_clock_time();
  int b = QB_clock_time();
  EXPECT_GE(a, 0);
  EXPECT_GE(b, a);
}

}  // namespace
