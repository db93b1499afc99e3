// ZQP_xineramize of the window helpers under a private Xvfb server.
#include <gtest/gtest.h>
// X11 after gtest: its macros (None, Bool) would break gtest's headers.
#include <X11/Xlib.h>

#include "bpt_xutil.h"
#include "xvfb_server.h"

namespace {

using kovatest::XvfbServer;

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

}  // namespace
