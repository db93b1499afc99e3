// inference.cpp -- F and its p-value, R², information criteria, standard
// errors and the fitted curve; see inference.h.
#include "inference.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace krvex {

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The continued fraction of I_x(a, b) (modified Lentz), to be multiplied
// by x^a (1-x)^b / (a B(a, b)); converges quickly for x < (a+1)/(a+b+2).
double beta_fraction(double a, double b, double x) {
  const double tiny = 1e-300, eps = 1e-16;
  double c = 1.0, d = 1.0 - (a + b) * x / (a + 1.0);
  if (std::fabs(d) < tiny) d = tiny;
  d = 1.0 / d;
  double h = d;
  for (int m = 1; m <= 100000; ++m) {
    const double m2 = 2.0 * m;
    double aa = m * (b - m) * x / ((a + m2 - 1.0) * (a + m2));
    d = 1.0 + aa * d;
    if (std::fabs(d) < tiny) d = tiny;
    c = 1.0 + aa / c;
    if (std::fabs(c) < tiny) c = tiny;
    d = 1.0 / d;
    h *= d * c;
    aa = -(a + m) * (a + b + m) * x / ((a + m2) * (a + m2 + 1.0));
    d = 1.0 + aa * d;
    if (std::fabs(d) < tiny) d = tiny;
    c = 1.0 + aa / c;
    if (std::fabs(c) < tiny) c = tiny;
    d = 1.0 / d;
    const double del = d * c;
    h *= del;
    if (std::fabs(del - 1.0) < eps) break;
  }
  return h;
}

// ln Gamma(z) less its Stirling approximation (z - 1/2) ln z - z + ln(2 pi)/2:
// a small number, from its series for z >= 10 and from lgamma below.
double stirling_rest(double z) {
  const double half_log_2pi = 0.91893853320467274178;
  if (z < 10.0) return std::lgamma(z) - (z - 0.5) * std::log(z) + z - half_log_2pi;
  const double r = 1.0 / z, r2 = r * r;
  return r * (1.0 / 12 - r2 * (1.0 / 360 - r2 * (1.0 / 1260 - r2 * (1.0 / 1680 - r2 / 1188))));
}

// x^a (1-x)^b / (a B(a, b)) times the fraction: I_x(a, b) where the
// fraction converges.  The logarithm of the front is taken as
// a ln(x (a+b) / a) + b ln((1-x) (a+b) / b) + ln(a b / (a+b)) / 2 - ln(2 pi) / 2
// plus the small Stirling remainders, so that no large terms cancel when
// a or b is large (a plain lgamma difference loses about 1e-11 there).
double beta_direct(double a, double b, double x, double one_minus_x) {
  const double half_log_2pi = 0.91893853320467274178;
  const double d = x * b - one_minus_x * a;  // x (a+b) - a
  // ln(v (a+b) / c) for v = c/(a+b) + e/(a+b): through log1p near 1.
  const auto log_ratio = [&](double v, double c, double e) {
    return std::fabs(e / c) < 0.5 ? std::log1p(e / c) : std::log(v) + std::log((a + b) / c);
  };
  const double log_front = a * log_ratio(x, a, d) + b * log_ratio(one_minus_x, b, -d) +
                           0.5 * std::log(a / (a + b) * b) - half_log_2pi + stirling_rest(a + b) -
                           stirling_rest(a) - stirling_rest(b);
  return std::exp(log_front) * beta_fraction(a, b, x) / a;
}

}  // namespace

int bound_side(double v, double lo, double hi) {
  if (!(hi > lo)) return 0;
  const double near = kAtBoundShare * (hi - lo);
  if (v <= lo + near) return -1;
  if (v >= hi - near) return 1;
  return 0;
}

double beta_regularized(double a, double b, double x, double one_minus_x) {
  if (!(a > 0.0) || !(b > 0.0) || !(x >= 0.0) || !(one_minus_x >= 0.0)) return kNaN;
  if (x <= 0.0) return 0.0;
  if (one_minus_x <= 0.0) return 1.0;
  if (x < (a + 1.0) / (a + b + 2.0)) return beta_direct(a, b, x, one_minus_x);
  return 1.0 - beta_direct(b, a, one_minus_x, x);
}

double f_upper_tail(double f, double df1, double df2) {
  if (!(df1 > 0.0) || !(df2 > 0.0) || std::isnan(f)) return kNaN;
  if (f <= 0.0) return 1.0;
  if (std::isinf(f)) return 0.0;
  // P(F' >= f) = I_x(df2/2, df1/2) with x = df2 / (df2 + df1 f).
  const double scaled = df1 * f, total = df2 + scaled;
  return beta_regularized(0.5 * df2, 0.5 * df1, df2 / total, scaled / total);
}

