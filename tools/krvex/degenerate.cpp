// degenerate.cpp -- warnings for a signal model that cannot fit this run
// with its bounds; see degenerate.h.
#include "degenerate.h"

#include <algorithm>
#include <cmath>

#include "catalogue.h"

namespace krvex {

namespace {

// Points of the box sampled (a Halton sequence, plus the centre).
const int kSamples = 64;
// Relative size of the part of a signal outside the baseline's columns
// below which it counts as a copy of them (the models compute in single
// precision).
const double kInSpan = 1e-4;
// Share of a signal's sum of squares at one time point from which the
// signal is taken to fit that point alone (e^t sampled each second puts
// 86 % on its last point).
const double kOnePoint = 0.8;

double halton(int index, int base) {
  double f = 1.0, r = 0.0;
  for (int i = index; i > 0; i /= base) {
    f /= base;
    r += f * (i % base);
  }
  return r;
}

const int kPrimes[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59, 61, 67, 71};

// The model's values at `p` (float parameters) on the rows.
std::vector<double> values(const MODEL_record *m, std::vector<float> p, TimeRows &rows) {
  p.resize(static_cast<size_t>(m->param_count) + 1, 0.0f);
  std::vector<float> out(static_cast<size_t>(rows.count()) + 1, 0.0f);
  m->evaluate(p.data(), rows.count(), rows.rows.data(), out.data());
  return std::vector<double>(out.begin(), out.end() - 1);
}

bool finite(const std::vector<double> &v) {
  return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

// Orthonormal columns spanning the noise model's values.
std::vector<std::vector<double>> baseline_basis(const Term &noise, TimeRows &rows) {
  const MODEL_record *m = noise.model;
  const TermShape shape = term_shape(noise, rows);
  std::vector<float> p(static_cast<size_t>(m->param_count), 0.0f);
  for (int k = 0; k < m->param_count; ++k)
    p[k] = shape.linear[k] ? 0.0f
                           : static_cast<float>(0.5 * (noise.bounds.lower[k] + noise.bounds.upper[k]));
  const std::vector<double> base = values(m, p, rows);
  std::vector<std::vector<double>> cols = {base};
  for (int k = 0; k < m->param_count; ++k) {
    if (!shape.linear[k]) continue;
    std::vector<float> q = p;
    q[k] = 1.0f;
    std::vector<double> c = values(m, q, rows);
    for (size_t i = 0; i < c.size(); ++i) c[i] -= base[i];
    cols.push_back(c);
  }
  std::vector<std::vector<double>> basis;
  for (std::vector<double> &c : cols) {
    if (!finite(c)) continue;
    double before = 0.0;
    for (double x : c) before += x * x;
    for (const std::vector<double> &b : basis) {
      double d = 0.0;
      for (size_t i = 0; i < c.size(); ++i) d += b[i] * c[i];
      for (size_t i = 0; i < c.size(); ++i) c[i] -= d * b[i];
    }
    double after = 0.0;
    for (double x : c) after += x * x;
    if (!(after > 1e-18 * before) || !(after > 0.0)) continue;
    for (double &x : c) x /= std::sqrt(after);
    basis.push_back(c);
  }
  return basis;
}

bool in_span(const std::vector<double> &s, const std::vector<std::vector<double>> &basis) {
  std::vector<double> r = s;
  double total = 0.0;
  for (double x : s) total += x * x;
  for (const std::vector<double> &b : basis) {
    double d = 0.0;
    for (size_t i = 0; i < r.size(); ++i) d += b[i] * r[i];
    for (size_t i = 0; i < r.size(); ++i) r[i] -= d * b[i];
  }
  double rest = 0.0;
  for (double x : r) rest += x * x;
  return rest <= kInSpan * kInSpan * total;
}

// The place of the largest |value| when it holds nearly all of the sum of
// squares, else -1.
int lone_point(const std::vector<double> &s) {
  double total = 0.0, top = 0.0;
  int at = -1;
  for (size_t i = 0; i < s.size(); ++i) {
    total += s[i] * s[i];
    if (s[i] * s[i] > top) top = s[i] * s[i], at = static_cast<int>(i);
  }
  return s.size() >= 3 && top >= kOnePoint * total ? at : -1;
}

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

void time_span(TimeRows &rows, double &first, double &last) {
  first = last = rows.count() > 0 ? rows.rows[0][1] : 0.0;
  for (int i = 0; i < rows.count(); ++i) {
    first = std::min(first, static_cast<double>(rows.rows[i][1]));
    last = std::max(last, static_cast<double>(rows.rows[i][1]));
  }
}

std::string with_unit(double v, const std::string &unit) {
  return number(v) + (unit.empty() || unit == "1" ? "" : " " + unit);
}

std::string param_name(const MODEL_record *m, int k) {
  return std::string("signal:") + m->param_labels[k];
}

}  // namespace

Degeneracy signal_degeneracy(const Term &signal, const Term &noise, TimeRows &rows) {
  const MODEL_record *m = signal.model;
  if (m->param_count == 0 || rows.count() == 0) return Degeneracy::kNone;
  const TermShape shape = term_shape(signal, rows);
  const std::vector<std::vector<double>> basis = baseline_basis(noise, rows);
  bool zero = true, baseline = true, one_point = true;
  int informative = 0;
  std::vector<float> p(static_cast<size_t>(m->param_count));
  for (int j = 0; j <= kSamples; ++j) {
    int dim = 0;
    for (int k = 0; k < m->param_count; ++k) {
      const double lo = signal.bounds.lower[k], hi = signal.bounds.upper[k];
      if (shape.linear[k]) {
        p[k] = static_cast<float>(hi != 0.0 ? hi : lo);  // away from 0
      } else {
        const double w = j == 0 ? 0.5 : halton(j, kPrimes[dim++ % 20]);
        p[k] = static_cast<float>(lo + w * (hi - lo));
      }
    }
    const std::vector<double> s = values(m, p, rows);
    if (!finite(s)) continue;
    ++informative;
    if (std::all_of(s.begin(), s.end(), [](double x) { return x == 0.0; })) continue;
    zero = false;
    baseline = baseline && in_span(s, basis);
    one_point = one_point && lone_point(s) >= 0;
  }
  if (informative == 0) return Degeneracy::kNone;
  if (zero) return Degeneracy::kZero;
  if (baseline) return Degeneracy::kBaseline;
  if (one_point) return Degeneracy::kOnePoint;
  return Degeneracy::kNone;
}

std::vector<std::string> degeneracy_warnings(const Term &signal, const Term &noise,
                                             TimeRows &rows, const std::vector<bool> &given) {
  std::vector<std::string> out;
  const MODEL_record *m = signal.model;
  double first, last;
  time_span(rows, first, last);
  const std::string run = "this run (t = " + number(first) + " to " + number(last) + " s)";
  const std::string head = std::string("** krvex: warning: the signal model ") + m->model_label;
  int named = -1;  // the parameter the warning names
  const Degeneracy how = signal_degeneracy(signal, noise, rows);
  if (how != Degeneracy::kNone) {
    std::string what;
    if (how == Degeneracy::kZero) what = " is 0 at every time point of " + run;
    if (how == Degeneracy::kBaseline)
      what = std::string(" is a copy of the baseline's columns (noise model ") +
             noise.model->model_label + ") over " + run;
    if (how == Degeneracy::kOnePoint) what = " leaves only one time point of " + run;
    std::string fix;
    for (int k = 0; k < m->param_count && named < 0; ++k) {
      double lo, hi;
      if (!run_range(m, k, first, last, lo, hi)) continue;
      Term tried = signal;
      tried.bounds.lower[k] = lo;
      tried.bounds.upper[k] = hi;
      if (signal_degeneracy(tried, noise, rows) != Degeneracy::kNone) continue;
      named = k;
      const std::string unit = param_unit(m, k);
      const double now_lo = signal.bounds.lower[k], now_hi = signal.bounds.upper[k];
      fix = "; " + param_name(m, k) +
            (now_lo == now_hi ? " is fixed at " + with_unit(now_lo, unit)
                              : " is " + with_unit(now_lo, unit) + " to " + with_unit(now_hi, unit)) +
            ": give it a range that fits the run, e.g. -sbound " + std::to_string(k) + " " +
            number(lo) + " " + number(hi);
    }
    if (named < 0) fix = "; widen the bounds of its parameters with -sbound K LO HI";
    out.push_back(head + what + " with its bounds" + fix);
  }
  for (int k = 0; k < m->param_count; ++k) {
    const bool set = k < static_cast<int>(given.size()) && given[k];
    if (set || k == named || m->lower_bounds[k] != m->upper_bounds[k]) continue;
    const std::string unit = param_unit(m, k);
    std::string line = "** krvex: warning: " + param_name(m, k) + " of " + m->model_label +
                       " is fixed at " + with_unit(m->lower_bounds[k], unit) +
                       " by the model's default bounds and is not fitted; to fit it, give " +
                       "-sbound " + std::to_string(k) + " LO HI";
    double lo, hi;
    if (run_range(m, k, first, last, lo, hi))
      line += ", e.g. -sbound " + std::to_string(k) + " " + number(lo) + " " + number(hi) +
              " for " + run;
    out.push_back(line);
  }
  return out;
}

void warn_degenerate(std::FILE *to, const Term &signal, const Term &noise, TimeRows &rows,
                     const std::vector<bool> &given) {
  for (const std::string &line : degeneracy_warnings(signal, noise, rows, given))
    std::fprintf(to, "%s\n", line.c_str());
}

}  // namespace krvex
