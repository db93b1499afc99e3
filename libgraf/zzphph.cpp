// zzphph_: physical segment to device segment.
#include "graf_private.h"

namespace {

void to_device(graf_real x, graf_real y, graf_real *dx, graf_real *dy) {
  const graf_device &d = zzpltr_;
  switch (d.dvrot) {
    case 1:
      *dx = (d.dvhigh - y) * d.dvxscl;
      *dy = (d.dvwide - x) * d.dvyscl;
      break;
    case 2:
      *dx = (d.dvhigh - y) * d.dvxscl;
      *dy = x * d.dvxscl;  // the x scale serves both axes
      break;
    default: *dx = x * d.dvxscl; *dy = y * d.dvyscl;
  }
}

const graf_int kMemplotDevice = 7;

}  // namespace

/* zzphph_: x1, y1, x2, y2 in (physical).  Maps both ends to the device
 * with rotation dvrot (1: ((H-y)sx, (W-x)sy); 2: ((H-y)sx, x sx); other:
 * (x sx, y sy), W = dvwide, H = dvhigh) and appends the segment to the
 * current in-memory plot through zzmpli_ when dvcode is 7; any other
 * device drops it.  Returns 0. */
extern "C" int zzphph_(const graf_real *x1, const graf_real *y1, const graf_real *x2,
                       const graf_real *y2) {
  graf_real a, b, c, e;
  to_device(*x1, *y1, &a, &b);
  to_device(*x2, *y2, &c, &e);
  if (zzpltr_.dvcode == kMemplotDevice) zzmpli_(&a, &b, &c, &e);
  return 0;
}