std::string p_value_label(const FitShape &shape) {
  return "p(F) df=" + std::to_string(shape.df1()) + "," + std::to_string(shape.df2());
}

FitStats fit_stats(const FitShape &shape, double rss, double rss0, double tss) {
  FitStats s;
  s.rss = rss;
  s.r2 = tss > 0.0 ? 1.0 - rss / tss : 0.0;
  const int df1 = shape.df1(), df2 = shape.df2();
  if (df1 > 0 && df2 > 0) {
    if (rss <= 0.0)
      s.f = rss0 > 0.0 ? FLT_MAX : 0.0;
    else
      s.f = std::min(std::max((rss0 - rss) / df1 / (rss / df2), 0.0), static_cast<double>(FLT_MAX));
    s.p = f_upper_tail(s.f, df1, df2);
  } else {
    s.p = kNaN;
  }
  const double n = shape.points, k = shape.free_params;
  const double fit = rss > 0.0 ? n * std::log(rss / n) : -std::numeric_limits<double>::infinity();
  s.aic = std::max(fit + 2.0 * k, -static_cast<double>(FLT_MAX));
  s.bic = std::max(fit + k * std::log(n), -static_cast<double>(FLT_MAX));
  return s;
}

FitCurve::FitCurve(const std::vector<Term> &terms, TimeRows &rows)
    : terms_(terms), rows_(&rows), n_(rows.count()) {
  for (size_t t = 0; t < terms_.size(); ++t) {
    first_.push_back(lo_.size());
    lo_.insert(lo_.end(), terms_[t].bounds.lower.begin(), terms_[t].bounds.lower.end());
    hi_.insert(hi_.end(), terms_[t].bounds.upper.begin(), terms_[t].bounds.upper.end());
    term_of_.resize(lo_.size(), static_cast<int>(t));
  }
  fp_.assign(lo_.size() + 1, 0.0f);
  out_.assign(static_cast<size_t>(n_) + 1, 0.0f);
  plus_.assign(static_cast<size_t>(n_), 0.0);
  minus_.assign(static_cast<size_t>(n_), 0.0);
  half_.assign(static_cast<size_t>(n_), 0.0);
}

void FitCurve::values(const double *params, double *out) {
  for (int i = 0; i < n_; ++i) out[i] = 0.0;
  size_t first = 0;
  for (const Term &t : terms_) {
    const int np = t.model->param_count;
    for (int k = 0; k < np; ++k) fp_[k] = static_cast<float>(params[first + k]);
    if (np == 0) fp_[0] = 0.0f;
    t.model->evaluate(fp_.data(), n_, rows_->rows.data(), out_.data());
    for (int i = 0; i < n_; ++i) out[i] += out_[i];
    first += static_cast<size_t>(np);
  }
}

void FitCurve::term_values(size_t t, const double *params, double *out) {
  const Term &term = terms_[t];
  const int np = term.model->param_count;
  for (int k = 0; k < np; ++k) fp_[k] = static_cast<float>(params[first_[t] + k]);
  if (np == 0) fp_[0] = 0.0f;
  term.model->evaluate(fp_.data(), n_, rows_->rows.data(), out_.data());
  for (int i = 0; i < n_; ++i) out[i] = out_[i];
}

double FitCurve::central_difference(std::vector<double> &p, int k, double h, double *d) {
  const size_t t = static_cast<size_t>(term_of_[k]);
  const double at = p[k];
  const double up = static_cast<float>(at + h), down = static_cast<float>(at - h);
  p[k] = up;
  term_values(t, p.data(), plus_.data());
  p[k] = down;
  term_values(t, p.data(), minus_.data());
  p[k] = at;
  double change = 0.0;
  for (int i = 0; i < n_; ++i) {
    d[i] = (plus_[i] - minus_[i]) / (up - down);
    change = std::max(change, std::fabs(plus_[i] - minus_[i]) / 2);
  }
  return change;
}

void FitCurve::derivative(std::vector<double> &p, int k, double range, double scale, double *d) {
  // The models compute in single precision, so the step must move the
  // term's values well above their rounding, while a central difference
  // errs by the square of the step's effect.  A first step of 1/250 of the
  // parameter's size (or of a hundredth of its range near 0) is kept when
  // it moves the term by 0.3 % to 2 % of its largest |value|, else scaled
  // to move it by 0.5 %; the differences at that step and at half of it
  // are combined (Richardson), which cancels the error of the step's
  // square.  A parameter the term is linear in has its exact column at
  // any step, and the term's rounding weighs least in a step that moves
  // it by about its own size: its first step is the parameter's size.
  const double size = std::max(std::fabs(p[k]), 1e-2 * range);
  double h = (linear_[k] ? 1.0 : 4e-3) * (size > 0.0 ? size : 1.0);
  const double change = central_difference(p, k, h, d);
  if (!(change > 0.0) || !(scale > 0.0)) return;
  if (linear_[k]) {
    // A step that moves the term by less than its largest |value| (a
    // slope whose column is small beside a large baseline) would leave
    // the column only a few digits: it grows to do so.
    const double grow = std::min(scale / change, 1e6);
    if (grow > 1.0) central_difference(p, k, h * grow, d);
    return;
  }
  const double share = change / scale;
  if (share < 3e-3 || share > 2e-2) {
    h *= std::min(std::max(5e-3 / share, 1e-3), 1e3);
    central_difference(p, k, h, d);
  }
  central_difference(p, k, h / 2, half_.data());
  for (int i = 0; i < n_; ++i) d[i] = (4.0 * half_[i] - d[i]) / 3.0;
}

