// ZQP_xineramize: keep a window on one physical screen.
#include <X11/Xlib.h>
#include <X11/extensions/Xinerama.h>

#include <climits>

#include "bpt_xutil.h"

namespace {

struct Rect {
  long x, y, w, h;
};

// Squared distance from point (px, py) to the rectangle (0 inside).
long long distance2(const Rect &r, long px, long py) {
  const long dx = px < r.x ? r.x - px : (px >= r.x + r.w ? px - (r.x + r.w - 1) : 0);
  const long dy = py < r.y ? r.y - py : (py >= r.y + r.h ? py - (r.y + r.h - 1) : 0);
  return static_cast<long long>(dx) * dx + static_cast<long long>(dy) * dy;
}

long fit(long pos, long size, long start, long extent) {
  if (pos + size > start + extent) pos = start + extent - size;
  if (pos < start) pos = start;
  return pos;
}

}  // namespace

/* ZQP_xineramize
 *   dpy         in   display
 *   xx, yy      in   wanted top-left corner
 *   ww, hh      in   window size
 *   xn, yn      out  corner to use
 *   returns 0, or -1 for unusable arguments. */
extern "C" int ZQP_xineramize(Display *dpy, int xx, int yy, int ww, int hh, int *xn, int *yn) {
  if (dpy == nullptr || xn == nullptr || yn == nullptr) return -1;
  if (ww < 0) ww = 0;
  if (hh < 0) hh = 0;
  const int dscr = DefaultScreen(dpy);
  Rect best = {0, 0, DisplayWidth(dpy, dscr), DisplayHeight(dpy, dscr)};
  int event_base = 0, error_base = 0, count = 0;
  XineramaScreenInfo *info = nullptr;
  if (XineramaQueryExtension(dpy, &event_base, &error_base) && XineramaIsActive(dpy))
    info = XineramaQueryScreens(dpy, &count);
  if (info != nullptr) {
    const long cx = static_cast<long>(xx) + ww / 2, cy = static_cast<long>(yy) + hh / 2;
    long long nearest = LLONG_MAX;
    for (int k = 0; k < count; ++k) {
      const Rect r = {info[k].x_org, info[k].y_org, info[k].width, info[k].height};
      const long long d = distance2(r, cx, cy);
      if (d < nearest) {
        nearest = d;
        best = r;
      }
    }
    XFree(info);
  }
  *xn = static_cast<int>(fit(xx, ww, best.x, best.w));
  *yn = static_cast<int>(fit(yy, hh, best.y, best.h));
  return 0;
}
