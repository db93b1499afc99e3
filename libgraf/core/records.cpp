// Storage of the plot records and the frame set-up.
#include <cmath>

#include "plotcore.h"

// A page 1.3 wide and 1 high, user = physical; no output device yet.
graf_plot_state zzzplt_ = {
    0.0f,   0.0f,    1.3f,   1.0f,     // page
    0.0f,   0.0f,    1.3f,   1.0f,     // clip window
    0.0f,   0.0f,    1.3f,   1.0f,     // frame
    0.0f,   0.0f,    1.3f,   1.0f,     // user range
    0,      0,                         // linear axes
    1.0f,   0.0f,    1.0f,   0.0f,     // user-to-physical map
    0.013f, 0.0065f, 0.013f, 0.0065f,  // tick lengths
    5,      2,       5,      2,        // divisions
    8,      8,                         // label sizes
    0.0f,   0.0f,                      // pen
};
// Device code 0 until memplt_ chooses the in-memory plot (code 7); zzphph_ appends segments to a
// plot only when dvcode is 7.
graf_device zzpltr_ = {1.3f, 1.0f, 1.0f, 1.0f, 0, 0};
// No dash lengths in use, so lines are solid until setdsh_ sets a pattern.
graf_dash zzdash_ = {0, {0, 0, 0, 0, 0, 0, 0, 0}, 0.0f};

namespace {

// The axis value on which the map is linear.
double map_value(graf_real v, bool islog) {
  // The sign is dropped and 1e-37 added so a zero value gives -37 rather than an infinite log;
  // -100 and 100 both map to 2.
  return islog ? std::log10(std::fabs((double)v) + 1.0e-37) : (double)v;
}

// Solves physical = value*scale + offset through the two edge points; e.g. ph 0.2..1.2 over user
// 0..100 gives scale 0.01, offset 0.2, so 50 lands at 0.7.
bool axis_map(graf_real ph1, graf_real ph2, graf_real u1, graf_real u2, bool islog,
              graf_real *scale, graf_real *offset) {
  const double a = map_value(u1, islog), b = map_value(u2, islog);
  // Written as !(a != b) so a NaN end is rejected as well as equal ends; on a log axis 10 and -10
  // both give 1 and fail here.
  if (!(a != b) || !std::isfinite(a) || !std::isfinite(b)) return false;
  *scale = (graf_real)((ph2 - ph1) / (b - a));
  *offset = (graf_real)(ph1 - a * *scale);
  return true;
}

}  // namespace

extern "C" int setfrm_(const graf_real *xlo, const graf_real *xhi, const graf_real *ylo,
                       const graf_real *yhi) {
  graf_plot_state &s = zzzplt_;
  // Page, clip window, frame and user range all become one rectangle, and the identity map below
  // keeps user equal to physical.
  s.pgxlo = s.clxlo = s.frxlo = s.usxmin = *xlo;
  s.pgxhi = s.clxhi = s.frxhi = s.usxmax = *xhi;
  s.pgylo = s.clylo = s.frylo = s.usymin = *ylo;
  s.pgyhi = s.clyhi = s.fryhi = s.usymax = *yhi;
  s.ixlog = s.iylog = 0;
  s.xscal = s.yscal = 1.0f;
  s.xoffs = s.yoffs = 0.0f;
  return 0;
}

extern "C" int setmap_(const graf_real *xph1, const graf_real *xph2, const graf_real *yph1,
                       const graf_real *yph2, const graf_real *xu1, const graf_real *xu2,
                       const graf_real *yu1, const graf_real *yu2, const graf_int *ltype) {
  // All checks come before any store, so a -1 result leaves the state untouched.
  if (*ltype < 1 || *ltype > 4) return -1;
  const bool ylog = *ltype == 2 || *ltype == 4, xlog = *ltype == 3 || *ltype == 4;
  graf_real xs, xo, ys, yo;
  if (!axis_map(*xph1, *xph2, *xu1, *xu2, xlog, &xs, &xo) ||
      !axis_map(*yph1, *yph2, *yu1, *yu2, ylog, &ys, &yo))
    return -1;
  graf_plot_state &s = zzzplt_;
  s.frxlo = *xph1;
  s.frxhi = *xph2;
  s.frylo = *yph1;
  s.fryhi = *yph2;
  s.usxmin = *xu1;
  s.usxmax = *xu2;
  s.usymin = *yu1;
  s.usymax = *yu2;
  // Negative marks a logarithmic axis, as the state record defines.
  s.ixlog = xlog ? -1 : 0;
  s.iylog = ylog ? -1 : 0;
  s.xscal = xs;
  s.xoffs = xo;
  s.yscal = ys;
  s.yoffs = yo;
  return 0;
}

extern "C" int setclp_(const graf_real *xlo, const graf_real *xhi, const graf_real *ylo,
                       const graf_real *yhi) {
  zzzplt_.clxlo = *xlo;
  zzzplt_.clxhi = *xhi;
  zzzplt_.clylo = *ylo;
  zzzplt_.clyhi = *yhi;
  return 0;
}

extern "C" double r_lg10(const graf_real *x) { return std::log10((double)*x); }

extern "C" double pow_ri(const graf_real *b, const graf_int *n) {
  // Repeated squaring, as the integer power of a real.
  double base = *b, result = 1.0;
  graf_int e = *n;
  const bool invert = e < 0;
  // Negating in unsigned arithmetic keeps the most negative graf_int from overflowing; e.g. n = -3
  // gives u = 3, b cubed, then its reciprocal; n = 0 gives 1.
  unsigned long long u = invert ? 0ULL - (unsigned long long)e : (unsigned long long)e;
  while (u) {
    if (u & 1ULL) result *= base;
    base *= base;
    u >>= 1;
  }
  return invert ? 1.0 / result : result;
}

extern "C" const graf_plot_state *graf_state(void) { return &zzzplt_; }

extern "C" const graf_device *graf_device_state(void) { return &zzpltr_; }

extern "C" const graf_dash *graf_dash_state(void) { return &zzdash_; }
