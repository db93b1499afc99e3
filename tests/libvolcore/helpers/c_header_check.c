/* The library header compiles as C and its records have the C layout the
 * callers rely on. */
#include <stddef.h>

#include "libvolcore.h"

int c_header_tmask_layout_ok(void) {
  return offsetof(Tmask, sizes) == 0 && offsetof(Tmask, masks) >= 3 * sizeof(int) &&
         sizeof(THD_xyz) == 3 * sizeof(float) && sizeof(gam_params) == 2 * sizeof(double);
}

/* Calls through the C declarations: orientation letters of codes 0, 3, 4. */
int c_header_orient_ok(void) {
  THD_axes ax;
  char s[4];
  ax.orient_x = 0;
  ax.orient_y = 3;
  ax.orient_z = 4;
  return THD_fill_orient_str_3(&ax, s) == 0 && s[0] == 'R' && s[1] == 'A' && s[2] == 'I' &&
         s[3] == 0;
}
