// search.cpp -- sampling of the bounded box followed by local
// Levenberg-Marquardt refinements; see search.h.
//
// The refinements work on unconstrained variables z, one per free
// parameter, with u = (1 + sin z) / 2 the parameter's place in its box
// (0 at the lower, 1 at the upper bound), so every step stays inside the
// bounds.  The Jacobian is taken by forward differences in u: the models
// compute in single precision, so the step is far larger than the one a
// double-precision difference would use.
#include "search.h"

#include <cminpack-1/cminpack.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace krvex {

namespace {

const double kNoFit = std::numeric_limits<double>::max();
const double kDiffStep = 1e-4;  // forward-difference step in u
// Relative difference of two refinements' RSS taken as the same minimum.
const double kSameMinimum = 1e-6;

// splitmix64: a small, well-mixed generator; one stream per series.
struct Stream {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
};

int lm_residuals(void *p, int m, int n, const double *z, double *fvec, double *fjac, int ldfjac,
                 int iflag) {
  (void)m;
  (void)n;
  (void)ldfjac;  // always m
  return static_cast<BoxSearch *>(p)->lm_callback(z, fvec, fjac, iflag);
}

double squared_distance(const double *a, const double *b, int n) {
  double d = 0.0;
  for (int j = 0; j < n; ++j) d += (a[j] - b[j]) * (a[j] - b[j]);
  return d;
}

double u_of_z(double z) { return 0.5 * (1.0 + std::sin(z)); }
double z_of_u(double u) { return std::asin(std::max(-1.0, std::min(1.0, 2.0 * u - 1.0))); }

}  // namespace

BoxSearch::BoxSearch(const std::vector<Term> &terms, TimeRows &rows, const SearchOptions &options)
    : terms_(terms), rows_(&rows), options_(options) {
  const size_t m = static_cast<size_t>(rows.count());
  for (size_t t = 0; t < terms_.size(); ++t) {
    first_param_.push_back(box_.lo.size());
    box_.append(terms_[t].bounds);
    term_of_free_.resize(box_.free_index.size(), t);
  }
  term_out_.assign(terms_.size(), std::vector<float>(m + 1, 0.0f));
  base_terms_ = term_out_;
  const size_t nfree = box_.free_index.size();
  full_.assign(box_.lo.size(), 0.0);
  fparams_.assign(box_.lo.size() + 1, 0.0f);
  out_.assign(m + 1, 0.0f);
  sum_.assign(m + 1, 0.0f);
  if (options_.samples <= 0) options_.samples = 4 * static_cast<int>(nfree) + 8;
  if (options_.refinements < 1) options_.refinements = 1;
  if (options_.max_evals <= 0) options_.max_evals = 100 * static_cast<int>(nfree) + 100;
  u_.assign(nfree, 0.5);
  best_u_.assign(nfree, 0.5);
  // The local search's work arrays: per free parameter and per point.
  for (std::vector<double> *v : {&z_, &last_z_, &zu_, &diag_, &qtf_, &wa1_, &wa2_, &wa3_}) v->assign(nfree, 0.0);
  for (std::vector<double> *v : {&fvec_, &wa4_}) v->assign(m, 0.0);
  fjac_.assign(m * nfree, 0.0);
  ipvt_.assign(nfree, 0);
}

void BoxSearch::unpack(const double *u) { box_.unpack(u, full_); }

void BoxSearch::evaluate_term(size_t t, float *dest) {
  const MODEL_record *m = terms_[t].model;
  for (int k = 0; k < m->param_count; ++k) fparams_[k] = static_cast<float>(full_[first_param_[t] + k]);
  m->evaluate(fparams_.data(), rows_->count(), rows_->rows.data(), dest);
}

bool BoxSearch::evaluate_sum(const double *u) {
  unpack(u);
  const int n = rows_->count();
  for (size_t t = 0; t < terms_.size(); ++t) {
    evaluate_term(t, term_out_[t].data());
    const float *v = term_out_[t].data();
    if (t == 0)
      std::copy(v, v + n, sum_.begin());
    else
      for (int i = 0; i < n; ++i) sum_[i] += v[i];
  }
  bool finite = true;
  for (int i = 0; i < n; ++i) finite = finite && std::isfinite(sum_[i]);
  return finite;
}

double BoxSearch::rss_at(const double *u) {
  if (!evaluate_sum(u)) return kNoFit;
  const int n = rows_->count();
  double rss = 0.0;
  for (int i = 0; i < n; ++i) {
    const double r = static_cast<double>(data_[i]) - static_cast<double>(sum_[i]);
    rss += r * r;
  }
  return std::isfinite(rss) ? rss : kNoFit;
}

