// zzclip_: a segment clipped to the clip window.
#include <algorithm>

#include "libgraf.h"

namespace {

const graf_real kRejected = -1.0e38f;

struct Pt {
  graf_real x, y;
};

}  // namespace

/* zzclip_: x1, y1, x2, y2 in/out.  Clips the segment to the window
 * clxlo..clxhi, clylo..clyhi; comparisons are strict, so a segment on an
 * edge is kept.  The ends go back in their own order.  A segment outside
 * the window gets x1 = -1.0e38; y1, x2, y2 are then unchanged.  Returns 0. */
extern "C" int zzclip_(graf_real *x1, graf_real *y1, graf_real *x2, graf_real *y2) {
  const graf_plot_state &s = zzzplt_;
  if (s.clxlo > std::max(*x1, *x2) || std::min(*x1, *x2) > s.clxhi ||
      s.clylo > std::max(*y1, *y2) || std::min(*y1, *y2) > s.clyhi) {
    *x1 = kRejected;
    return 0;
  }
  // a: the end with the smaller x; b: the other.
  const bool swapped = *x1 > *x2;
  Pt a = swapped ? Pt{*x2, *y2} : Pt{*x1, *y1};
  Pt b = swapped ? Pt{*x1, *y1} : Pt{*x2, *y2};
  if (b.x - a.x > 0.0f) {
    const graf_real slope = (b.y - a.y) / (b.x - a.x);
    if (s.clxlo > a.x) {
      a.y += (s.clxlo - a.x) * slope;
      a.x = s.clxlo;
    }
    if (b.x > s.clxhi) {
      b.y += (s.clxhi - b.x) * slope;
      b.x = s.clxhi;
    }
  }
  if (s.clylo > std::max(a.y, b.y) || std::min(a.y, b.y) > s.clyhi) {
    *x1 = kRejected;
    return 0;
  }
  Pt &lo = a.y > b.y ? b : a;
  Pt &hi = a.y > b.y ? a : b;
  if (hi.y - lo.y > 0.0f) {
    const graf_real t = (hi.x - lo.x) / (hi.y - lo.y);
    if (s.clylo > lo.y) {
      lo.x += (s.clylo - lo.y) * t;
      lo.y = s.clylo;
    }
    if (hi.y > s.clyhi) {
      hi.x += (s.clyhi - hi.y) * t;
      hi.y = s.clyhi;
    }
  }
  const Pt &p1 = swapped ? b : a;
  const Pt &p2 = swapped ? a : b;
  *x1 = p1.x;
  *y1 = p1.y;
  *x2 = p2.x;
  *y2 = p2.y;
  return 0;
}
