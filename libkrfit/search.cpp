// search.cpp -- the bounded least-squares search; see search.h.
//
// The refinements work on unconstrained variables z, one per searched
// parameter, with u = (1 + sin z) / 2 the parameter's place in its box
// (0 at the lower, 1 at the upper bound), so every step stays inside the
// bounds.  The Jacobian is taken by forward differences in u: the models
// compute in single precision, so the step is far larger than the one a
// double-precision difference would use.  With linear parameters solved
// exactly, the residuals are those left after the projection onto their
// columns, and so is the Jacobian (the exact derivative of the projected
// residuals, by differences).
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
// A column whose part outside the earlier columns is below this share of
// its length adds nothing: its coefficient is left at 0.
const double kDependent = 1e-9;
// Relative agreement of a model's values with an affine function of a
// parameter, taken as linearity (the models compute in single precision).
const double kAffine = 1e-5;
// The models' RSS may exceed the projection's by this factor (and by
// their rounding) before the projection is distrusted.
const double kModelAgrees = 1.01;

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

// Dot product with four running sums, which the compiler can keep in
// vector registers.
double dot(const double *a, const double *b, size_t n) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    s0 += a[i] * b[i];
    s1 += a[i + 1] * b[i + 1];
    s2 += a[i + 2] * b[i + 2];
    s3 += a[i + 3] * b[i + 3];
  }
  for (; i < n; ++i) s0 += a[i] * b[i];
  return (s0 + s1) + (s2 + s3);
}

// y -= d * x
void take_off(double *y, double d, const double *x, size_t n) {
  for (size_t i = 0; i < n; ++i) y[i] -= d * x[i];
}

double u_of_z(double z) { return 0.5 * (1.0 + std::sin(z)); }
double z_of_u(double u) { return std::asin(std::max(-1.0, std::min(1.0, 2.0 * u - 1.0))); }
double clamp01(double u) { return std::max(0.0, std::min(1.0, u)); }

bool all_finite(const float *v, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// A model evaluated at parameter vectors of its own, for the linearity
// probes.
struct Probe {
  const MODEL_record *model;
  TimeRows &rows;
  std::vector<float> p;
  Probe(const MODEL_record *m, TimeRows &r) : model(m), rows(r), p(m->param_count + 1, 0.0f) {}
  std::vector<double> at() {
    std::vector<float> out(rows.rows.size() + 1, 0.0f);
    model->evaluate(p.data(), rows.count(), rows.rows.data(), out.data());
    return std::vector<double>(out.begin(), out.end() - 1);
  }
};

// `got` equals `want` up to single-precision rounding, and both are finite.
bool agrees(const std::vector<double> &got, const std::vector<double> &want) {
  double scale = 0.0;
  for (size_t i = 0; i < got.size(); ++i) {
    if (!std::isfinite(got[i]) || !std::isfinite(want[i])) return false;
    scale = std::max(scale, std::max(std::fabs(got[i]), std::fabs(want[i])));
  }
  for (size_t i = 0; i < got.size(); ++i)
    if (std::fabs(got[i] - want[i]) > kAffine * scale) return false;
  return true;
}

bool all_zero(const std::vector<double> &v) {
  return std::all_of(v.begin(), v.end(), [](double x) { return x == 0.0; });
}

}  // namespace

