// The browser helpers of the help window: which browser to start, and
// the Selenium switch.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "kova_web.h"
#include "test_util.h"

namespace {

using kovatest::TempDir;

TEST(GetKovaWebBrowser, EnvironmentFirstThenPath) {
  TempDir dir;
  mkdir(dir.file("bin").c_str(), 0755);
  const std::string fake = dir.file("bin/firefox");
  kovatest::write_file(fake, "#!/bin/sh\n");
  chmod(fake.c_str(), 0755);
  const char *old_path = std::getenv("PATH");
  // PATH is saved so it can be put back at the end, since the test changes it for the whole
  // process.
  const std::string saved_path = old_path ? old_path : "";

  setenv("KOVA_WEB_BROWSER", "/opt/browser --new", 1);
  setenv("PATH", dir.file("bin").c_str(), 1);
  ASSERT_NE(GetKovaWebBrowser(), nullptr);
  // A non-blank KOVA_WEB_BROWSER is returned as it is, arguments included, before PATH is
  // searched.
  EXPECT_STREQ(GetKovaWebBrowser(), "/opt/browser --new");
  setenv("KOVA_WEB_BROWSER", "  ", 1);  // blank: as if unset
  ASSERT_NE(GetKovaWebBrowser(), nullptr);
  // A blank value falls back to the PATH search, which finds the executable fake.
  EXPECT_EQ(std::string(GetKovaWebBrowser()), fake);
  unsetenv("KOVA_WEB_BROWSER");
  // Empty PATH entries and a folder without the browser are passed over.
  setenv("PATH", (":" + dir.path() + ":" + dir.file("bin")).c_str(), 1);
  ASSERT_NE(GetKovaWebBrowser(), nullptr);
  EXPECT_EQ(std::string(GetKovaWebBrowser()), fake);
  chmod(fake.c_str(), 0644);  // not executable: not a browser
  // A file without execute permission is not taken, and with no other candidate the result is
  // null.
  EXPECT_EQ(GetKovaWebBrowser(), nullptr);
  setenv("PATH", saved_path.c_str(), 1);
}

TEST(Selenium, SwitchFollowsTheEnvironment) {
  setenv("KOVA_USE_SELENIUM", "yes", 1);
  EXPECT_NE(kova_uses_selenium(), 0);
  setenv("KOVA_USE_SELENIUM", "no", 1);
  EXPECT_EQ(kova_uses_selenium(), 0);
  unsetenv("KOVA_USE_SELENIUM");
  EXPECT_EQ(kova_uses_selenium(), 0);
  // A null page is refused with -1.
  EXPECT_EQ(selenium_open_webpage(nullptr), -1);
}

}  // namespace
