// inference.h -- what a fit says beyond its parameters: F with its degrees
// of freedom and p-value, R², the information criteria, the standard error
// of each parameter from the Jacobian at the optimum, and the fitted curve.
// Text and dataset mode both take them from here.
#ifndef KOVA_KRVEX_INFERENCE_H
#define KOVA_KRVEX_INFERENCE_H

#include <string>
#include <vector>

#include "search.h"

namespace krvex {

// A parameter within this share of its range of a bound is at that bound
// (the search approaches a bound without reaching it exactly).
const double kAtBoundShare = 1e-4;

// -1 when v is at the lower bound lo, +1 at the upper bound hi, 0 inside
// or when the parameter is fixed (lo == hi).
int bound_side(double v, double lo, double hi);

// The regularized incomplete beta function I_x(a, b), a, b > 0, given x
// and 1 - x (both, so that neither loses digits to a cancellation).
double beta_regularized(double a, double b, double x, double one_minus_x);

// P(F' >= f) for F' following the F distribution with (df1, df2) degrees
// of freedom; NaN unless df1, df2 > 0.
double f_upper_tail(double f, double df1, double df2);

// The numbers that describe one series' fit, all in double precision.
struct FitStats {
  double rss = 0.0, r2 = 0.0;
  double f = 0.0, p = 1.0;  // F of the full model against the noise alone, P(F' >= F)
  double aic = 0.0, bic = 0.0;
};

// The degrees of freedom and sizes shared by every series of a run.
struct FitShape {
  int points = 0;       // n
  int free_params = 0;  // p_free, free parameters of signal + noise
  int signal_free = 0;  // free parameters of the signal
  int df1() const { return signal_free; }
  int df2() const { return points - free_params; }
};

// F = ((rss0 - rss) / df1) / (rss / df2), never below 0 (a baseline fit
// that is better than the full one gives 0); 0 without degrees of
// freedom; the largest float for a perfect fit the baseline misses.  p is
// f_upper_tail (NaN without degrees of freedom).  R² = 1 - rss / tss.
// AIC = n ln(rss / n) + 2 p_free, BIC = n ln(rss / n) + p_free ln n
// (Gaussian likelihood with its variance profiled out, constants dropped;
// the lowest float for rss = 0).
FitStats fit_stats(const FitShape &shape, double rss, double rss0, double tss);

// The label of the p-value's map, naming F's degrees of freedom:
// "p(F) df=2,36".
std::string p_value_label(const FitShape &shape);

// Evaluates the sum of the terms and the standard errors of their
// parameters on fixed time rows.
class FitCurve {
 public:
  FitCurve(const std::vector<Term> &terms, TimeRows &rows);
  FitCurve(const FitCurve &) = delete;
  FitCurve &operator=(const FitCurve &) = delete;

  int param_count() const { return static_cast<int>(lo_.size()); }

  // The fitted sum at params[0 .. param_count()) into out[0 .. points).
  void values(const double *params, double *out);

  // se[k] for each parameter: the square root of the k-th diagonal entry
  // of s2 (J'J)^-1, J the Jacobian of the fitted sum (central differences)
  // over the free parameters not at a bound, s2 = rss / (n - p_free)
  // (J by central differences with a Richardson step, see derivative()).
  // lo and hi are the bounds the series was fitted within (a data-scaled
  // parameter's are the series' own, see BoxSearch::lower()).  A parameter
  // at a bound gets NaN (it is held there, not estimated), a fixed one 0;
  // all free ones get NaN when J'J is singular or n <= p_free.  `peaks`,
  // when given, holds each term's largest |value| at params (as
  // BoxSearch::term_peaks gives it), which is then not evaluated again.
  void standard_errors(const double *params, const std::vector<double> &lo,
                       const std::vector<double> &hi, double rss, double *se,
                       const double *peaks = nullptr);

 private:
  // The values of term t alone at the parameters (all terms') into out.
  void term_values(size_t t, const double *params, double *out);
  // d = the central difference of parameter k's term at step h (the step
  // as the parameter rounds to single precision); returns the largest
  // half change of the term's values.
  double central_difference(std::vector<double> &p, int k, double h, double *d);
  // d = the derivative of the fitted sum in parameter k at p, whose term's
  // largest |value| there is `scale`; `range` is the width of k's bounds.
  void derivative(std::vector<double> &p, int k, double range, double scale, double *d);

  std::vector<Term> terms_;
  TimeRows *rows_;
  int n_ = 0;
  std::vector<double> lo_, hi_;  // the terms' own bounds
  std::vector<size_t> first_;    // each term's first parameter
  std::vector<int> term_of_;     // each parameter's term
  std::vector<bool> linear_;     // each parameter enters its term linearly (set at first use)
  std::vector<float> fp_, out_;
  std::vector<double> plus_, minus_, half_, jac_;
};

}  // namespace krvex

#endif
