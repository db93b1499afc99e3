// fit.h -- time rows, bounds and the parameter box of a fit.
#ifndef KOVA_KRVEX_FIT_H
#define KOVA_KRVEX_FIT_H

#include <string>
#include <vector>

#include "fitmodel.h"

namespace krvex {

// Time points: row i is {i, t_i, r_i} (column 1 time, column 2 regressor).
struct TimeRows {
  std::vector<float> storage;  // 3 floats per row
  std::vector<float *> rows;
  void build(const std::vector<float> &times, const std::vector<float> &regressor);
  int count() const { return static_cast<int>(rows.size()); }
};

struct Bounds {
  std::vector<double> lower, upper;
};

// Parameters a search may move: those whose bounds differ.
size_t free_count(const Bounds &b);

// The combined parameter box of several models, one after another, and
// the parameters a search moves within it.  A search point u has one
// entry in [0, 1] per free parameter.
struct ParamBox {
  std::vector<double> lo, hi;   // combined bounds
  std::vector<int> free_index;  // free parameters, as indices into lo/hi

  // Appends a model's bounds.
  void append(const Bounds &b);
  // full = the lower bounds, with each free parameter at u scaled into its
  // range.  full must hold lo.size() entries.
  void unpack(const double *u, std::vector<double> &full) const;
};

}  // namespace krvex

#endif
