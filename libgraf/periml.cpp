// periml_, perimm_: store the division counts and draw the frame.
#include "graf_private.h"

namespace {

void store_divisions(const graf_int *nmajx, const graf_int *nminx, const graf_int *nmajy,
                     const graf_int *nminy) {
  zzzplt_.nmajx = *nmajx;
  zzzplt_.nminx = *nminx;
  zzzplt_.nmajy = *nmajy;
  zzzplt_.nminy = *nminy;
}

}  // namespace

/* periml_: nmajx, nminx, nmajy, nminy in.  Stores the division counts and
 * draws the frame labelled on both axes.  Returns 0. */
extern "C" int periml_(const graf_int *nmajx, const graf_int *nminx, const graf_int *nmajy,
                       const graf_int *nminy) {
  const graf_int both = 1;
  store_divisions(nmajx, nminx, nmajy, nminy);
  return zzperi_(&both);
}

/* perimm_: as periml_, with the labels chosen by `labels` (1 both axes,
 * 2 x only, 3 y only, any other value none).  Returns 0. */
extern "C" int perimm_(const graf_int *nmajx, const graf_int *nminx, const graf_int *nmajy,
                       const graf_int *nminy, const graf_int *labels) {
  store_divisions(nmajx, nminx, nmajy, nminy);
  return zzperi_(labels);
}