TermShape term_shape(const Term &term, TimeRows &rows) {
  const MODEL_record *m = term.model;
  const int np = m->param_count;
  TermShape shape;
  shape.linear.assign(np, false);
  std::vector<int> candidates;
  for (int k = 0; k < np; ++k)
    if (term.bounds.upper[k] > term.bounds.lower[k]) candidates.push_back(k);
  if (candidates.empty() || rows.count() == 0) return shape;
  Probe probe(m, rows);
  Stream rng{0x6B72766578ull};
  auto inside = [&](int k, double w) {
    return term.bounds.lower[k] + w * (term.bounds.upper[k] - term.bounds.lower[k]);
  };
  auto random_point = [&] {
    for (int k = 0; k < np; ++k) probe.p[k] = static_cast<float>(inside(k, rng.unit()));
  };
  // Each candidate alone, at two points of the box: the values at 0, 1
  // and a third value must lie on one line.
  for (int trial = 0; trial < 2; ++trial) {
    random_point();
    std::vector<int> kept;
    for (int k : candidates) {
      const float keep = probe.p[k];
      const float v = static_cast<float>(inside(k, 0.2 + 0.6 * rng.unit()));
      probe.p[k] = 0.0f;
      const std::vector<double> f0 = probe.at();
      probe.p[k] = 1.0f;
      const std::vector<double> f1 = probe.at();
      probe.p[k] = v;
      const std::vector<double> fv = probe.at();
      probe.p[k] = keep;
      std::vector<double> line(f0.size());
      for (size_t i = 0; i < f0.size(); ++i) line[i] = f0[i] + v * (f1[i] - f0[i]);
      if (agrees(fv, line)) kept.push_back(k);
    }
    candidates.swap(kept);
    if (candidates.empty()) return shape;
  }
  // All of them together, and whether the rest of the model is 0.
  bool zero = true;
  for (int trial = 0; trial < 2; ++trial) {
    random_point();
    for (int k : candidates) probe.p[k] = 0.0f;
    const std::vector<double> f0 = probe.at();
    zero = zero && all_zero(f0);
    std::vector<double> sum = f0;
    std::vector<float> w;
    for (int k : candidates) {
      probe.p[k] = 1.0f;
      const std::vector<double> fk = probe.at();
      probe.p[k] = 0.0f;
      w.push_back(static_cast<float>(inside(k, rng.unit())));
      for (size_t i = 0; i < sum.size(); ++i) sum[i] += w.back() * (fk[i] - f0[i]);
    }
    for (size_t j = 0; j < candidates.size(); ++j) probe.p[candidates[j]] = w[j];
    if (!agrees(probe.at(), sum)) return shape;
  }
  for (int k : candidates) shape.linear[k] = true;
  shape.zero_offset = zero;
  return shape;
}

void widen_linear_bounds(Term &term, TimeRows &rows, const std::vector<bool> &keep, double data_max,
                         double reach) {
  if (!(data_max > 0.0) || !std::isfinite(data_max)) return;
  const TermShape shape = term_shape(term, rows);
  const MODEL_record *m = term.model;
  Probe probe(m, rows);
  for (int k = 0; k < m->param_count; ++k)
    probe.p[k] = shape.linear[k]
                     ? 0.0f
                     : static_cast<float>(0.5 * (term.bounds.lower[k] + term.bounds.upper[k]));
  const std::vector<double> f0 = probe.at();
  for (int k = 0; k < m->param_count; ++k) {
    if (!shape.linear[k] || (k < static_cast<int>(keep.size()) && keep[k])) continue;
    probe.p[k] = 1.0f;
    const std::vector<double> fk = probe.at();
    probe.p[k] = 0.0f;
    double col = 0.0;
    for (size_t i = 0; i < fk.size(); ++i) col = std::max(col, std::fabs(fk[i] - f0[i]));
    if (!(col > 0.0) || !std::isfinite(col)) continue;
    const double w =
        std::min(reach * data_max / col, static_cast<double>(std::numeric_limits<float>::max()));
    double &lo = term.bounds.lower[k], &hi = term.bounds.upper[k];
    if (lo < 0.0) lo = std::min(lo, -w);
    if (hi > 0.0) hi = std::max(hi, w);
  }
}

BoxSearch::BoxSearch(const std::vector<Term> &terms, TimeRows &rows, const SearchOptions &options)
    : terms_(terms), rows_(&rows), options_(options), m_(rows.count()) {
  for (size_t t = 0; t < terms_.size(); ++t) {
    first_param_.push_back(box_.lo.size());
    box_.append(terms_[t].bounds);
    term_of_param_.resize(box_.lo.size(), static_cast<int>(t));
  }
  const size_t m = static_cast<size_t>(m_);
  const size_t nfree = box_.free_index.size();
  full_.assign(box_.lo.size(), 0.0);
  fparams_.assign(box_.lo.size() + 1, 0.0f);
  out_.assign(m + 1, 0.0f);
  base_out_.assign(m + 1, 0.0f);
  if (options_.refinements < 1) options_.refinements = 1;
  // Work arrays: per searched parameter and per point.
  for (std::vector<double> *v : {&z_, &zu_, &last_z_, &diag_, &qtf_, &wa1_, &wa2_, &wa3_})
    v->assign(nfree, 0.0);
  for (std::vector<double> *v : {&fvec_, &wa4_, &res_, &last_res_, &work_, &ytil_})
    v->assign(m, 0.0);
  fjac_.assign(m * nfree, 0.0);
  ipvt_.assign(nfree, 0);
  std::vector<TermShape> shapes;
  for (const Term &t : terms_) shapes.push_back(term_shape(t, rows));
  make_plan(projected_, shapes, true);
  make_plan(full_plan_, shapes, false);
}

