// zzperi_: the frame from the stored state.
#include <algorithm>

#include "graf_private.h"

/* zzperi_: labels in (1 both axes, 2 x only, 3 y only, other none).  Draws
 * the four edges of the frame of the user range through the axis writers:
 * bottom (labelled), top, left (labelled), right.  The ticks of the x axes
 * point up into the frame when usymax > usymin (else down), those of the y
 * axes right when usxmax > usxmin (else left); the opposite edges point the
 * other way.  Returns 0. */
extern "C" int zzperi_(const graf_int *labels) {
  const graf_plot_state &s = zzzplt_;
  const graf_real xl = std::min(s.usxmin, s.usxmax), xh = std::max(s.usxmin, s.usxmax);
  const graf_real yl = std::min(s.usymin, s.usymax), yh = std::max(s.usymin, s.usymax);
  const graf_int xside = s.usymax > s.usymin ? 1 : -1, xside_top = -xside;
  const graf_int yside = s.usxmax > s.usxmin ? 1 : -1, yside_right = -yside;
  const graf_int xlab = (*labels == 1 || *labels == 2) ? 1 : 0;
  const graf_int ylab = (*labels == 1 || *labels == 3) ? 1 : 0;
  const graf_int none = 0;
  zzaxxx_(&xl, &xh, &yl, &xside, &xlab);
  zzaxxx_(&xl, &xh, &yh, &xside_top, &none);
  zzaxyy_(&xl, &yl, &yh, &yside, &ylab);
  zzaxyy_(&xh, &yl, &yh, &yside_right, &none);
  return 0;
}
