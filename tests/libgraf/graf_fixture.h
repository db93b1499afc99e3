// graf_fixture.h -- a fresh in-memory plot for each test, and its segments.
#ifndef KOVA_GRAF_FIXTURE_H
#define KOVA_GRAF_FIXTURE_H

#include <gtest/gtest.h>

#include <vector>

#include "plotcore.h"

struct Seg {
  float x1, y1, x2, y2;
};

// Each test starts on an in-memory plot 1.3 wide and 1 high (physical ==
// device), solid lines, clip window = page, linear user = physical.
class GrafTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plot_ = mplot_create(1.3f);
    const graf_real aspect = 1.3f;
    memplt_(&aspect);
    solid();
    zzzplt_.penx = zzzplt_.peny = 0.0f;
  }
  void TearDown() override { mplot_free(plot_); }

  static void solid() {
    const graf_int zero = 0;
    const graf_real none[1] = {0.0f};
    setdsh_(&zero, none);
  }
  static void dashes(std::vector<graf_real> lengths) {
    const graf_int n = (graf_int)lengths.size();
    setdsh_(&n, lengths.data());
  }
  static void clip(float xlo, float xhi, float ylo, float yhi) { setclp_(&xlo, &xhi, &ylo, &yhi); }
  static void line(float x1, float y1, float x2, float y2) { zzline_(&x1, &y1, &x2, &y2); }

  std::vector<Seg> segs() const {
    std::vector<Seg> out;
    for (int i = 0; i < plot_->nline; i++) {
      const float *r = plot_->lines + 6 * i;
      out.push_back(Seg{r[0], r[1], r[2], r[3]});
    }
    return out;
  }
  void clear() { plot_->nline = 0; }

  memplot *plot_ = nullptr;
};

#define EXPECT_SEG(s, ax1, ay1, ax2, ay2, tol) \
  do {                                         \
    EXPECT_NEAR((s).x1, (ax1), (tol));         \
    EXPECT_NEAR((s).y1, (ay1), (tol));         \
    EXPECT_NEAR((s).x2, (ax2), (tol));         \
    EXPECT_NEAR((s).y2, (ay2), (tol));         \
  } while (0)

#endif
