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

// Whole decades between u1 and u2 (log axes).
graf_int decades(graf_real u1, graf_real u2) {
  const double a = std::log10(std::fabs((double)u1) + 1e-37);
  const double b = std::log10(std::fabs((double)u2) + 1e-37);
  return (graf_int)std::lround(std::fabs(b - a));
}

// The user values of an axis's major ticks, from u1 to u2: nmaj equal
// steps, or whole decades on a log axis.  Returns their count (at most max).
int tick_values(graf_real u1, graf_real u2, bool islog, graf_int nmaj, double *out, int max) {
  if (islog) {
    const double a = std::log10(std::fabs((double)u1) + 1e-37);
    const double b = std::log10(std::fabs((double)u2) + 1e-37);
    const int ndec = (int)decades(u1, u2);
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

// One axis from user u1 to u2 at user `fixed` across: horizontal (x
// values along) or vertical (y values along), with that axis's tick
// lengths, divisions and label size from the state.
void draw_axis(bool vertical, graf_real u1, graf_real u2, graf_real fixed, graf_int side,
               graf_int labels) {
  const graf_plot_state &s = zzzplt_;
  graf_real ax = vertical ? fixed : u1, ay = vertical ? u1 : fixed;
  graf_real bx = vertical ? fixed : u2, by = vertical ? u2 : fixed;
  zzphys_(&ax, &ay);
  zzphys_(&bx, &by);
  const graf_real along1 = vertical ? ay : ax, along2 = vertical ? by : bx;
  const graf_real across = vertical ? ax : ay;
  const graf_real maj = (vertical ? s.tkmajy : s.tkmajx) * (graf_real)side;
  const graf_real mnr = (vertical ? s.tkminy : s.tkminx) * (graf_real)side;
  const bool islog = (vertical ? s.iylog : s.ixlog) < 0;
  const graf_int nmaj = vertical ? s.nmajy : s.nmajx, nmin = vertical ? s.nminy : s.nminx;
  if (islog) {
    const graf_int ndec = decades(u1, u2);
    if (vertical)
      zzlogy_(&across, &along1, &along2, &ndec, &maj, &mnr);
    else
      zzlogx_(&along1, &along2, &across, &ndec, &maj, &mnr);
  } else if (vertical) {
    zzliny_(&across, &along1, &along2, &nmaj, &maj, &nmin, &mnr);
  } else {
    zzlinx_(&along1, &along2, &across, &nmaj, &maj, &nmin, &mnr);
  }
  if (labels == 1)
    write_labels(vertical, u1, u2, fixed, side, islog, nmaj, vertical ? s.lbsizy : s.lbsizx);
}

}  // namespace

/* zzaxxx_: x1, x2, y in (user); side in (+1 ticks upwards, -1 downwards);
 * labels in (1: numeric labels on the side away from the ticks).  One
 * horizontal axis with the state's x tick lengths and divisions; on a log
 * x axis the ends are taken as whole decades.  Returns 0. */
extern "C" int zzaxxx_(const graf_real *x1, const graf_real *x2, const graf_real *y,
                       const graf_int *side, const graf_int *labels) {
  draw_axis(false, *x1, *x2, *y, *side, *labels);
  return 0;
}

/* zzaxyy_: x, y1, y2 in (user); side in (+1 ticks to the right, -1 to the
 * left); labels in.  One vertical axis, as zzaxxx_.  Returns 0. */
extern "C" int zzaxyy_(const graf_real *x, const graf_real *y1, const graf_real *y2,
                       const graf_int *side, const graf_int *labels) {
  draw_axis(true, *y1, *y2, *x, *side, *labels);
  return 0;
}

/* perim_: nmajx, nminx, nmajy, nminy in.  Stores the division counts and
 * draws the frame without labels.  Returns 0. */
extern "C" int perim_(const graf_int *nmajx, const graf_int *nminx, const graf_int *nmajy,
                      const graf_int *nminy) {
  const graf_int none = 0;
  return perimm_(nmajx, nminx, nmajy, nminy, &none);
}
