// search.h -- the fitting program's one bounded least-squares search, for
// a single series (text mode) and for every voxel of a dataset alike.
//
// Parameters that enter the fitted sum linearly (the baselines' trend
// coefficients, a signal's amplitude) are found when the search is set
// up, by evaluating the models.  For a given value of the other free
// parameters those are solved exactly by linear least squares (variable
// projection), so the nonlinear search runs only over the rest: a cheap
// sampling of their box, then a few Levenberg-Marquardt refinements
// (MINPACK's lmder) from the best samples, the box kept by a sine change
// of variables.  When the exact solution leaves a linear parameter's
// bounds, the same sampling and refinement run over every free parameter.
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
  int samples = 0;      // points sampled in the box; 0: 4 per searched parameter + 8
  int refinements = 3;  // local searches from the best distinct samples, at most;
                        // they stop once two agree on the best minimum
  int max_evals = 0;    // per local search; 0: 100 per searched parameter + 100
  unsigned long seed = 12345;
};

// Which of a term's parameters enter its values linearly.
struct TermShape {
  std::vector<bool> linear;  // per parameter of the model
  bool zero_offset = false;  // the values are 0 when every linear parameter is 0
};

// Finds the free parameters of `term` in which its values are jointly
// affine, on the time rows given, by evaluating the model at a few points.
TermShape term_shape(const Term &term, TimeRows &rows);

// Widens the bounds of the linear free parameters of `term` that are not
// in `keep` so that they reach at least `reach` times the largest |value|
// of the data divided by the largest |value| of the parameter's own
// column: a baseline of any scale then fits inside them.  Bounds are only
// ever widened.
void widen_linear_bounds(Term &term, TimeRows &rows, const std::vector<bool> &keep, double data_max,
                         double reach);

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
  // of the models at those parameters (the largest double when no finite
  // fit was found).
  double fit(const float *data, uint64_t index, double *params);

  // The local search's callback: residuals (iflag 1) or their Jacobian
  // (iflag 2) at the unconstrained point z.
  int lm_callback(const double *z, double *fvec, double *fjac, int iflag);

 private:
  // How the free parameters are split: `theta` searched, `beta` solved.
  struct Plan {
    std::vector<int> theta, beta;             // indices into the parameters
    std::vector<bool> term_varies;            // the term depends on theta
    std::vector<bool> zero_offset;            // per term
    std::vector<std::vector<int>> term_beta;  // per term: positions in beta
    std::vector<double> offset;               // the terms that do not vary, beta = 0
    int fixed_columns = 0;                    // leading columns that never change
    std::vector<double> q, r;                 // their orthonormal basis and triangle
  };

  void make_plan(Plan &plan, const std::vector<TermShape> &shapes, bool project);
  void set_theta(const Plan &plan, const double *u);
  void evaluate_term(size_t t, float *dest);
  // Makes column `col` of q orthonormal to the earlier ones, its
  // coefficients in column `col` of the triangle r (ncol rows).
  void orthogonalize(std::vector<double> &q, std::vector<double> &r, int col, int ncol) const;
  // Takes the plan's fixed columns off the data, once per series.
  void prepare(const Plan &plan);
  // The RSS at theta = u after projection (the largest double where the
  // models give no finite value); sets beta_, and the residuals res_ when
  // `residuals` (otherwise the RSS is found from the coefficients).
  double project(const Plan &plan, const double *u, bool residuals);
  double search(const Plan &plan, const std::vector<double> *extra_start, uint64_t index,
                std::vector<double> &best_u);
  double refine(const Plan &plan, double *u);
  bool beta_in_bounds() const;
  double model_rss(const double *params);
  // An RSS at which the data are fitted down to their noise, from the
  // data's second differences.
  double noise_floor() const;
  double largest_value() const;  // of the data's |values|

  std::vector<Term> terms_;
  TimeRows *rows_;
  SearchOptions options_;
  int m_ = 0;
  std::vector<size_t> first_param_;  // each term's first parameter in full_
  std::vector<int> term_of_param_;   // the term of each parameter
  ParamBox box_;                     // combined bounds, free parameters
  Plan projected_, full_plan_;
  const Plan *active_ = nullptr;  // the plan of the running local search
  std::vector<double> full_;      // combined parameters (scratch)
  std::vector<float> fparams_, out_, base_out_;
  const float *data_ = nullptr;
  std::vector<double> q_, r_, res_, beta_, coef_, fixed_coef_, work_, ytil_;
  double floor_ = 0.0, ytil_squares_ = 0.0;
  double start_rss_ = 0.0;
  double rounding_ =
      0.0;  // the models' single-precision rounding at the data's scale  // RSS at the running local search's start
  std::vector<double> samples_, sample_rss_, u_, best_u_;
  std::vector<double> z_, zu_, last_z_, last_res_, fvec_, fjac_, diag_, qtf_, wa1_, wa2_, wa3_,
      wa4_;
  bool have_last_ = false;
  std::vector<int> ipvt_, order_;
};

}  // namespace krvex

#endif
