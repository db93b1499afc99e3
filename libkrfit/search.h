// search.h -- the fitting program's one bounded least-squares search, for
// a single series (text mode) and for every voxel of a dataset alike.
//
// Parameters that enter the fitted sum linearly (the baselines' trend
// coefficients, a signal's amplitude) are found when the search is set
// up, by evaluating the models.  For a given value of the other free
// parameters those are solved exactly under their bounds (variable
// projection with a bounded linear least squares over every active set),
// so the nonlinear search runs only over the rest:
//  - a deterministic grid over their box, the same for every series,
//    spaced by how fast the models' columns turn (denser where a small
//    change of a parameter changes the fit most, such as a rate near 0);
//    the columns and their orthonormal basis are computed once per grid
//    point, when the search is set up;
//  - with one searched parameter, Brent's minimisation in every bracket
//    of the grid that holds a local minimum within reach of the best one
//    refined; near a bound of a linear parameter, the point where it
//    reaches the bound (a kink of the RSS) and steps long enough to see
//    over the models' rounding;
//  - with more, a bounded Levenberg-Marquardt search on the projected
//    residuals from the best distinct local minima of the grid (its
//    differences kept on one side of a model's onset, a step that
//    overshoots a curved valley shortened), then, from the best end (and
//    a second one nearly as low with an onset in another stretch),
//    local searches with each onset held, beside the nearest places where
//    an onset passes a time point (exploring, with one-sided
//    differences), and at such a place right beside the best point, whose
//    distance to it is halved or doubled while that gains (the RSS is
//    kinked there, its lowest value often at or right beside one).
// A trial point where a model leaves the finite range is a worse point,
// never the end of a search.  Nothing is random: a series' fit depends on
// the series alone.
#ifndef KOVA_KRVEX_SEARCH_H
#define KOVA_KRVEX_SEARCH_H

#include <cstdint>
#include <vector>

#include "fit.h"

namespace krvex {

// One term of the fitted sum: a model with the bounds of its parameters.
// The linear parameters marked in `data_scaled` have their bounds widened
// to each series' own scale (see BoxSearch::fit).
struct Term {
  const MODEL_record *model;
  Bounds bounds;
  std::vector<bool> data_scaled = {};
};

struct SearchOptions {
  int samples = 0;      // grid points per searched parameter; 0: by their number
                        // (31 for one, 15 for two, 9 for three, fewer beyond)
  int refinements = 0;  // local searches at most; 0: every bracket of a local minimum
                        // within reach of the best RSS (up to 16) for one searched
                        // parameter, 3 for more
  int max_evals = 0;    // per local search; 0: 40 per searched parameter + 40
};

// How far a data-scaled linear coefficient may reach: this many times the
// series' largest magnitude over the coefficient's own column.
const double kDataReach = 10.0;

// Which of a term's parameters enter its values linearly.
struct TermShape {
  std::vector<bool> linear;  // per parameter of the model
  bool zero_offset = false;  // the values are 0 when every linear parameter is 0
};

// Finds the free parameters of `term` in which its values are jointly
// affine, on the time rows given, by evaluating the model at a few points.
TermShape term_shape(const Term &term, TimeRows &rows);

// Fits the sum of its terms to series on fixed time rows.  One object
// serves many series in turn; it keeps its scratch between them.  The
// result for a series depends only on the series and the options, never
// on which series came before or where the series sits in a dataset.
// How a local search goes: `hold`, a searched parameter kept where it is
// (or -1); `forward`, one-sided differences wherever the step up keeps
// each time point on its side of the models' onsets (half the model
// evaluations per step, for searches that only explore); and, after
// `give_up_after` steps (0: never), a search still above `give_up_above`
// is left.
struct LocalSteps {
  int hold = -1;
  bool forward = false;
  int give_up_after = 0;
  double give_up_above = 0.0;
};

class BoxSearch {
 public:
  BoxSearch(const std::vector<Term> &terms, TimeRows &rows, const SearchOptions &options);
  BoxSearch(const BoxSearch &) = delete;
  BoxSearch &operator=(const BoxSearch &) = delete;

