// Labelled axes along the frame's edges, and the plain frame.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "plotcore.h"

namespace {

// Numbers of a label: four significant digits; a value within a millionth
// of the step from zero is written 0.
void label_text(double v, double step, char *buf, size_t size) {
  if (std::fabs(v) < 1e-6 * std::fabs(step)) v = 0.0;
  snprintf(buf, size, "%.4g", v);
}

// The user values of an axis's major ticks, from u1 to u2: nmaj equal
// steps, or whole decades on a log axis.  Returns their count (at most max).
int tick_values(graf_real u1, graf_real u2, bool islog, graf_int nmaj, double *out, int max) {
  if (islog) {
    const double a = std::log10(std::fabs((double)u1) + 1e-37);
    const double b = std::log10(std::fabs((double)u2) + 1e-37);
    const int ndec = (int)std::lround(std::fabs(b - a));
    const double dir = b >= a ? 1.0 : -1.0;
    int n = 0;
    for (int i = 0; i <= ndec && n < max; i++) out[n++] = std::pow(10.0, a + dir * i);
    return n;
  }
  if (nmaj <= 0) {
    out[0] = u1;
    return 1;
  }
  int n = 0;
  for (graf_int i = 0; i <= nmaj && n < max; i++)
    out[n++] = (double)u1 + ((double)u2 - (double)u1) * (double)i / (double)nmaj;
  return n;
}

graf_int decades(graf_real u1, graf_real u2) {
  const double a = std::log10(std::fabs((double)u1) + 1e-37);
  const double b = std::log10(std::fabs((double)u2) + 1e-37);
  return (graf_int)std::lround(std::fabs(b - a));
}

const int kMaxLabels = 101;

// Writes the labels of one axis, `gap` physical units from the line on the
// side away from the ticks.
void write_labels(bool vertical, graf_real u1, graf_real u2, graf_real fixed_user, graf_int side,
                  bool islog, graf_int nmaj, graf_int size) {
  double values[kMaxLabels];
  const int n = tick_values(u1, u2, islog, nmaj, values, kMaxLabels);
  const double step = n > 1 ? values[1] - values[0] : 1.0;
  const graf_real w = (graf_real)size / 1000.0f * (zzzplt_.pgxhi - zzzplt_.pgxlo);
  const graf_real gap = (vertical ? 0.8f : 1.3f) * w;
  const graf_int angle = 0, justify = vertical ? (side > 0 ? 1 : -1) : 0;
  char buf[32];
  for (int i = 0; i < n; i++) {
    graf_real px = vertical ? fixed_user : (graf_real)values[i];
    graf_real py = vertical ? (graf_real)values[i] : fixed_user;
    zzphys_(&px, &py);
    if (vertical)
      px -= (graf_real)side * gap;
    else
      py -= (graf_real)side * gap;
    label_text(values[i], step, buf, sizeof buf);
    const graf_int nchar = -(graf_int)strlen(buf);
    pwrit_(&px, &py, buf, &nchar, &size, &angle, &justify, (graf_int)strlen(buf));
  }
}

}  // namespace

/* zzaxxx_: x1, x2, y in (user); side in (+1 ticks upwards, -1 downwards);
 * labels in (1: numeric labels on the side away from the ticks).  One
 * horizontal axis with the state's x tick lengths and divisions; on a log
 * x axis the ends are taken as whole decades.  Returns 0. */
extern "C" int zzaxxx_(const graf_real *x1, const graf_real *x2, const graf_real *y,
                       const graf_int *side, const graf_int *labels) {
  const graf_plot_state &s = zzzplt_;
  graf_real px1 = *x1, py = *y, px2 = *x2, py2 = *y;
  zzphys_(&px1, &py);
  zzphys_(&px2, &py2);
  const graf_real maj = s.tkmajx * (graf_real)*side, mnr = s.tkminx * (graf_real)*side;
  const bool islog = s.ixlog < 0;
  const graf_int nmaj = s.nmajx, nmin = s.nminx;
  if (islog) {
    const graf_int ndec = decades(*x1, *x2);
    zzlogx_(&px1, &px2, &py, &ndec, &maj, &mnr);
  } else {
    zzlinx_(&px1, &px2, &py, &nmaj, &maj, &nmin, &mnr);
  }
  if (*labels == 1) write_labels(false, *x1, *x2, *y, *side, islog, nmaj, s.lbsizx);
  return 0;
}

/* zzaxyy_: x, y1, y2 in (user); side in (+1 ticks to the right, -1 to the
 * left); labels in.  One vertical axis, as zzaxxx_.  Returns 0. */
extern "C" int zzaxyy_(const graf_real *x, const graf_real *y1, const graf_real *y2,
                       const graf_int *side, const graf_int *labels) {
  const graf_plot_state &s = zzzplt_;
  graf_real px = *x, py1 = *y1, px2 = *x, py2 = *y2;
  zzphys_(&px, &py1);
  zzphys_(&px2, &py2);
  const graf_real maj = s.tkmajy * (graf_real)*side, mnr = s.tkminy * (graf_real)*side;
  const bool islog = s.iylog < 0;
  const graf_int nmaj = s.nmajy, nmin = s.nminy;
  if (islog) {
    const graf_int ndec = decades(*y1, *y2);
    zzlogy_(&px, &py1, &py2, &ndec, &maj, &mnr);
  } else {
    zzliny_(&px, &py1, &py2, &nmaj, &maj, &nmin, &mnr);
  }
  if (*labels == 1) write_labels(true, *y1, *y2, *x, *side, islog, nmaj, s.lbsizy);
  return 0;
}

/* perim_: nmajx, nminx, nmajy, nminy in.  Stores the division counts and
 * draws the frame without labels.  Returns 0. */
extern "C" int perim_(const graf_int *nmajx, const graf_int *nminx, const graf_int *nmajy,
                      const graf_int *nminy) {
  const graf_int none = 0;
  zzzplt_.nmajx = *nmajx;
  zzzplt_.nminx = *nminx;
  zzzplt_.nmajy = *nmajy;
  zzzplt_.nminy = *nminy;
  return zzperi_(&none);
}
