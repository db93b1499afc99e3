// Time rows, bounds and the parameter box shared by the searches.
#include "fit.h"

#include <algorithm>

namespace krvex {

void TimeRows::build(const std::vector<float> &times, const std::vector<float> &regressor) {
  const size_t n = times.size();
  // The row pointers are set only after the storage has reached its final size, since assign may
  // reallocate it. Rebuilding invalidates any pointers taken before.
  storage.assign(3 * n, 0.0f);
  rows.resize(n);
  for (size_t i = 0; i < n; ++i) {
    storage[3 * i] = static_cast<float>(i);
    storage[3 * i + 1] = times[i];
    // A regressor shorter than the times gives 0 for the remaining rows.
    storage[3 * i + 2] = i < regressor.size() ? regressor[i] : 0.0f;
  }
  for (size_t i = 0; i < n; ++i) rows[i] = &storage[3 * i];
}

size_t free_count(const Bounds &b) {
  size_t n = 0;
  for (size_t k = 0; k < b.lower.size(); ++k) n += b.upper[k] > b.lower[k];
  return n;
}

void ParamBox::append(const Bounds &b) {
  const size_t first = lo.size();
  for (size_t k = 0; k < b.lower.size(); ++k)
    if (b.upper[k] > b.lower[k]) free_index.push_back(static_cast<int>(first + k));
  lo.insert(lo.end(), b.lower.begin(), b.lower.end());
  hi.insert(hi.end(), b.upper.begin(), b.upper.end());
}

void ParamBox::unpack(const double *u, std::vector<double> &full) const {
  std::copy(lo.begin(), lo.end(), full.begin());
  for (size_t j = 0; j < free_index.size(); ++j) {
    const int k = free_index[j];
    // With u[j] = 0 the parameter sits at its lower bound, and with 1 at its upper bound.
    full[k] = lo[k] + u[j] * (hi[k] - lo[k]);
  }
}

}  // namespace krvex
