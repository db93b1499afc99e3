// PostScript primitives: one page, lines, filled rectangles, circles.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "plotcore.h"

namespace {

const double kMargin = 36.0;       // points from the page's lower left corner
const double kAcross = 504.0;      // points across the declared space
const int kMaxPathSegments = 500;  // stroke long polylines in pieces

struct Output {
  FILE *fp = nullptr;
  bool owned = false;   // false for standard output
  bool failed = false;  // a write went wrong
  int error = 0;        // errno of the first failure
  int status = -1;      // of the last closed output
  // Space to points: point = kMargin + (v - origin) * scale.
  double scale = 1.0, x0 = 0.0, y0 = 0.0;
  // Open path: its current point and segment count.
  bool path = false;
  int curx = 0, cury = 0, segments = 0;
  // Extent of everything drawn, in space units, and the widest line.
  bool drawn = false;
  double xmin = 0, ymin = 0, xmax = 0, ymax = 0, widest = 1.0;
} out;

void note_failure() {
  if (!out.failed) out.error = errno;
  out.failed = true;
}

void put(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void put(const char *fmt, ...) {
  if (!out.fp) return;
  va_list ap;
  va_start(ap, fmt);
  if (vfprintf(out.fp, fmt, ap) < 0) note_failure();
  va_end(ap);
}

// Segments along one line of the grid (one x, or one y) that follow one
// another are held back while they come: their strokes (round caps and
// joins) cover exactly what one stroke from the lowest to the highest of
// their ends covers, so the run is written as at most three segments
// (entry, the two ends, the last point) without changing the picture at
// any resolution.  Dense series put hundreds of points on one grid line.
struct Run {
  bool open = false;
  bool vertical = false;                 // x fixed (else y fixed)
  int fixed = 0;                         // the fixed coordinate
  int in = 0, lo = 0, hi = 0, last = 0;  // along the run
} run;

void emit_segment(int x1, int y1, int x2, int y2);

void emit_along(bool vertical, int fixed, int a, int b) {
  if (vertical)
    emit_segment(fixed, a, fixed, b);
  else
    emit_segment(a, fixed, b, fixed);
}

void flush_run() {
  if (!run.open) return;
  run.open = false;
  const Run r = run;
  // Nearer end first, then the other, then where the run ended.
  const bool low_first = std::labs((long)r.in - r.lo) <= std::labs((long)r.in - r.hi);
  const int stops[] = {r.in, low_first ? r.lo : r.hi, low_first ? r.hi : r.lo, r.last};
  int from = stops[0];
  bool drawn = false;
  for (int k = 1; k < 4; k++) {
    if (stops[k] == from) continue;
    emit_along(r.vertical, r.fixed, from, stops[k]);
    from = stops[k];
    drawn = true;
  }
  if (!drawn) emit_along(r.vertical, r.fixed, from, from);  // a run that never moved: a dot
}

// Starts or extends a run with the segment; false when it lies on no grid
// line.
bool take_into_run(int x1, int y1, int x2, int y2) {
  const bool vertical = x1 == x2, horizontal = y1 == y2;
  if (!vertical && !horizontal) return false;
  if (run.open) {
    const bool along = run.vertical ? (vertical && x1 == run.fixed && y1 == run.last)
                                    : (horizontal && y1 == run.fixed && x1 == run.last);
    if (along) {
      const int to = run.vertical ? y2 : x2;
      run.lo = std::min(run.lo, to);
      run.hi = std::max(run.hi, to);
      run.last = to;
      return true;
    }
    flush_run();
  }
  // A single point counts as vertical; a later horizontal segment from it
  // starts a run of its own.
  const int a = vertical ? y1 : x1, b = vertical ? y2 : x2;
  run = Run{true, vertical, vertical ? x1 : y1, a, std::min(a, b), std::max(a, b), b};
  return true;
}

void end_path() {
  flush_run();
  if (out.path) put("S\n");
  out.path = false;
}

void extend(double x1, double y1, double x2, double y2) {
  const double lo_x = std::min(x1, x2), hi_x = std::max(x1, x2);
  const double lo_y = std::min(y1, y2), hi_y = std::max(y1, y2);
  if (!out.drawn) {
    out.xmin = lo_x, out.xmax = hi_x, out.ymin = lo_y, out.ymax = hi_y;
    out.drawn = true;
    return;
  }
  out.xmin = std::min(out.xmin, lo_x);
  out.xmax = std::max(out.xmax, hi_x);
  out.ymin = std::min(out.ymin, lo_y);
  out.ymax = std::max(out.ymax, hi_y);
}

void bounding_box() {
  if (!out.drawn) {
    put("%%%%BoundingBox: 0 0 0 0\n");
    return;
  }
  const double pad = out.widest / 2.0;
  const double llx = kMargin + (out.xmin - pad - out.x0) * out.scale;
  const double lly = kMargin + (out.ymin - pad - out.y0) * out.scale;
  const double urx = kMargin + (out.xmax + pad - out.x0) * out.scale;
  const double ury = kMargin + (out.ymax + pad - out.y0) * out.scale;
  put("%%%%BoundingBox: %ld %ld %ld %ld\n", (long)std::floor(llx), (long)std::floor(lly),
      (long)std::ceil(urx), (long)std::ceil(ury));
}

}  // namespace

extern "C" int ps_openpl(const char *name) {
  if (out.fp) ps_closepl();
  if (!name || !*name) return 0;
  const bool to_stdout = strcmp(name, "-") == 0;
  FILE *fp = to_stdout ? stdout : fopen(name, "w");
  if (!fp) {
    out.status = -1;
    out.error = errno;
    return 0;
  }
  out = Output{};
  run = Run{};
  out.fp = fp;
  out.owned = !to_stdout;
  put("%%!PS-Adobe-3.0\n%%%%Creator: kova plotting core\n%%%%Pages: 1\n"
      "%%%%BoundingBox: (atend)\n%%%%EndComments\n%%%%BeginProlog\n"
      "/M {moveto} bind def\n/L {lineto} bind def\n/R {rlineto} bind def\n"
      "/S {stroke} bind def\n"
      "/C {newpath 0 360 arc stroke} bind def\n%%%%EndProlog\n"
      "%%%%Page: 1 1\ngsave\n1 setlinecap 1 setlinejoin\nnewpath\n");
  return 1;
}

extern "C" void ps_space(int x0, int y0, int x1, int /*y1: the same scale serves y*/) {
  if (!out.fp) return;
  end_path();
  const double across = (double)x1 - (double)x0;
  out.scale = across > 0.0 ? kAcross / across : 1.0;
  out.x0 = x0;
  out.y0 = y0;
  put("%g %g translate %.9g %.9g scale %d %d translate\n", kMargin, kMargin, out.scale, out.scale,
      -x0, -y0);
}

extern "C" void ps_setrgb(float r, float g, float b) {
  if (!out.fp) return;
  end_path();
  put("%.4g %.4g %.4g setrgbcolor\n", r, g, b);
}

extern "C" void ps_setwidth(float w) {
  if (!out.fp) return;
  end_path();
  out.widest = std::max(out.widest, w > 0.0f ? (double)w : 0.0);
  put("%.6g setlinewidth\n", w);
}

extern "C" void ps_line(int x1, int y1, int x2, int y2) {
  if (!out.fp) return;
  extend(x1, y1, x2, y2);
  if (take_into_run(x1, y1, x2, y2)) return;
  flush_run();
  emit_segment(x1, y1, x2, y2);
}

namespace {

void emit_segment(int x1, int y1, int x2, int y2) {
  if (out.path && out.curx == x1 && out.cury == y1 && out.segments < kMaxPathSegments) {
    put("%ld %ld R\n", (long)x2 - x1, (long)y2 - y1);  // relative: shorter text
    out.segments++;
  } else {
    end_path();
    put("%d %d M %d %d L\n", x1, y1, x2, y2);
    out.path = true;
    out.segments = 1;
  }
  out.curx = x2;
  out.cury = y2;
}

}  // namespace

extern "C" void ps_rect(int x1, int y1, int x2, int y2) {
  if (!out.fp) return;
  end_path();
  const long x = std::min(x1, x2), y = std::min(y1, y2);
  put("%ld %ld %ld %ld rectfill\n", x, y, (long)std::max(x1, x2) - x, (long)std::max(y1, y2) - y);
  extend(x1, y1, x2, y2);
}

extern "C" void ps_circle(int x, int y, int r) {
  if (!out.fp) return;
  end_path();
  put("%d %d %d C\n", x, y, r);
  const double rr = std::fabs((double)r);
  extend(x - rr, y - rr, x + rr, y + rr);
}

extern "C" void ps_closepl(void) {
  if (!out.fp) return;
  end_path();
  put("grestore\nshowpage\n%%%%Trailer\n");
  bounding_box();
  put("%%%%EOF\n");
  if (fflush(out.fp) != 0 || ferror(out.fp)) note_failure();
  if (out.owned && fclose(out.fp) != 0) note_failure();
  out.fp = nullptr;
  out.status = out.failed ? -1 : 0;
}

extern "C" int ps_status(void) { return out.status; }

extern "C" int ps_error(void) { return out.status == 0 ? 0 : out.error; }
