// memplt_: the in-memory plot as output device.
#include "graf_private.h"

/* memplt_: aspect in.  Selects the in-memory plot (device 7, no rotation,
 * scales 1) with a page `aspect` wide (1.3 when aspect <= 0) and 1 high,
 * and sets the frame up for that page, so physical and device coordinates
 * coincide.  Returns 0. */
extern "C" int memplt_(const graf_real *aspect) {
  graf_device &d = zzpltr_;
  d.dvxscl = d.dvyscl = 1.0f;
  d.dvrot = 0;
  d.dvcode = 7;
  d.dvwide = *aspect > 0.0f ? *aspect : 1.3f;
  d.dvhigh = 1.0f;
  const graf_real zero = 0.0f;
  setfrm_(&zero, &d.dvwide, &zero, &d.dvhigh);
  return 0;
}
