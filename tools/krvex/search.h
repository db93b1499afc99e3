// search.h -- the bounded least-squares search used on many short series:
// a cheap sampling of the parameter box, then a few local refinements
// from the best samples by MINPACK's Levenberg-Marquardt (lmder), the
// box kept by a sine change of variables.
#ifndef KOVA_KRVEX_SEARCH_H
#define KOVA_KRVEX_SEARCH_H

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
  int samples = 0;           // points sampled in the box; 0: 4 per free parameter + 8
  int refinements = 3;       // local searches from the best distinct samples, at most;
                             // they stop once two agree on the best minimum
  int max_evals = 0;         // per local search; 0: 100 per free parameter + 100
  unsigned long seed = 12345;
};

// Fits the sum of its terms to series on fixed time rows.  One object
// serves many series in turn; it keeps its scratch between them.  The
// result for a series depends only on the series, its index and the
// options, never on which series came before.
class BoxSearch {
 public:
  BoxSearch(const std::vector<Term> &terms, TimeRows &rows, const SearchOptions &options);
  BoxSearch(const BoxSearch &) = delete;
  BoxSearch &operator=(const BoxSearch &) = delete;

  int param_count() const { return static_cast<int>(box_.lo.size()); }
  int free_count() const { return static_cast<int>(box_.free_index.size()); }

  // Fit data[0 .. points) (the row count).  `index` picks the series'
  // own sample stream.  Writes every parameter, terms in order, to
  // params[0 .. param_count()) and returns the residual sum of squares
  // (the largest double when no finite fit was found).
  double fit(const float *data, uint64_t index, double *params);

  // Residual sum of squares at the parameters in unit-box coordinates.
  double rss_at(const double *u);
  // The local search's callback: residuals (iflag 1) or their Jacobian
  // (iflag 2) at the unconstrained point z.
  int lm_callback(const double *z, double *fvec, double *fjac, int iflag);

 private:
  void unpack(const double *u);
  // Term t at the parameters in full_ into dest.
  void evaluate_term(size_t t, float *dest);
  // Every term at u into term_out_ and their sum into sum_; false when the
  // sum is not finite.
  bool evaluate_sum(const double *u);
  double refine(double *u, double start_rss);

  std::vector<Term> terms_;
  TimeRows *rows_;
  SearchOptions options_;
  std::vector<size_t> term_of_free_;  // the term each free parameter belongs to
  std::vector<size_t> first_param_;   // each term's first parameter in full_
  ParamBox box_;                    // combined bounds, free parameters
  std::vector<double> full_;        // combined parameters (scratch)
  std::vector<float> fparams_, out_, sum_;
  const float *data_ = nullptr;
  std::vector<double> samples_, sample_rss_, u_, best_u_;
  std::vector<std::vector<float>> term_out_;  // each term at the last evaluation
  bool have_base_ = false;  // base_terms_ hold the terms at last_z_
  std::vector<std::vector<float>> base_terms_;
  std::vector<double> z_, last_z_, zu_, fvec_, fjac_, diag_, qtf_, wa1_, wa2_, wa3_, wa4_;
  std::vector<int> ipvt_;
  std::vector<int> order_;
};

}  // namespace krvex

#endif
