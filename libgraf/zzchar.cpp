// zzchar_: one stroke-font character.
#include "graf_private.h"

namespace {

const unsigned char kPenUp = 7;
const int kNoGlyph = ' ';

}  // namespace

/* zzchar_: ch in (one character; ch_len not used); x, y in: the physical
 * origin (baseline, left edge); ct, st in: cosine and sine parts of one grid
 * unit.  Grid point (u, v) lies at (x + ct u - st v, y + st u + ct v); a-z
 * use the capitals' programs with ct, st scaled by 0.8.  Every drawn stroke
 * goes through zzline_ (clipped, dashed, moving the pen).  Returns 0. */
extern "C" int zzchar_(const char *ch, const graf_real *x, const graf_real *y, const graf_real *ct,
                       const graf_real *st, graf_int /*ch_len*/) {
  int code = (unsigned char)*ch;
  if (code > 127) code = kNoGlyph;
  graf_real c = *ct, s = *st;
  if (code >= 'a' && code <= 'z') {
    c *= 0.8f;
    s *= 0.8f;
  }
  graf_real curx = *x, cury = *y;  // the glyph origin
  bool pen_up = false;
  for (int i = graf_stroke_index[code] - 1; i < 494; i++) {
    const unsigned char u = graf_stroke_pairs[i][0], v = graf_stroke_pairs[i][1];
    if (u == kPenUp) {
      if (v == kPenUp) break;
      pen_up = true;
      continue;
    }
    const graf_real nx = *x + c * u - s * v;
    const graf_real ny = *y + s * u + c * v;
    if (!pen_up) zzline_(&curx, &cury, &nx, &ny);
    pen_up = false;
    curx = nx;
    cury = ny;
  }
  return 0;
}
