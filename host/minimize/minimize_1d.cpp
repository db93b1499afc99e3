// Bounded 1-D minimisation: a coarse scan, then NLopt's bounded
// Nelder-Mead inside the bracket around the best scan point.
#include "minimize_1d.h"

#include <nlopt.h>

#include <cmath>
#include <limits>
#include <utility>

namespace {

// Thirty-three points give 32 equal cells, so step is (top - bot) / 32; for example, bot 0 and top
// 32 scan 0, 1, ..., 32.
constexpr int kScanPoints = 33;

// Wraps the function pointer so it can pass through NLopt's void * data argument, since converting
// a function pointer to void * is only conditionally supported in C++.
struct CostCall {
  minimize_cost_fn *fn;
};

double nlopt_cost(unsigned n, const double *x, double *grad, void *data) {
  (void)n;
  (void)grad;
  double v = x[0];
  double c = static_cast<CostCall *>(data)->fn(1, &v);
  // A NaN cost reaches NLopt as the largest finite double, so any real cost compares lower.
  return std::isnan(c) ? std::numeric_limits<double>::max() : c;
}

double eval(minimize_cost_fn *fn, double x) {
  double c = fn(1, &x);
  // For the scan a NaN becomes infinity, which the strict < never chooses; if every cost is NaN,
  // best stays 0 and the start is bot.
  return std::isnan(c) ? std::numeric_limits<double>::infinity() : c;
}

}  // namespace

extern "C" double minimize_in_1D(double bot, double top, minimize_cost_fn *cfunc) {
  if (!std::isfinite(bot) || !std::isfinite(top)) return std::numeric_limits<double>::quiet_NaN();
  if (top < bot) std::swap(bot, top);
  if (cfunc == nullptr || top == bot) return bot;

  const double step = (top - bot) / (kScanPoints - 1);
  int best = 0;
  double best_cost = std::numeric_limits<double>::infinity();
  for (int i = 0; i < kScanPoints; ++i) {
    // The last point is set to top exactly rather than bot + 32 * step, which can round past top.
    double x = (i == kScanPoints - 1) ? top : bot + i * step;
    double c = eval(cfunc, x);
    if (c < best_cost) {
      best_cost = c;
      best = i;
    }
  }
  double x0 = (best == kScanPoints - 1) ? top : bot + best * step;
  // The bracket spans the grid cells on each side of the best point; for example, best 0 gives lo
  // = bot and hi = bot + step.
  double lo = best > 0 ? bot + (best - 1) * step : bot;
  double hi = best < kScanPoints - 1 ? bot + (best + 1) * step : top;
  if (hi > top) hi = top;

  nlopt_opt opt = nlopt_create(NLOPT_LN_NELDERMEAD, 1);
  if (opt == nullptr) return x0;
  CostCall call{cfunc};
  nlopt_set_min_objective(opt, nlopt_cost, &call);
  nlopt_set_lower_bounds1(opt, lo);
  nlopt_set_upper_bounds1(opt, hi);
  nlopt_set_xtol_rel(opt, 1e-10);
  nlopt_set_maxeval(opt, 500);
  double dx = 0.25 * (hi - lo);
  nlopt_set_initial_step(opt, &dx);
  double x = x0, fx = best_cost;
  nlopt_result rc = nlopt_optimize(opt, &x, &fx);
  nlopt_destroy(opt);
  // The refined point is kept only when NLopt reports success and its cost is no worse than the
  // scan's; the negated test also rejects a NaN fx.
  if (rc < 0 || !(fx <= best_cost)) return x0;
  return x;
}
