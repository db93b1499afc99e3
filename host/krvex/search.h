// search.h -- the bounded least-squares search used on many short series:
// a cheap sampling of the parameter box, then a few local refinements
// (NLopt's BOBYQA) from the best samples.
#ifndef KOVA_KRVEX_SEARCH_H
#define KOVA_KRVEX_SEARCH_H

#include <nlopt.h>

#include <cstdint>
#include <vector>

#include "fit.h"

namespace krvex {

// One term of the fitted sum: a model with the bounds of its parameters.
struct Term {
  const MODEL_record *model;
  Bounds bounds;
};

struct SearchOptions {
  int samples = 0;           // points sampled in the box; 0: 16 per free parameter + 32
  int refinements = 3;       // local searches from the best distinct samples
  int max_evals = 0;         // per local search; 0: 150 per free parameter + 100
  unsigned long seed = 12345;
};

// Fits the sum of its terms to series on fixed time rows.  One object
// serves many series in turn; it keeps its scratch between them.  The
// result for a series depends only on the series, its index and the
// options, never on which series came before.
class BoxSearch {
 public:
  BoxSearch(const std::vector<Term> &terms, TimeRows &rows, const SearchOptions &options);
  ~BoxSearch();
  BoxSearch(const BoxSearch &) = delete;
  BoxSearch &operator=(const BoxSearch &) = delete;

  // False (with `why`) when the optimiser could not be set up.
  bool ready(std::string &why) const;
  int param_count() const { return static_cast<int>(lo_.size()); }
  int free_count() const { return static_cast<int>(free_index_.size()); }

  // Fit data[0 .. points) (the row count).  `index` picks the series'
  // own sample stream.  Writes every parameter, terms in order, to
  // params[0 .. param_count()) and returns the residual sum of squares
  // (the largest double when no finite fit was found).
  double fit(const float *data, uint64_t index, double *params);

  // Residual sum of squares at the parameters in unit-box coordinates.
  double rss_at(const double *u);

 private:
  void unpack(const double *u);
  double refine(double *u, double start_rss);

  std::vector<Term> terms_;
  TimeRows *rows_;
  SearchOptions options_;
  std::vector<int> free_index_;     // into the combined parameter vector
  std::vector<double> lo_, hi_;     // combined bounds
  std::vector<double> full_;        // combined parameters (scratch)
  std::vector<float> fparams_, out_, sum_;
  const float *data_ = nullptr;
  nlopt_opt opt_ = nullptr;
  std::vector<double> samples_, sample_rss_, u_, best_u_;
  std::vector<int> order_;
};

}  // namespace krvex

#endif
