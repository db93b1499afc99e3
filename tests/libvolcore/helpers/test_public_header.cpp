// The public header names only the library's interface: a C file with
// routines of its own called usage, sqr, getIndex, processIndex, erosion
// and Cleanup compiles against it and calls its own.
#include <gtest/gtest.h>

extern "C" int c_own_usage_ok(void);

TEST(PublicHeader, LeavesCommonNamesToTheCaller) { EXPECT_TRUE(c_own_usage_ok()); }
