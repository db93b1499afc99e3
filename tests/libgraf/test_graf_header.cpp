// The public header as C sees it.
#include <gtest/gtest.h>

#include "plotcore.h"

extern "C" int graf_c_header_layout_ok(void);
extern "C" int graf_c_header_calls_ok(void);

TEST(GrafHeader, CompilesAsCWithTheRecordLayout) {
  EXPECT_TRUE(graf_c_header_layout_ok());
  const graf_real aspect = 1.3f;
  memplt_(&aspect);
  EXPECT_TRUE(graf_c_header_calls_ok());
  EXPECT_NEAR(graf_state()->tkmajx, 0.013f, 1e-7);  // read through the accessor
}