void BoxSearch::make_plan(Plan &plan, const std::vector<TermShape> &shapes, bool project) {
  const size_t nterms = terms_.size();
  plan.term_varies.assign(nterms, false);
  plan.zero_offset.assign(nterms, false);
  plan.term_beta.assign(nterms, {});
  std::vector<std::vector<int>> linear_of(nterms);
  for (int k : box_.free_index) {
    const int t = term_of_param_[k];
    if (project && shapes[t].linear[k - first_param_[t]]) {
      linear_of[t].push_back(k);
    } else {
      plan.theta.push_back(k);
      plan.term_varies[t] = true;
    }
  }
  // The columns of the terms that never change come first.
  for (bool varying : {false, true})
    for (size_t t = 0; t < nterms; ++t) {
      if (plan.term_varies[t] != varying) continue;
      plan.zero_offset[t] = project && shapes[t].zero_offset;
      for (int k : linear_of[t]) {
        plan.term_beta[t].push_back(static_cast<int>(plan.beta.size()));
        plan.beta.push_back(k);
      }
      if (!varying) plan.fixed_columns += static_cast<int>(linear_of[t].size());
    }
  const size_t m = static_cast<size_t>(m_), nb = plan.beta.size();
  plan.offset.assign(m, 0.0);
  plan.q.assign(m * nb, 0.0);
  plan.r.assign(nb * nb, 0.0);
  std::copy(box_.lo.begin(), box_.lo.end(), full_.begin());
  for (int k : plan.beta) full_[k] = 0.0;
  for (size_t t = 0; t < nterms; ++t) {
    if (plan.term_varies[t]) continue;
    std::fill(base_out_.begin(), base_out_.end(), 0.0f);
    if (!plan.zero_offset[t]) evaluate_term(t, base_out_.data());
    for (size_t i = 0; i < m; ++i) plan.offset[i] += base_out_[i];
    for (int b : plan.term_beta[t]) {
      full_[plan.beta[b]] = 1.0;
      evaluate_term(t, out_.data());
      full_[plan.beta[b]] = 0.0;
      for (size_t i = 0; i < m; ++i)
        plan.q[b * m + i] = static_cast<double>(out_[i]) - static_cast<double>(base_out_[i]);
      orthogonalize(plan.q, plan.r, b, static_cast<int>(nb));
    }
  }
}

void BoxSearch::evaluate_term(size_t t, float *dest) {
  const MODEL_record *m = terms_[t].model;
  for (int k = 0; k < m->param_count; ++k)
    fparams_[k] = static_cast<float>(full_[first_param_[t] + k]);
  m->evaluate(fparams_.data(), m_, rows_->rows.data(), dest);
}

void BoxSearch::set_theta(const Plan &plan, const double *u) {
  std::copy(box_.lo.begin(), box_.lo.end(), full_.begin());
  for (size_t j = 0; j < plan.theta.size(); ++j) {
    const int k = plan.theta[j];
    full_[k] = box_.lo[k] + u[j] * (box_.hi[k] - box_.lo[k]);
  }
  for (int k : plan.beta) full_[k] = 0.0;
}

// Modified Gram-Schmidt, a second time over when the first lost nearly
// all of the column's length.
void BoxSearch::orthogonalize(std::vector<double> &q, std::vector<double> &r, int col,
                              int ncol) const {
  const size_t m = static_cast<size_t>(m_);
  double *c = &q[col * m];
  double *rc = &r[static_cast<size_t>(col) * ncol];
  std::fill(rc, rc + ncol, 0.0);
  const double norm0 = std::sqrt(dot(c, c, m));
  double norm = norm0;
  for (int pass = 0; pass < 2 && col > 0; ++pass) {
    for (int j = 0; j < col; ++j) {
      const double d = dot(&q[j * m], c, m);
      rc[j] += d;
      take_off(c, d, &q[j * m], m);
    }
    const double before = norm;
    norm = std::sqrt(dot(c, c, m));
    // One pass leaves the column orthogonal to about eps * before / norm.
    if (norm > 1e-3 * before) break;
  }
  if (!(norm > kDependent * norm0) || !std::isfinite(norm)) {
    std::fill(c, c + m, 0.0);
    return;
  }
  const double inv = 1.0 / norm;
  for (size_t i = 0; i < m; ++i) c[i] *= inv;
  rc[col] = norm;
}

