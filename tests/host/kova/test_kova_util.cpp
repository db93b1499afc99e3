// Environment and message helpers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "kova_util.h"
#include "test_util.h"

namespace {

struct EnvCase {
  // yes and no are the expected results of KOVA_yesenv and KOVA_noenv for this value.
  const char *value;  // nullptr: unset
  int yes, no;
};

class YesNoEnv : public ::testing::TestWithParam<EnvCase> {};

TEST_P(YesNoEnv, RecognisesYesAndNoValuesInAnyCase) {
  const EnvCase &c = GetParam();
  if (c.value == nullptr)
    unsetenv("KOVA_TEST_SWITCH");
  else
    setenv("KOVA_TEST_SWITCH", c.value, 1);
  EXPECT_EQ(KOVA_yesenv("KOVA_TEST_SWITCH"), c.yes) << (c.value ? c.value : "(unset)");
  EXPECT_EQ(KOVA_noenv("KOVA_TEST_SWITCH"), c.no) << (c.value ? c.value : "(unset)");
  // The variable is removed again so no value leaks into the next case.
  unsetenv("KOVA_TEST_SWITCH");
}

// Case does not matter and surrounding spaces are ignored. A value that is neither yes nor no,
// such as "yess" or "2", and an empty or unset variable give 0 from both.
INSTANTIATE_TEST_SUITE_P(
    Values, YesNoEnv,
    ::testing::Values(EnvCase{nullptr, 0, 0}, EnvCase{"", 0, 0}, EnvCase{"YES", 1, 0},
                      EnvCase{"yes", 1, 0}, EnvCase{"Y", 1, 0}, EnvCase{"true", 1, 0},
                      EnvCase{"On", 1, 0}, EnvCase{"1", 1, 0}, EnvCase{" yes ", 1, 0},
                      EnvCase{"yess", 0, 0}, EnvCase{"2", 0, 0}, EnvCase{"NO", 0, 1},
                      EnvCase{"off", 0, 1}, EnvCase{"0", 0, 1}, EnvCase{"false", 0, 1}));

// The leading number is taken and trailing text ignored, so "12abc" gives 12. No number, "nan" and
// the overflowing "1e999" all give 0.
TEST(NumEnv, ReadsTheLeadingNumberAndZeroOtherwise) {
  struct {
    const char *value;
    double want;
  } cases[] = {{nullptr, 0},     {"", 0},       {"3.5", 3.5}, {" 42 ", 42}, {"1e3", 1000},
               {"-2.75", -2.75}, {"12abc", 12}, {"abc", 0},   {"nan", 0},   {"1e999", 0}};
  for (const auto &c : cases) {
    if (c.value == nullptr)
      unsetenv("KOVA_TEST_NUM");
    else
      setenv("KOVA_TEST_NUM", c.value, 1);
    EXPECT_EQ(KOVA_numenv("KOVA_TEST_NUM"), c.want) << (c.value ? c.value : "(unset)");
  }
  unsetenv("KOVA_TEST_NUM");
}

TEST(GetEnv, ReturnsValueOrNull) {
  setenv("KOVA_TEST_PLAIN", "abc", 1);
  ASSERT_NE(my_getenv("KOVA_TEST_PLAIN"), nullptr);
  EXPECT_STREQ(my_getenv("KOVA_TEST_PLAIN"), "abc");
  unsetenv("KOVA_TEST_PLAIN");
  EXPECT_EQ(my_getenv("KOVA_TEST_PLAIN"), nullptr);
  // A null or empty name gives null.
  EXPECT_EQ(my_getenv(nullptr), nullptr);
  EXPECT_EQ(my_getenv(""), nullptr);
}

TEST(Messages, GoToStandardErrorWithTheirLeads) {
  kovatest::capture_stderr();
  INFO_message("value %d", 3);
  ININFO_message("more");
  WARNING_message("careful");
  ERROR_message("bad %s", "thing");
  std::string err = kovatest::captured_stderr();
  // Each kind has its own lead and ends with a newline: "++ ", " + ", "** WARNING: " and "**
  // ERROR: ".
  EXPECT_EQ(err, "++ value 3\n + more\n** WARNING: careful\n** ERROR: bad thing\n");
}

TEST(MessagesDeathTest, ErrorExitEndsWithStatusOne) {
  // EXPECT_EXIT runs the call in a child process, so the exit ends only that child. The message is
  // matched against the child's standard error.
  EXPECT_EXIT(ERROR_exit("gone %d", 9), ::testing::ExitedWithCode(1),
              "\\*\\* FATAL ERROR: gone 9\n");
}

}  // namespace
