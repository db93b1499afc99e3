// The text, file and browser helpers the help window relies on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "kova_text.h"
#include "kova_web.h"
#include "test_util.h"

namespace {

using kovatest::TempDir;

// Turns a malloc'd C string into a std::string and frees it, so each call below fits in one
// EXPECT_EQ. A null result becomes "<null>", which keeps a failure apart from an empty result
// ("").
std::string take(char *s) {
  if (s == nullptr) return "<null>";
  std::string r(s);
  std::free(s);
  return r;
}

// The 300000-byte file is larger than any small read buffer, so the whole file must come back. An
// empty file gives "" rather than null. A missing file, a folder, an empty name and a null name
// all give null.
TEST(KovaSuckFile, ReadsWholeFilesAndRefusesTheRest) {
  TempDir dir;
  std::string big(300000, 'x');
  // This single different byte makes a dropped or repeated chunk show up as a content mismatch,
  // not only as a length mismatch.
  big[123456] = 'y';
  kovatest::write_file(dir.file("big"), big);
  kovatest::write_file(dir.file("empty"), "");
  EXPECT_EQ(take(KOVA_suck_file(dir.file("big").c_str())), big);
  EXPECT_EQ(take(KOVA_suck_file(dir.file("empty").c_str())), "");
  EXPECT_EQ(take(KOVA_suck_file(dir.file("absent").c_str())), "<null>");
  EXPECT_EQ(take(KOVA_suck_file(dir.path().c_str())), "<null>");
  EXPECT_EQ(take(KOVA_suck_file("")), "<null>");
  EXPECT_EQ(take(KOVA_suck_file(nullptr)), "<null>");
}

// A level of 0 keeps the last component and 1 keeps two. A trailing slash gives "". A level above
// the number of components returns the whole path with its leading slash. A negative level acts
// like 0.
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
    // THD_trailname returns a pointer into the buffer it is given, so each case works on a
    // writable copy that outlives the pointer.
    std::string copy = c.path;
    char *tail = THD_trailname(&copy[0], c.lev);
    ASSERT_NE(tail, nullptr);
    EXPECT_GE(tail, &copy[0]);
    EXPECT_STREQ(tail, c.want) << c.path << " " << c.lev;
  }
  EXPECT_EQ(THD_trailname(nullptr, 0), nullptr);
}

// Matches are replaced from left to right without overlap: "aaaa" with "aa" becomes "bb". A null
// replacement acts as "". When nothing changes (the match is case-sensitive), when the target is
// empty or when either text is null, the result is null rather than a copy.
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
    EXPECT_EQ(take(string_substitute(c.src, c.targ, c.repl)), c.want) << c.src << " / " << c.targ;
    // The source text must be left untouched; the result is a separate allocation.
    EXPECT_EQ(std::string(c.src), src);
  }
  EXPECT_EQ(take(string_substitute(nullptr, "a", "b")), "<null>");
  EXPECT_EQ(take(string_substitute("a", nullptr, "b")), "<null>");
}

// A non-blank KOVA_WEB_BROWSER is returned verbatim, arguments included, even when PATH holds a
// browser. A blank value is treated as unset. The PATH search then returns the full path of an
// executable named firefox.
TEST(GetKovaWebBrowser, EnvironmentFirstThenPath) {
  TempDir dir;
  mkdir(dir.file("bin").c_str(), 0755);
  const std::string fake = dir.file("bin/firefox");
  kovatest::write_file(fake, "#!/bin/sh\n");
  chmod(fake.c_str(), 0755);
  const char *old_path = std::getenv("PATH");
  // An unset PATH is put back at the end as an empty string, not unset.
  const std::string saved_path = old_path ? old_path : "";

  setenv("KOVA_WEB_BROWSER", "/opt/browser --new", 1);
  setenv("PATH", dir.file("bin").c_str(), 1);
  ASSERT_NE(GetKovaWebBrowser(), nullptr);
  EXPECT_STREQ(GetKovaWebBrowser(), "/opt/browser --new");
  setenv("KOVA_WEB_BROWSER", "  ", 1);  // blank: as if unset
  ASSERT_NE(GetKovaWebBrowser(), nullptr);
  EXPECT_EQ(std::string(GetKovaWebBrowser()), fake);
  unsetenv("KOVA_WEB_BROWSER");
  // The empty first entry and dir.path(), which holds only the bin folder, must be passed over
  // before dir/bin is reached.
  setenv("PATH", (":" + dir.path() + ":" + dir.file("bin")).c_str(), 1);
  ASSERT_NE(GetKovaWebBrowser(), nullptr);
  EXPECT_EQ(std::string(GetKovaWebBrowser()), fake);
  // The file still exists, but without execute bits the search no longer accepts it.
  chmod(fake.c_str(), 0644);  // not executable: not a browser
  EXPECT_EQ(GetKovaWebBrowser(), nullptr);
  setenv("PATH", saved_path.c_str(), 1);
}

// "yes" turns the switch on, while "no" and an unset variable both leave it off. Opening a null
// page returns -1.
TEST(Selenium, SwitchFollowsTheEnvironment) {
  setenv("KOVA_USE_SELENIUM", "yes", 1);
  EXPECT_NE(kova_uses_selenium(), 0);
  setenv("KOVA_USE_SELENIUM", "no", 1);
  EXPECT_EQ(kova_uses_selenium(), 0);
  unsetenv("KOVA_USE_SELENIUM");
  EXPECT_EQ(kova_uses_selenium(), 0);
  EXPECT_EQ(selenium_open_webpage(nullptr), -1);
}

}  // namespace
