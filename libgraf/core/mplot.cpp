// The in-memory plot: create, select, colour, width, free, and zzmpli_.
#include <climits>
#include <cstdlib>

#include "plotcore.h"

namespace {

mplot_record *current = nullptr;

float clamp01(float v) { return v > 1.0f ? 1.0f : (v >= 0.0f ? v : 0.0f); }

bool grow(memplot &p) {
  if (p.nline < p.nalloc) return true;
  if (p.nalloc > INT_MAX / 2) return false;
  const int want = p.nalloc ? 2 * p.nalloc : 256;
  void *more = realloc(p.lines, sizeof(graf_real) * 6 * (size_t)want);
  if (!more) return false;
  p.lines = (graf_real *)more;
  p.nalloc = want;
  return true;
}

}  // namespace

extern "C" memplot *mplot_create(float aspect) {
  mplot_record *r = (mplot_record *)calloc(1, sizeof *r);
  if (!r) return nullptr;
  r->plot.aspect = aspect > 0.0f ? aspect : 1.3f;
  current = r;
  return &r->plot;
}

extern "C" void mplot_select(memplot *plot) { current = (mplot_record *)plot; }

extern "C" memplot *mplot_current(void) { return current ? &current->plot : nullptr; }

extern "C" void mplot_colour(float r, float g, float b) {
  if (!current) return;
  const long bits = (long)(clamp01(r) * 255.0f + 0.5f) << 16 |
                    (long)(clamp01(g) * 255.0f + 0.5f) << 8 | (long)(clamp01(b) * 255.0f + 0.5f);
  current->colour = (graf_real)bits;
}

extern "C" void mplot_width(float w) {
  if (current) current->thick = w;
}

extern "C" int mplot_lost(const memplot *plot) {
  return plot ? ((const mplot_record *)plot)->nlost : 0;
}

extern "C" void mplot_free(memplot *plot) {
  if (!plot) return;
  if ((memplot *)current == plot) current = nullptr;
  free(plot->lines);
  free(plot);
}

/* zzmpli_: x1, y1, x2, y2 in (device).  Appends one line record with the
 * current colour and width to the current plot; without a current plot the
 * line is dropped, and a line that cannot be stored is counted as lost.
 * Returns 0. */
extern "C" int zzmpli_(const graf_real *x1, const graf_real *y1, const graf_real *x2,
                       const graf_real *y2) {
  if (!current) return 0;
  memplot &p = current->plot;
  if (!grow(p)) {
    current->nlost++;
    return 0;
  }
  graf_real *rec = p.lines + 6 * (size_t)p.nline;
  rec[0] = *x1;
  rec[1] = *y1;
  rec[2] = *x2;
  rec[3] = *y2;
  rec[4] = current->colour;
  rec[5] = current->thick;
  p.nline++;
  return 0;
}
