// search.cpp -- sampling of the bounded box followed by local BOBYQA
// refinements; see search.h.
#include "search.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace krvex {

namespace {

// Stands for no finite fit: rss_at returns it for a non-finite sum, and it sorts after every real
// value.
const double kNoFit = std::numeric_limits<double>::max();

// splitmix64: a small, well-mixed generator; one stream per series.
struct Stream {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // next() >> 11 keeps 53 bits, and dividing by 2^53 gives a value in [0, 1) that never reaches 1.
  double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
};

// NLopt's objective callback; ctx is the BoxSearch given at set-up, and grad is unused since
// BOBYQA and COBYLA take no derivatives.
double objective(unsigned n, const double *u, double *grad, void *ctx) {
  (void)n;
  (void)grad;  // derivative-free
  return static_cast<BoxSearch *>(ctx)->rss_at(u);
}

double squared_distance(const double *a, const double *b, int n) {
  double d = 0.0;
  for (int j = 0; j < n; ++j) d += (a[j] - b[j]) * (a[j] - b[j]);
  return d;
}

}  // namespace

BoxSearch::BoxSearch(const std::vector<Term> &terms, TimeRows &rows, const SearchOptions &options)
    : terms_(terms), rows_(&rows), options_(options) {
  // Parameters of all terms are joined in term order into one vector; rss_at later splits it again
  // by each model's param_count.
  for (const Term &t : terms_) {
    lo_.insert(lo_.end(), t.bounds.lower.begin(), t.bounds.lower.end());
    hi_.insert(hi_.end(), t.bounds.upper.begin(), t.bounds.upper.end());
  }
  for (size_t k = 0; k < lo_.size(); ++k)
    if (hi_[k] > lo_[k]) free_index_.push_back(static_cast<int>(k));
  full_.assign(lo_.size(), 0.0);
  fparams_.assign(lo_.size() + 1, 0.0f);
  out_.assign(static_cast<size_t>(rows.count()) + 1, 0.0f);
  sum_.assign(static_cast<size_t>(rows.count()) + 1, 0.0f);
  const int nfree = free_count();
  // Defaults grow with the free parameters: with 3 free, 80 samples and 550 evaluations per local
  // search.
  if (options_.samples <= 0) options_.samples = 16 * nfree + 32;
  if (options_.refinements < 1) options_.refinements = 1;
  if (options_.max_evals <= 0) options_.max_evals = 150 * nfree + 100;
  u_.assign(nfree, 0.5);
  best_u_.assign(nfree, 0.5);
  // With nothing free no optimiser is made, and fit only evaluates the fixed parameters.
  if (nfree == 0) return;
  // BOBYQA needs at least two dimensions, so a single free parameter uses COBYLA.
  opt_ = nlopt_create(nfree >= 2 ? NLOPT_LN_BOBYQA : NLOPT_LN_COBYLA, static_cast<unsigned>(nfree));
  if (opt_ == nullptr) return;
  // The optimiser works in the unit box; unpack maps each coordinate onto its real bounds.
  const std::vector<double> zeros(nfree, 0.0), ones(nfree, 1.0);
  nlopt_set_lower_bounds(opt_, zeros.data());
  nlopt_set_upper_bounds(opt_, ones.data());
  // The object itself is NLopt's ctx, so it must stay at this address while opt_ exists.
  nlopt_set_min_objective(opt_, objective, this);
  nlopt_set_xtol_rel(opt_, 1e-9);
  nlopt_set_ftol_rel(opt_, 1e-12);
  nlopt_set_maxeval(opt_, options_.max_evals);
}

BoxSearch::~BoxSearch() {
  if (opt_ != nullptr) nlopt_destroy(opt_);
}

bool BoxSearch::ready(std::string &why) const {
  // A missing optimiser matters only when there is something to search.
  if (free_count() > 0 && opt_ == nullptr) {
    why = "cannot create the optimiser";
    return false;
  }
  return true;
}

void BoxSearch::unpack(const double *u) {
  // Fixed parameters take lo_; a free one maps as lo + u·(hi − lo), so bounds 2..6 with u 0.25
  // give 3.
  std::copy(lo_.begin(), lo_.end(), full_.begin());
  for (size_t j = 0; j < free_index_.size(); ++j) {
    const int k = free_index_[j];
    full_[k] = lo_[k] + u[j] * (hi_[k] - lo_[k]);
  }
}