  int param_count() const { return static_cast<int>(box_.lo.size()); }
  int free_count() const { return static_cast<int>(box_.free_index.size()); }
  // Per parameter: its bounds follow each series' scale (a data-scaled
  // linear parameter); the bounds its term gives are then only the least.
  std::vector<bool> own_scale() const {
    std::vector<bool> own(reach_.size());
    for (size_t k = 0; k < reach_.size(); ++k) own[k] = reach_[k] > 0.0;
    return own;
  }

  // The bounds of every parameter as the last fit used them: a
  // data-scaled parameter's widened to that series (the terms' own before
  // any fit).
  const std::vector<double> &lower() const { return lo_; }
  const std::vector<double> &upper() const { return hi_; }

  // Fit data[0 .. points) (the row count).  Writes every parameter, terms
  // in order, to params[0 .. param_count()) and returns the residual sum
  // of squares, computed in double precision (the largest double when no
  // finite fit was found).  The bounds of data-scaled parameters reach at
  // least kDataReach times this series' largest |value| over their
  // column's largest |value|.
  double fit(const float *data, double *params);

  // Each term's largest |value| at the parameters the last fit wrote,
  // in order, or nullptr when that fit did not evaluate the models there.
  const double *term_peaks() const { return peaks_valid_ ? peaks_.data() : nullptr; }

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
  // The part of a projection that does not depend on the data, at one
  // point of theta: the varying columns made orthonormal to every earlier
  // column, the whole triangle, and the varying terms' offset with its
  // part along the fixed columns taken off.
  struct Basis {
    bool valid = false, offset = false;
    const Plan *plan = nullptr;  // the plan whose fixed columns q and r hold
    std::vector<double> q;       // every column, m each (the fixed ones first)
    std::vector<double> r;       // nb x nb, column-major
    std::vector<double> w;       // offset, orthogonal to the fixed columns
    std::vector<double> wf;      // its coefficients on the fixed columns
    std::vector<double> qw;      // each varying column . w
    double ww = 0.0;             // w . w
    uint64_t zeros = 0;          // where the varying columns and offset are exactly 0
  };
  // The grid of a plan: points per searched parameter, their places in
  // [0, 1], and (when stored) the basis at each point of the product.
  struct Grid {
    std::vector<std::vector<double>> u;
    size_t points = 0;
    std::vector<Basis> basis;     // empty when computed as needed; without q and w
    std::vector<double> columns;  // each point's varying columns and offset
    size_t stride = 0;            // doubles per point in `columns`
    std::vector<bool> onset;      // per searched parameter: it moves a model's onset
  };