void BoxSearch::prepare(const Plan &plan) {
  const size_t m = static_cast<size_t>(m_);
  const size_t nb = plan.beta.size();
  q_ = plan.q;
  r_ = plan.r;
  q_.resize(m * nb);
  r_.resize(nb * nb);
  coef_.assign(nb, 0.0);
  beta_.assign(nb, 0.0);
  fixed_coef_.assign(plan.fixed_columns, 0.0);
  for (size_t i = 0; i < m; ++i) ytil_[i] = static_cast<double>(data_[i]) - plan.offset[i];
  for (int b = 0; b < plan.fixed_columns; ++b) {
    fixed_coef_[b] = dot(&q_[b * m], ytil_.data(), m);
    take_off(ytil_.data(), fixed_coef_[b], &q_[b * m], m);
  }
  ytil_squares_ = dot(ytil_.data(), ytil_.data(), m);
}

double BoxSearch::project(const Plan &plan, const double *u, bool residuals) {
  const size_t m = static_cast<size_t>(m_);
  const int nb = static_cast<int>(plan.beta.size()), nf = plan.fixed_columns;
  set_theta(plan, u);
  // The terms that vary: their values with beta = 0 (the offset, kept in
  // work_) and the columns of their linear parameters.
  bool offset = false;
  for (size_t t = 0; t < terms_.size(); ++t) {
    if (!plan.term_varies[t]) continue;
    if (plan.zero_offset[t]) {
      std::fill(base_out_.begin(), base_out_.end(), 0.0f);
    } else {
      evaluate_term(t, base_out_.data());
      if (!all_finite(base_out_.data(), m)) return kNoFit;
      if (!offset) std::fill(work_.begin(), work_.end(), 0.0);
      offset = true;
      for (size_t i = 0; i < m; ++i) work_[i] += base_out_[i];
    }
    for (int b : plan.term_beta[t]) {
      full_[plan.beta[b]] = 1.0;
      evaluate_term(t, out_.data());
      full_[plan.beta[b]] = 0.0;
      if (!all_finite(out_.data(), m)) return kNoFit;
      double *c = &q_[b * m];
      for (size_t i = 0; i < m; ++i)
        c[i] = static_cast<double>(out_[i]) - static_cast<double>(base_out_[i]);
      orthogonalize(q_, r_, b, nb);
    }
  }
  // What is left to fit: the data less the fixed columns' part, less the
  // offset with its own part along them taken off too.
  const double *rest = ytil_.data();
  std::copy(fixed_coef_.begin(), fixed_coef_.end(), coef_.begin());
  if (offset) {
    for (int b = 0; b < nf; ++b) {
      const double d = dot(&q_[b * m], work_.data(), m);
      coef_[b] -= d;
      take_off(work_.data(), d, &q_[b * m], m);
    }
    for (size_t i = 0; i < m; ++i) res_[i] = ytil_[i] - work_[i];
    rest = res_.data();
  }
  double rss = offset ? dot(rest, rest, m) : ytil_squares_;
  for (int b = nf; b < nb; ++b) {
    coef_[b] = dot(&q_[b * m], rest, m);
    rss -= coef_[b] * coef_[b];
  }
  if (residuals) {
    if (rest != res_.data()) std::copy(ytil_.begin(), ytil_.end(), res_.begin());
    for (int b = nf; b < nb; ++b) take_off(res_.data(), coef_[b], &q_[b * m], m);
    rss = dot(res_.data(), res_.data(), m);
  }
  for (int b = nb - 1; b >= 0; --b) {
    const double diag = r_[b + static_cast<size_t>(b) * nb];
    if (diag == 0.0) {
      beta_[b] = 0.0;
      continue;
    }
    double s = coef_[b];
    for (int j = b + 1; j < nb; ++j) s -= r_[b + static_cast<size_t>(j) * nb] * beta_[j];
    beta_[b] = s / diag;
  }
  if (!std::isfinite(rss)) return kNoFit;
  return std::max(rss, 0.0);
}

