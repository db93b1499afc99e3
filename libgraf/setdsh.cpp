// setdsh_: the dash pattern.
#include "graf_private.h"

/* setdsh_: n in, lengths in (n reals, at least min(n, 8) of them read).
 * ndash = min(n, 8) (n <= 1 means solid; stored as given); the lengths are
 * copied, the other slots keep their values; the pattern restarts at its
 * first dash.  Returns 0. */
extern "C" int setdsh_(const graf_int *n, const graf_real *lengths) {
  graf_dash &d = zzdash_;
  d.ndash = *n < 8 ? *n : 8;
  for (graf_int i = 0; i < d.ndash; i++) d.dashln[i] = lengths[i];
  d.dashps = 0.0f;
  return 0;
}
