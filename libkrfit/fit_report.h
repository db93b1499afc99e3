// fit_report.h -- what both fitting modes share around the search: the
// linear coefficients' bounds at each series' scale, and the report of
// fits that ended at a bound or explain less than the mean.
#ifndef KOVA_KRVEX_FIT_REPORT_H
#define KOVA_KRVEX_FIT_REPORT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "search.h"

namespace krvex {

// Marks the parameters of `term` that no bound option set (`given`, per
// parameter) to be widened to each series' scale when they enter the
// fitted sum linearly: a baseline's coefficients and a signal's amplitude
// (see BoxSearch::fit).
void scale_to_data(Term &term, const std::vector<bool> &given);

// Counts, over the fitted series, of parameters at either bound and of
// R² below 0.
class FitTally {
 public:
  // The fitted parameters, noise then signal, in the order of the terms;
  // those marked in `own_scale` have bounds of each series' own and are
  // not counted.
  FitTally(const Term &noise, const Term &signal, const std::vector<bool> &own_scale);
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