int BoxSearch::lm_callback(const double *z, double *fvec, double *fjac, int iflag) {
  const Plan &plan = *active_;
  const int m = m_;
  const int nth = static_cast<int>(plan.theta.size());
  for (int j = 0; j < nth; ++j) zu_[j] = u_of_z(z[j]);
  // The Jacobian is asked for at the point last evaluated, as a rule.
  if (!(iflag == 2 && have_last_ && std::equal(z, z + nth, last_z_.begin()))) {
    have_last_ = false;
    const double rss = project(plan, zu_.data(), true);
    if (rss == kNoFit) return -1;  // stop: the model left the finite range
    std::copy(res_.begin(), res_.end(), last_res_.begin());
    std::copy(z, z + nth, last_z_.begin());
    have_last_ = true;
    if (start_rss_ == kNoFit) start_rss_ = rss;  // the local search's first point
  }
  if (iflag == 1) {
    std::copy(last_res_.begin(), last_res_.end(), fvec);
    return 0;
  }
  for (int j = 0; j < nth; ++j) {
    const double u = zu_[j];
    const double h = u + kDiffStep <= 1.0 ? kDiffStep : -kDiffStep;
    zu_[j] = u + h;
    const double f = project(plan, zu_.data(), true);
    zu_[j] = u;
    if (f == kNoFit) return -1;
    const double chain = 0.5 * std::cos(z[j]) / h;  // du/dz over the step
    double *col = fjac + static_cast<size_t>(j) * m;
    for (int i = 0; i < m; ++i) col[i] = (res_[i] - last_res_[i]) * chain;
  }
  return 0;
}

// One local search from u (updated in place); the RSS of the better of
// its result and the start.
double BoxSearch::refine(const Plan &plan, double *u) {
  const int m = m_;
  const int nth = static_cast<int>(plan.theta.size());
  for (int j = 0; j < nth; ++j) z_[j] = z_of_u(u[j]);
  active_ = &plan;
  have_last_ = false;
  start_rss_ = kNoFit;
  const int max_evals = options_.max_evals > 0 ? options_.max_evals : 100 * nth + 100;
  int nfev = 0, njev = 0;
  const int info =
      lmder(lm_residuals, this, m, nth, z_.data(), fvec_.data(), fjac_.data(), m, 1e-7, 1e-7, 0.0,
            max_evals, diag_.data(), 1, 100.0, 0, &nfev, &njev, ipvt_.data(), qtf_.data(),
            wa1_.data(), wa2_.data(), wa3_.data(), wa4_.data());
  if (info == 0 || start_rss_ == kNoFit) return start_rss_;  // nothing done
  // lmder leaves z at its best point and fvec at the residuals there, also
  // when stopped by the callback.
  for (int j = 0; j < nth; ++j) zu_[j] = u_of_z(z_[j]);
  const double f = dot(fvec_.data(), fvec_.data(), static_cast<size_t>(m));
  if (!(f < start_rss_)) return start_rss_;
  std::copy(zu_.begin(), zu_.begin() + nth, u);
  return f;
}

double BoxSearch::noise_floor() const {
  const int m = m_;
  if (m < 3) return 0.0;
  // For white noise of variance s2 each second difference has variance
  // 6 s2; a smooth signal adds little to them.
  double sum = 0.0;
  for (int i = 1; i + 1 < m; ++i) {
    const double d = static_cast<double>(data_[i + 1]) - 2.0 * data_[i] + data_[i - 1];
    sum += d * d;
  }
  const double s2 = sum / (6.0 * (m - 2));
  // The RSS of a right fit is about s2 per residual degree of freedom,
  // give or take sqrt(2 / dof) of it: two of those are allowed.
  const double dof = std::max(1, m - free_count());
  return s2 * dof * (1.0 + 2.0 * std::sqrt(2.0 / dof));
}

