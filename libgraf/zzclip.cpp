// zzclip_: a segment clipped to the clip window.
#include <algorithm>

#include "graf_private.h"

namespace {

const graf_real kRejected = -1.0e38f;

struct Pt {
  graf_real x, y;
};

// Cuts the segment lo-hi (lo the end with the smaller u) to the band
// [ulo, uhi] in u, moving v along the segment.  Nothing happens when the
// segment does not advance in u.
void cut(Pt &lo, Pt &hi, graf_real ulo, graf_real uhi, graf_real Pt::*u, graf_real Pt::*v) {
  if (!(hi.*u - lo.*u > 0.0f)) return;
  const graf_real slope = (hi.*v - lo.*v) / (hi.*u - lo.*u);
  if (ulo > lo.*u) {
    lo.*v += (ulo - lo.*u) * slope;
    lo.*u = ulo;
  }
  if (hi.*u > uhi) {
    hi.*v += (uhi - hi.*u) * slope;
    hi.*u = uhi;
  }
}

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
  cut(a, b, s.clxlo, s.clxhi, &Pt::x, &Pt::y);
  if (s.clylo > std::max(a.y, b.y) || std::min(a.y, b.y) > s.clyhi) {
    *x1 = kRejected;
    return 0;
  }
  Pt &lo = a.y > b.y ? b : a;
  Pt &hi = a.y > b.y ? a : b;
  cut(lo, hi, s.clylo, s.clyhi, &Pt::y, &Pt::x);
  const Pt &p1 = swapped ? b : a;
  const Pt &p2 = swapped ? a : b;
  *x1 = p1.x;
  *y1 = p1.y;
  *x2 = p2.x;
  *y2 = p2.y;
  return 0;
}