void FitCurve::standard_errors(const double *params, const std::vector<double> &lo,
                               const std::vector<double> &hi, double rss, double *se,
                               const double *peaks) {
  const int np = param_count();
  std::vector<int> est;  // the parameters estimated: free, not at a bound
  int free_params = 0;
  for (int k = 0; k < np; ++k) {
    se[k] = 0.0;
    if (!(hi_[k] > lo_[k])) continue;
    ++free_params;
    if (bound_side(params[k], lo[static_cast<size_t>(k)], hi[static_cast<size_t>(k)]) != 0)
      se[k] = kNaN;
    else
      est.push_back(k);
  }
  const size_t m = est.size(), n = static_cast<size_t>(n_);
  const int dof = n_ - free_params;
  auto all_nan = [&] {
    for (int k : est) se[k] = kNaN;
  };
  if (m == 0) return;
  if (dof <= 0 || !(rss >= 0.0)) return all_nan();
  jac_.assign(n * m, 0.0);
  if (linear_.empty()) {  // which parameters enter their term linearly, found once
    for (const Term &t : terms_) {
      const TermShape shape = term_shape(t, *rows_);
      linear_.insert(linear_.end(), shape.linear.begin(), shape.linear.end());
    }
  }
  // Each term's largest |value| at the fit, the scale of its steps.
  std::vector<double> p(params, params + np), norm(m, 0.0), scale(terms_.size(), 0.0);
  for (size_t t = 0; t < terms_.size(); ++t) {
    if (peaks != nullptr) {
      scale[t] = peaks[t];
      continue;
    }
    term_values(t, p.data(), plus_.data());
    for (int i = 0; i < n_; ++i) scale[t] = std::max(scale[t], std::fabs(plus_[i]));
  }
  for (size_t j = 0; j < m; ++j) {
    double *col = &jac_[j * n];
    const size_t k = static_cast<size_t>(est[j]);
    derivative(p, est[j], hi[k] - lo[k], scale[static_cast<size_t>(term_of_[est[j]])], col);
    for (size_t i = 0; i < n; ++i) norm[j] += col[i] * col[i];
    norm[j] = std::sqrt(norm[j]);
    if (!(norm[j] > 0.0) || !std::isfinite(norm[j])) return all_nan();
  }
  // J'J scaled to a unit diagonal, its Cholesky factor L, and the
  // diagonal of its inverse from L^-1.
  std::vector<double> a(m * m), l(m * m, 0.0);
  for (size_t r = 0; r < m; ++r)
    for (size_t c = 0; c <= r; ++c) {
      double s = 0.0;
      for (size_t i = 0; i < n; ++i) s += jac_[r * n + i] * jac_[c * n + i];
      a[r * m + c] = a[c * m + r] = s / (norm[r] * norm[c]);
    }
  for (size_t j = 0; j < m; ++j) {
    double d = a[j * m + j];
    for (size_t k = 0; k < j; ++k) d -= l[j * m + k] * l[j * m + k];
    if (!(d > 1e-13)) return all_nan();  // the columns are (nearly) dependent
    l[j * m + j] = std::sqrt(d);
    for (size_t r = j + 1; r < m; ++r) {
      double s = a[r * m + j];
      for (size_t k = 0; k < j; ++k) s -= l[r * m + k] * l[j * m + k];
      l[r * m + j] = s / l[j * m + j];
    }
  }
  // inv(A)_jj = sum over rows r of (L^-1)_rj^2: solve L x = e_j.
  const double s2 = rss / dof;
  std::vector<double> x(m);
  for (size_t j = 0; j < m; ++j) {
    double diag = 0.0;
    for (size_t r = 0; r < m; ++r) {
      double v = r == j ? 1.0 : 0.0;
      for (size_t k = j; k < r; ++k) v -= l[r * m + k] * x[k];
      x[r] = r < j ? 0.0 : v / l[r * m + r];
      diag += x[r] * x[r];
    }
    se[est[j]] = std::sqrt(s2 * diag) / norm[j];
  }
}

}  // namespace krvex
