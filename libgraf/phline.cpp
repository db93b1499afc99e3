// phline_: a physical segment broken into the current dash pattern.
#include <cmath>

#include "graf_private.h"

namespace {

graf_real seglen(graf_real x1, graf_real y1, graf_real x2, graf_real y2) {
  const graf_real dx = x2 - x1, dy = y2 - y1;
  return std::sqrt(dx * dx + dy * dy);
}

bool pattern_is_solid(const graf_dash &d, graf_int n) {
  if (n < 2) return true;
  for (graf_int i = 0; i < n; i++)
    if (d.dashln[i] != 0.0f) return false;
  return true;  // all lengths zero: nothing would ever be consumed
}

const graf_real kShortest = 1.0e-5f;

}  // namespace

/* phline_: x1, y1, x2, y2 in (physical).  Emits the drawn dashes of the
 * segment through zzphph_, continuing the pattern where the last segment
 * left it; no clipping; the pen is not moved.  Solid lines (fewer than two
 * lengths, or all lengths zero) emit the whole segment.  A dashed segment
 * of length 1e-5 or less is dropped without advancing the pattern.  Should
 * a whole cycle of the pattern go by without moving along the segment
 * (lengths too small for single precision at this point), the rest of the
 * segment is drawn solid.  Returns 0. */
extern "C" int phline_(const graf_real *x1, const graf_real *y1, const graf_real *x2,
                       const graf_real *y2) {
  graf_dash &d = zzdash_;
  const graf_int n = d.ndash < 8 ? d.ndash : 8;
  if (pattern_is_solid(d, n)) return zzphph_(x1, y1, x2, y2);

  graf_real sx = *x1, sy = *y1;
  const graf_real ex = *x2, ey = *y2;
  graf_real len = seglen(sx, sy, ex, ey);
  if (len <= kShortest) return 0;
  graf_int stalled = 0;
  for (;;) {
    if (!(d.dashps >= 0.0f && d.dashps < (graf_real)n)) d.dashps = 0.0f;
    const graf_int k = (graf_int)d.dashps;
    const graf_real dash = std::fabs(d.dashln[k]);
    const graf_real rest = ((graf_real)(k + 1) - d.dashps) * dash;
    if (rest >= len) {  // the segment ends within this dash
      if (d.dashln[k] > 0.0f) zzphph_(&sx, &sy, &ex, &ey);
      d.dashps = (graf_real)((double)d.dashps + (double)len / (double)dash);
      if (d.dashps == (graf_real)n) d.dashps = 0.0f;
      return 0;
    }
    const graf_real f = rest / len;
    graf_real px = sx + f * (ex - sx), py = sy + f * (ey - sy);
    if (d.dashln[k] > 0.0f) zzphph_(&sx, &sy, &px, &py);
    stalled = (px == sx && py == sy) ? stalled + 1 : 0;
    sx = px;
    sy = py;
    d.dashps = (graf_real)((k + 1) % n);
    len = seglen(sx, sy, ex, ey);
    if (len <= kShortest) return 0;
    if (stalled >= n) return zzphph_(&sx, &sy, &ex, &ey);
  }
}