int BoxSearch::lm_callback(const double *z, double *fvec, double *fjac, int iflag) {
  const int m = rows_->count();
  const int nfree = free_count();
  for (int j = 0; j < nfree; ++j) zu_[j] = u_of_z(z[j]);
  if (iflag == 1) {
    have_base_ = false;
    if (!evaluate_sum(zu_.data())) return -1;  // stop: the model left the finite range
    for (int i = 0; i < m; ++i) fvec[i] = static_cast<double>(sum_[i]) - data_[i];
    std::copy(z, z + nfree, last_z_.begin());
    base_terms_.swap(term_out_);
    have_base_ = true;
    return 0;
  }
  // The Jacobian is asked for at the point last evaluated, as a rule.
  if (!have_base_ || !std::equal(z, z + nfree, last_z_.begin())) {
    if (!evaluate_sum(zu_.data())) return -1;  // stop: the model left the finite range
    base_terms_.swap(term_out_);
  }
  // A parameter moves only its own term: only that term is evaluated again.
  for (int j = 0; j < nfree; ++j) {
    const double u = zu_[j];
    const double h = u + kDiffStep <= 1.0 ? kDiffStep : -kDiffStep;
    const size_t t = term_of_free_[j];
    zu_[j] = u + h;
    unpack(zu_.data());
    evaluate_term(t, out_.data());
    zu_[j] = u;
    const double chain = 0.5 * std::cos(z[j]) / h;  // du/dz over the step
    const float *base = base_terms_[t].data();
    double *col = fjac + static_cast<size_t>(j) * m;
    for (int i = 0; i < m; ++i) {
      if (!std::isfinite(out_[i])) return -1;
      col[i] = (static_cast<double>(out_[i]) - base[i]) * chain;
    }
  }
  return 0;
}

// One local search from u (updated in place); the better of its result
// and the start.
double BoxSearch::refine(double *u, double start_rss) {
  const int m = rows_->count();
  const int nfree = free_count();
  for (int j = 0; j < nfree; ++j) z_[j] = z_of_u(u[j]);
  have_base_ = false;
  int nfev = 0, njev = 0;
  const int info = lmder(lm_residuals, this, m, nfree, z_.data(), fvec_.data(), fjac_.data(), m,
                         1e-7, 1e-7, 0.0, options_.max_evals, diag_.data(), 1, 100.0, 0, &nfev,
                         &njev, ipvt_.data(), qtf_.data(), wa1_.data(), wa2_.data(), wa3_.data(),
                         wa4_.data());
  if (info == 0) return start_rss;  // bad input: nothing done
  // lmder leaves z at its best point, also when stopped by the callback.
  for (int j = 0; j < nfree; ++j) zu_[j] = u_of_z(z_[j]);
  const double f = rss_at(zu_.data());
  if (!(f < start_rss)) return start_rss;
  std::copy(zu_.begin(), zu_.end(), u);
  return f;
}

double BoxSearch::fit(const float *data, uint64_t index, double *params) {
  data_ = data;
  const int nfree = free_count();
  double best = kNoFit;
  std::fill(best_u_.begin(), best_u_.end(), 0.5);
  if (nfree == 0) {
    best = rss_at(best_u_.data());
  } else {
    // Samples: the box centre, then points of this series' own stream.
    const int ns = options_.samples;
    samples_.resize(static_cast<size_t>(ns) * nfree);
    sample_rss_.resize(ns);
    Stream rng{options_.seed * 0xD1B54A32D192ED03ull ^ (index + 1) * 0x9E3779B97F4A7C15ull};
    for (int s = 0; s < ns; ++s) {
      double *u = &samples_[static_cast<size_t>(s) * nfree];
      for (int j = 0; j < nfree; ++j) u[j] = s == 0 ? 0.5 : rng.unit();
      sample_rss_[s] = rss_at(u);
    }
    order_.resize(ns);
    std::iota(order_.begin(), order_.end(), 0);
    std::stable_sort(order_.begin(), order_.end(),
                     [&](int a, int b) { return sample_rss_[a] < sample_rss_[b]; });
    // Refine from the best samples that lie apart from those already
    // taken, until two refinements agree on the best minimum.
    std::vector<int> taken;
    const double apart = 0.01 * nfree;
    for (int s : order_) {
      if (static_cast<int>(taken.size()) >= options_.refinements || !(sample_rss_[s] < kNoFit)) break;
      const double *u = &samples_[static_cast<size_t>(s) * nfree];
      bool near = false;
      for (int t : taken)
        near = near || squared_distance(u, &samples_[static_cast<size_t>(t) * nfree], nfree) < apart;
      if (near) continue;
      taken.push_back(s);
      std::copy(u, u + nfree, u_.begin());
      const double f = refine(u_.data(), sample_rss_[s]);
      const bool agrees = best < kNoFit && std::fabs(f - best) <= kSameMinimum * best;
      if (f < best) {
        best = f;
        best_u_ = u_;
      }
      if (agrees) break;
    }
  }
  unpack(best_u_.data());
  std::copy(full_.begin(), full_.end(), params);
  data_ = nullptr;
  return best;
}

}  // namespace krvex
