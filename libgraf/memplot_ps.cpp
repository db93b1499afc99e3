// memplot_to_postscript: an in-memory plot as a PostScript page.
#include <climits>
#include <cmath>

#include "libgraf.h"

namespace {

const int kSpace = 4096;  // page units across the plot's height
const float kNoColour = -1.0f;
const float kNoWidth = -666.0f;

// v * 4096 rounded by adding 0.499 and truncating; values beyond the int
// range are held at its ends (not a number counts as 0).
int page_units(float v) {
  const float u = v * (float)kSpace + 0.499f;
  if (!(u == u)) return 0;
  if (u >= (float)INT_MAX) return INT_MAX;
  if (u <= (float)INT_MIN) return INT_MIN;
  return (int)u;
}

// The whole part of a colour held in a real, as 0xRRGGBB bits.
long colour_bits(float colour) {
  if (!(colour >= 0.0f) || colour > 16777215.0f) return 0;
  return (long)colour;
}

void set_colour(float colour) {
  const long c = colour_bits(colour);
  ps_setrgb((float)((c >> 16) & 0xff) / 255.0f, (float)((c >> 8) & 0xff) / 255.0f,
            (float)(c & 0xff) / 255.0f);
}

// A negative thick: rectangle (codes 1, 5), circle (2) or a line (others),
// the width left as it is.
void draw_shape(const graf_real *rec) {
  const float code = std::trunc(-rec[5]);
  const int x1 = page_units(1.0f - rec[1]), y1 = page_units(rec[0]);
  if (code == 2.0f) {
    ps_circle(x1, y1, page_units(rec[2]));
    return;
  }
  const int x2 = page_units(1.0f - rec[3]), y2 = page_units(rec[2]);
  if (code == 1.0f || code == 5.0f)
    ps_rect(x1, y1, x2, y2);
  else
    ps_line(x1, y1, x2, y2);
}

}  // namespace

/* memplot_to_postscript: name in (output name, handed to ps_openpl); plot
 * in (read only).  Writes every line record in order on a 4096-unit space,
 * the plot turned a quarter: page x = (1 - y) 4096, page y = x 4096.
 * Colour and width are set only when they change from the last record.  A
 * null or empty name, a null plot, a plot without lines or a failed open
 * writes nothing. */
extern "C" void memplot_to_postscript(const char *name, const memplot *plot) {
  if (!name || !*name || !plot || plot->nline <= 0 || !plot->lines) return;
  if (!ps_openpl(name)) return;
  ps_space(0, 0, kSpace, kSpace);
  float last_colour = kNoColour, last_width = kNoWidth;
  for (int i = 0; i < plot->nline; i++) {
    const graf_real *rec = plot->lines + 6 * (long)i;
    if (rec[4] != last_colour) {
      set_colour(rec[4]);
      last_colour = rec[4];
    }
    const float thick = rec[5];
    if (thick < 0.0f) {
      draw_shape(rec);
      continue;
    }
    if (thick != last_width) {
      const float w = thick * (float)kSpace;
      ps_setwidth(w > 0.0f ? w : 1.0f);
      last_width = thick;
    }
    ps_line(page_units(1.0f - rec[1]), page_units(rec[0]), page_units(1.0f - rec[3]),
            page_units(rec[2]));
  }
  ps_closepl();
}