double BoxSearch::rss_at(const double *u) {
  unpack(u);
  const int n = rows_->count();
  size_t first = 0;
  for (size_t t = 0; t < terms_.size(); ++t) {
    const MODEL_record *m = terms_[t].model;
    for (int k = 0; k < m->param_count; ++k) fparams_[k] = static_cast<float>(full_[first + k]);
    first += static_cast<size_t>(m->param_count);
    // The first term writes straight into sum_ and each later one into out_, which is then added,
    // so sum_ ends up holding the whole model at each row.
    float *dest = t == 0 ? sum_.data() : out_.data();
    m->evaluate(fparams_.data(), n, rows_->rows.data(), dest);
    if (t > 0)
      for (int i = 0; i < n; ++i) sum_[i] += out_[i];
  }
  double rss = 0.0;
  for (int i = 0; i < n; ++i) {
    // data_ is the series set by fit, one value per row.
    const double r = static_cast<double>(data_[i]) - static_cast<double>(sum_[i]);
    rss += r * r;
  }
  return std::isfinite(rss) ? rss : kNoFit;
}

// One local search from u (updated in place); the better of its result
// and the start.
double BoxSearch::refine(double *u, double start_rss) {
  const int nfree = free_count();
  std::vector<double> step(nfree);
  for (int j = 0; j < nfree; ++j) step[j] = std::max(1e-3, std::min(0.1, std::max(u[j], 1.0 - u[j]) / 2));
  nlopt_set_initial_step(opt_, step.data());
  std::vector<double> x(u, u + nfree);
  double f = kNoFit;
  const nlopt_result rc = nlopt_optimize(opt_, x.data(), &f);
  // A failure other than a roundoff stop, or a result no better than the start (NaN included),
  // leaves u untouched and returns start_rss.
  if ((rc < 0 && rc != NLOPT_ROUNDOFF_LIMITED) || !(f < start_rss)) return start_rss;
  std::copy(x.begin(), x.end(), u);
  return f;
}

double BoxSearch::fit(const float *data, uint64_t index, double *params) {
  data_ = data;
  const int nfree = free_count();
  double best = kNoFit;
  // Reset to the centre so that nothing from the previous series carries over.
  std::fill(best_u_.begin(), best_u_.end(), 0.5);
  if (nfree == 0) {
    best = rss_at(best_u_.data());
  } else {
    // Samples: the box centre, then points of this series' own stream.
    const int ns = options_.samples;
    samples_.resize(static_cast<size_t>(ns) * nfree);
    sample_rss_.resize(ns);
    // Mixes the seed with index + 1, so each series gets its own stream, repeatable whatever order
    // the series are fitted in.
    Stream rng{options_.seed * 0xD1B54A32D192ED03ull ^ (index + 1) * 0x9E3779B97F4A7C15ull};
    for (int s = 0; s < ns; ++s) {
      double *u = &samples_[static_cast<size_t>(s) * nfree];
      for (int j = 0; j < nfree; ++j) u[j] = s == 0 ? 0.5 : rng.unit();
      sample_rss_[s] = rss_at(u);
    }
    order_.resize(ns);
    std::iota(order_.begin(), order_.end(), 0);
    // A stable sort keeps ties in sample order, so the choice of starts is deterministic; kNoFit
    // samples come last.
    std::stable_sort(order_.begin(), order_.end(),
                     [&](int a, int b) { return sample_rss_[a] < sample_rss_[b]; });
    // Refine from the best samples that lie apart from those already taken.
    std::vector<int> taken;
    // A squared distance below 0.01 per free parameter means a root-mean-square difference under
    // 0.1 per coordinate; with 4 free the limit is 0.04.
    const double apart = 0.01 * nfree;
    for (int s : order_) {
      // Stops after options_.refinements starts; fewer are taken when the samples crowd together.
      if (static_cast<int>(taken.size()) >= options_.refinements) break;
      const double *u = &samples_[static_cast<size_t>(s) * nfree];
      bool near = false;
      for (int t : taken)
        near = near || squared_distance(u, &samples_[static_cast<size_t>(t) * nfree], nfree) < apart;
      if (near) continue;
      taken.push_back(s);
      std::copy(u, u + nfree, u_.begin());
      // Works on the copy in u_, so samples_ is not changed by the search.
      const double f = refine(u_.data(), sample_rss_[s]);
      if (f < best) {
        best = f;
        best_u_ = u_;
      }
    }
    // The sum is evaluated again at the chosen point; when no start gave a finite fit, best stays
    // kNoFit and the box centre is returned.
    if (best < kNoFit) best = rss_at(best_u_.data());
  }
  unpack(best_u_.data());
  std::copy(full_.begin(), full_.end(), params);
  // Cleared so that rss_at no longer refers to the caller's series once fit returns.
  data_ = nullptr;
  return best;
}

}  // namespace krvex
