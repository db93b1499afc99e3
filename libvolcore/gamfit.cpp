// Gamma-variate curve t^p * exp(-t/q) with a wanted peak time and full
// width at half maximum.
#include <cmath>

#include "libvolcore.h"
#include "minimize_1d.h"

namespace {

double want_peak = 0.0;  // targets of the current fit, read by the cost
double want_width = 0.0;

constexpr int kNewtonSteps = 6;
constexpr double kNewtonTol = 1e-6;

// Half-maximum condition g(x) = p ln(x/m) + p - x/q + ln 2 and its slope.
struct HalfMax {
  double p, q, m;
  double g(double x) const { return p * std::log(x / m) + p - x / q + M_LN2; }
  double slope(double x) const { return p / x - 1.0 / q; }
};

double upper_half_point(const HalfMax &h, double x) {
  for (int it = 0; it < kNewtonSteps; ++it) {
    double step = h.g(x) / h.slope(x);
    x -= step;
    if (std::fabs(step) < kNewtonTol * x) break;
  }
  return x;
}

// As above, but a step that would leave x > 0 is replaced by halving x.
double lower_half_point(const HalfMax &h, double x) {
  for (int it = 0; it < kNewtonSteps; ++it) {
    double next = x - h.g(x) / h.slope(x);
    if (!(next > 0.0)) next = 0.5 * x;
    double step = std::fabs(next - x);
    x = next;
    if (step < kNewtonTol * x) break;
  }
  return x;
}

}  // namespace

/* gam_find_cost: |width(p) - W| for the stored peak P and width W, with
 * q = P/p and the half-maximum points found by a few Newton steps; W when
 * p <= 0 or q <= 0.  npar is not used. */
extern "C" double gam_find_cost(int npar, double *pp) {
  (void)npar;
  const double p = *pp;
  if (p <= 0.0) return want_width;
  const double q = want_peak / p;
  if (q <= 0.0) return want_width;
  const double w0 = 2.3 * std::sqrt(p) * q;
  const double m = p * q;
  const HalfMax h{p, q, m};
  double upper = upper_half_point(h, m + 0.3 * w0);
  double start = m - 0.5 * w0;
  if (!(start > 0.0)) start = 0.5 * m;
  double lower = lower_half_point(h, start);
  return std::fabs(upper - lower - want_width);
}

/* gam_find_pq: (p, q) of the curve that peaks at `peak` with FWHM `fwhm`;
 * (-1, -1), module state untouched, when either is <= 0. */
extern "C" gam_params gam_find_pq(double peak, double fwhm) {
  gam_params r = {-1.0, -1.0};
  if (peak <= 0.0 || fwhm <= 0.0) return r;
  want_peak = peak;
  want_width = fwhm;
  const double ratio = 2.3 * peak / fwhm;
  const double p1 = minimize_in_1D(0.5 * ratio * ratio, 1.5 * ratio * ratio, gam_find_cost);
  r.p = minimize_in_1D(0.8 * p1, 1.2 * p1, gam_find_cost);
  r.q = peak / r.p;
  return r;
}
