// zzlgin_: the decade of a value.
#include "libgraf.h"

namespace {

const graf_int kLowest = -36;  // before the step down for negative logs
const graf_int kHighest = 39;  // above any finite single-precision value

}  // namespace

/* zzlgin_: x in; tenpow out: 10^nl; nl out: the decade of x, the whole part
 * of log10(x) + 0.00001 (so exact powers of ten keep their own decade),
 * one less when that is negative, never below -37.  A zero, negative or
 * not-a-number x gives -37; an infinite x gives 39.  Returns 0. */
extern "C" int zzlgin_(const graf_real *x, graf_real *tenpow, graf_int *nl) {
  const graf_real t = (graf_real)r_lg10(x) + 0.00001f;
  graf_int whole;
  if (!(t >= (graf_real)kLowest))  // also -inf and NaN
    whole = kLowest;
  else if (t > (graf_real)kHighest)
    whole = kHighest;
  else
    whole = (graf_int)t;
  if (!(t >= 0.0f)) whole -= 1;
  *nl = whole;
  const graf_real ten = 10.0f;
  *tenpow = (graf_real)pow_ri(&ten, nl);
  return 0;
}