double BoxSearch::search(const Plan &plan, const std::vector<double> *extra_start, uint64_t index,
                         std::vector<double> &best_u) {
  const int nth = static_cast<int>(plan.theta.size());
  prepare(plan);
  best_u.assign(nth, 0.5);
  if (nth == 0) return project(plan, best_u.data(), false);
  // Samples: a given start, the box centre, then points of this series'
  // own stream.
  const int first = extra_start != nullptr ? 1 : 0;
  const int ns = (options_.samples > 0 ? options_.samples : 4 * nth + 8) + first;
  samples_.resize(static_cast<size_t>(ns) * nth);
  sample_rss_.resize(ns);
  Stream rng{options_.seed * 0xD1B54A32D192ED03ull ^ (index + 1) * 0x9E3779B97F4A7C15ull};
  for (int s = 0; s < ns; ++s) {
    double *u = &samples_[static_cast<size_t>(s) * nth];
    for (int j = 0; j < nth; ++j)
      u[j] = s < first ? (*extra_start)[j] : s == first ? 0.5 : rng.unit();
    sample_rss_[s] = project(plan, u, false);
  }
  order_.resize(ns);
  std::iota(order_.begin(), order_.end(), 0);
  std::stable_sort(order_.begin(), order_.end(),
                   [&](int a, int b) { return sample_rss_[a] < sample_rss_[b]; });
  // Refine from the best samples that lie apart from those already
  // taken, until two refinements agree on the best minimum or one fits
  // down to the noise.
  double best = kNoFit;
  std::vector<int> taken;
  const double apart = 0.01 * nth;
  u_.resize(nth);
  for (int s : order_) {
    if (static_cast<int>(taken.size()) >= options_.refinements || !(sample_rss_[s] < kNoFit)) break;
    const double *u = &samples_[static_cast<size_t>(s) * nth];
    bool near = false;
    for (int t : taken)
      near = near || squared_distance(u, &samples_[static_cast<size_t>(t) * nth], nth) < apart;
    if (near) continue;
    taken.push_back(s);
    std::copy(u, u + nth, u_.begin());
    const double f = refine(plan, u_.data());
    const bool agree = best < kNoFit && std::fabs(f - best) <= kSameMinimum * best;
    if (f < best) {
      best = f;
      best_u = u_;
    }
    if (agree || best <= floor_) break;
  }
  return best;
}

bool BoxSearch::beta_in_bounds() const {
  for (size_t b = 0; b < projected_.beta.size(); ++b) {
    const int k = projected_.beta[b];
    if (!(beta_[b] >= box_.lo[k] && beta_[b] <= box_.hi[k])) return false;
  }
  return true;
}

double BoxSearch::model_rss(const double *params) {
  const size_t m = static_cast<size_t>(m_);
  std::copy(params, params + full_.size(), full_.begin());
  std::fill(work_.begin(), work_.end(), 0.0);
  for (size_t t = 0; t < terms_.size(); ++t) {
    evaluate_term(t, out_.data());
    for (size_t i = 0; i < m; ++i) work_[i] += out_[i];
  }
  double rss = 0.0;
  for (size_t i = 0; i < m; ++i) {
    const double r = static_cast<double>(data_[i]) - work_[i];
    rss += r * r;
  }
  return std::isfinite(rss) ? rss : kNoFit;
}

double BoxSearch::largest_value() const {
  double top = 0.0;
  for (int i = 0; i < m_; ++i) top = std::max(top, std::fabs(static_cast<double>(data_[i])));
  return top;
}

double BoxSearch::fit(const float *data, uint64_t index, double *params) {
  data_ = data;
  floor_ = noise_floor();
  rounding_ = 1e-6 * largest_value();
  std::vector<double> &u = best_u_;
  std::vector<double> start;  // where the search over every free parameter starts
  if (!projected_.beta.empty()) {
    double f = search(projected_, nullptr, index, u);
    if (f < kNoFit) f = project(projected_, u.data(), false);
    if (f < kNoFit) {
      for (size_t b = 0; b < projected_.beta.size(); ++b) full_[projected_.beta[b]] = beta_[b];
      std::copy(full_.begin(), full_.end(), params);
      // The models themselves must agree with the projection, up to their
      // single-precision rounding: a parameter taken for linear that is not
      // so over the whole box would show here.
      const double rss = beta_in_bounds() ? model_rss(params) : kNoFit;
      if (rss <= kModelAgrees * f + m_ * rounding_ * rounding_) {
        data_ = nullptr;
        return rss;
      }
      // Otherwise search every free parameter, from the exact solution
      // brought back inside the box.
      for (int k : full_plan_.theta)
        start.push_back(clamp01((params[k] - box_.lo[k]) / (box_.hi[k] - box_.lo[k])));
    }
  }
  search(full_plan_, start.empty() ? nullptr : &start, index, u);
  set_theta(full_plan_, u.data());
  std::copy(full_.begin(), full_.end(), params);
  const double rss = model_rss(params);
  data_ = nullptr;
  return rss;
}

}  // namespace krvex
