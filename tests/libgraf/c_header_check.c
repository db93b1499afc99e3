/* The library header compiles as C, and its records have the layout the
 * callers rely on. */
#include <stddef.h>

#include "libgraf.h"

int graf_c_header_layout_ok(void) {
  return sizeof(graf_int) == 8 && sizeof(graf_real) == 4 && offsetof(graf_plot_state, pgxlo) == 0 &&
         offsetof(graf_plot_state, clxlo) == 4 * sizeof(graf_real) &&
         offsetof(graf_device, dvwide) == 0 && offsetof(graf_dash, ndash) == 0 &&
         offsetof(graf_dash, dashln) == sizeof(graf_int) && offsetof(memplot, nline) == 0 &&
         sizeof(((memplot *)0)->nline) == 4;
}

/* Calls through the C declarations: a frame's tick lengths and a colour. */
int graf_c_header_calls_ok(void) {
  float r = 0, g = 0, b = 0;
  grafkit_tick4(10, 5, 10, 5);
  return find_color_name("#00ff00", &r, &g, &b) == 0 && g == 1.0f && r == 0.0f;
}
