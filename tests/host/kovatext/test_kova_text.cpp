// The text and file helpers the help window relies on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kova_text.h"
#include "test_util.h"

namespace {

using kovatest::TempDir;

// Turns a malloc'd result into a string and frees it. Null becomes "<null>" so a null result
// compares as text.
std::string take(char *s) {
  if (s == nullptr) return "<null>";
  std::string r(s);
  std::free(s);
  return r;
}

TEST(KovaSuckFile, ReadsWholeFilesAndRefusesTheRest) {
  TempDir dir;
  std::string big(300000, 'x');
  // One different byte deep inside a 300000-byte file shows the whole content was read, not just a
  // first chunk.
  big[123456] = 'y';
  kovatest::write_file(dir.file("big"), big);
  kovatest::write_file(dir.file("empty"), "");
  EXPECT_EQ(take(KOVA_suck_file(dir.file("big").c_str())), big);
  // An empty file gives an empty string, not null. A missing file, a folder, an empty name and
  // null all give null.
  EXPECT_EQ(take(KOVA_suck_file(dir.file("empty").c_str())), "");
  EXPECT_EQ(take(KOVA_suck_file(dir.file("absent").c_str())), "<null>");
  EXPECT_EQ(take(KOVA_suck_file(dir.path().c_str())), "<null>");
  EXPECT_EQ(take(KOVA_suck_file("")), "<null>");
  EXPECT_EQ(take(KOVA_suck_file(nullptr)), "<null>");
}

TEST(THDTrailname, PointsAtTheLastComponents) {
  const struct {
    const char *path;
    int lev;
    const char *want;
  } cases[] = {
      {"/a/b/c.html", 0, "c.html"},
      {"/a/b/c.html", 1, "b/c.html"},
      {"c.html", 0, "c.html"},
      {"dir/", 0, ""},
      {"/x", 0, "x"},
      {"/a/b", 5, "/a/b"},
      {"a/b", -3, "b"},
  };
  for (const auto &c : cases) {
    std::string copy = c.path;
    // The result points into the given buffer, at or after its start, and lev counts extra
    // components kept. lev 1 on "/a/b/c.html" gives "b/c.html", and a lev beyond the components
    // gives the whole path with its leading slash. A negative lev acts as 0, and a trailing slash
    // leaves an empty tail.
    char *tail = THD_trailname(&copy[0], c.lev);
    ASSERT_NE(tail, nullptr);
    EXPECT_GE(tail, &copy[0]);
    EXPECT_STREQ(tail, c.want) << c.path << " " << c.lev;
  }
  EXPECT_EQ(THD_trailname(nullptr, 0), nullptr);
}

TEST(StringSubstitute, ReplacesEveryOccurrence) {
  const struct {
    const char *src, *targ, *repl, *want;
  } cases[] = {
      {"a<b>c<b>", "<b>", "<u>", "a<u>c<u>"},
      {"aaaa", "aa", "b", "bb"},
      {"xyz", "y", "", "xz"},
      {"xyz", "y", nullptr, "xz"},
      {"ab", "ab", "longer text", "longer text"},
      {"Big <B>", "<b>", "<u>", "<null>"},  // case-sensitive: no change, NULL
      {"abc", "", "x", "<null>"},
  };
  for (const auto &c : cases) {
    const std::string src = c.src;
    // Matches are replaced left to right without overlap, so "aaaa" with "aa" gives "bb", and a
    // null replacement acts as an empty one. No match, an empty target or a null argument gives
    // null, and the source is left unchanged.
    EXPECT_EQ(take(string_substitute(c.src, c.targ, c.repl)), c.want) << c.src << " / " << c.targ;
    EXPECT_EQ(std::string(c.src), src);
  }
  EXPECT_EQ(take(string_substitute(nullptr, "a", "b")), "<null>");
  EXPECT_EQ(take(string_substitute("a", nullptr, "b")), "<null>");
}

}  // namespace