  void make_plan(Plan &plan, const std::vector<TermShape> &shapes, bool project);
  void make_grid(const Plan &plan, Grid &grid);
  bool near_degenerate(const Plan &plan, const Basis &basis) const;
  // Candidate places of a searched parameter in [0, 1] and a measure of
  // the fit's change up to each.
  struct Warp {
    std::vector<double> cand, cum;
  };
  // Sets *onset when where the models are 0 moves with parameter j.
  Warp warp(const Plan &plan, int j, bool *onset);
  static std::vector<double> warp_points(const Warp &warp, int n);
  void set_theta(const Plan &plan, const double *u);
  void evaluate_term(size_t t, float *dest);
  // Makes column `col` of q orthonormal to the earlier ones, its
  // coefficients in column `col` of the triangle r (ncol rows).
  void orthogonalize(std::vector<double> &q, std::vector<double> &r, int col, int ncol) const;
  // The data-independent part of the projection at theta = u.
  // `zeros_only`: only basis.zeros, where the models are exactly 0 (the
  // basis is left unusable).
  void make_basis(const Plan &plan, const double *u, Basis &basis, bool zeros_only = false);
  // Takes the plan's fixed columns off the data, once per series.
  void prepare(const Plan &plan);
  // The RSS after the bounded projection on `basis` (the largest double
  // where it is not valid); sets beta_, and the residuals res_ when
  // `residuals`.
  // `packed`: the basis's varying columns and offset, kept apart from it
  // (a grid point's); not with `residuals`.
  double solve(const Plan &plan, const Basis &basis, bool residuals,
               const double *packed = nullptr);
  double project(const Plan &plan, const double *u, bool residuals);
  double search(const Plan &plan, Grid &grid, std::vector<double> &best_u);
  // Brent along searched parameter j over [a, b], from u[j] where the RSS
  // is fx.
  // `bracket`: [a, b] is the bracket of a grid minimum u[j] of the one
  // searched parameter; the basis at each better point is kept.
  double line_search(const Plan &plan, double *u, int j, double a, double b, double fx,
                     double tol = 3e-8, bool bracket = false);
  // With one searched parameter: the basis at a better point kept, and
  // the projection at u again (on the kept basis when it is at u).
  void keep_basis(const double *u);
  double reproject(const Plan &plan, const double *u, bool residuals);
  void unbounded_coefficients(const Plan &plan, const Basis &basis);
  double hold_onsets(const Plan &plan, const Grid &grid, double *u, double f);
  double compass(const Plan &plan, double *u, double f);
  uint64_t zeros_at(const Plan &plan, const double *u);
  bool find_kink(const Plan &plan, double *v, int j, double from, uint64_t z0, int side,
                 double reach, int halvings, double *inside, double *outside);
  double onset_pieces(const Plan &plan, const Grid &grid, double *u, double f);
  double kink_edges(const Plan &plan, const Grid &grid, double *u, double f);
  double edge_distance(const Plan &plan, double *u, double f, int j, double kink, uint64_t z0);
  double bound_kink(const Plan &plan, double *u, double f, bool *near);
  double local_search(const Plan &plan, double *u, double f0, const LocalSteps &steps = {});
  double shorten_step(const Plan &plan, const double *u, double *trial, const double *grad,
                      double f, double ft, int *evals);
  void grid_point(const Grid &grid, size_t g, double *u) const;
  double model_rss(const double *params);
  void set_bounds();

  std::vector<Term> terms_;
  TimeRows *rows_;
  SearchOptions options_;
  int m_ = 0;
  std::vector<size_t> first_param_;  // each term's first parameter in full_
  std::vector<int> term_of_param_;   // the term of each parameter
  ParamBox box_;                     // combined bounds, free parameters
  std::vector<double> reach_;        // per parameter: kDataReach over its column's size, or 0
  std::vector<double> lo_, hi_;      // this series' bounds
  Plan projected_, full_plan_;
  Grid projected_grid_, full_grid_;
  bool full_grid_made_ = false;
  std::vector<double> full_;  // combined parameters (scratch)
  std::vector<float> fparams_, out_, base_out_;
  const float *data_ = nullptr;
  Basis scratch_;
  Basis kept_;  // see keep_basis
  double kept_u_ = 0.0;
  bool kept_valid_ = false;
  std::vector<double> ytil_, fixed_coef_, res_, beta_, coef_, grid_rss_, u_, best_u_;
  std::vector<double> free_beta_;                // see unbounded_coefficients
  std::vector<double> shorten_u_, shorten_res_;  // see shorten_step
  // The last solve's RSS without the bounds of beta (no more than with
  // them), and that at each grid point.
  double floor_ = 0.0;
  std::vector<double> grid_floor_;
  std::vector<double> peaks_;  // see term_peaks
  bool peaks_valid_ = false;
  double ytil_squares_ = 0.0;
  double exact_squares_ = 0.0;  // an RSS this small is the projection's rounding
};

}  // namespace krvex

#endif
