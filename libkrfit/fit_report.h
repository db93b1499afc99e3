// fit_report.h -- what both fitting modes share around the search: the
// baseline's bounds at the data's scale, and the report of fits that
// ended at a bound or explain less than the mean.
#ifndef KOVA_KRVEX_FIT_REPORT_H
#define KOVA_KRVEX_FIT_REPORT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "search.h"

namespace krvex {

// How far the baseline's linear coefficients may reach: this many times
// the data's largest magnitude (over the coefficient's own column).
const double kBaselineReach = 10.0;

// Widens the bounds of the noise model's linear parameters that the user
// did not set (`given`, per parameter) to the scale of the data, whose
// largest |value| is `data_max`; see widen_linear_bounds.
void scale_noise_bounds(Term &noise, TimeRows &rows, const std::vector<bool> &given,
                        double data_max);

// Largest |value| of the finite entries of v[0 .. n).
double largest_magnitude(const float *v, size_t n);

// Counts, over the fitted series, of parameters at either bound and of
// R² below 0.
class FitTally {
 public:
  // The fitted parameters, noise then signal, in the order of the terms.
  FitTally(const Term &noise, const Term &signal);
  void add(const double *params, double r2);
  void add(const FitTally &other);
  int64_t fitted() const { return fitted_; }
  // Writes the counts (when `summary`) and a warning for each parameter
  // at a bound in more than 1 % of the series, and for R² < 0 there.
  // `what` names the series ("voxel").
  void report(std::FILE *to, const char *what, bool summary) const;

 private:
  struct Param {
    std::string name, option;  // "signal:b", "-sbound 1"
    double lo, hi;
    int64_t at_lo = 0, at_hi = 0;
  };
  std::vector<Param> params_;
  std::vector<int> index_;  // each counted parameter's place in the vector
  int64_t fitted_ = 0, negative_r2_ = 0;
};

}  // namespace krvex

#endif
