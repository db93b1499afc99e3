// degenerate.cpp -- warnings for a signal model that cannot fit this run
// with its bounds; see degenerate.h.
#include "degenerate.h"

#include <algorithm>
#include <cmath>

#include "catalogue.h"

namespace krvex {

namespace {

// Points of the box sampled (a Halton sequence, after the centre).
const int kSamples = 64;
// Relative size of the part of a signal outside the baseline's columns
// below which it counts as a copy of them (the models compute in single
// precision).
const double kInSpan = 1e-4;
// Share of a signal's sum of squares at one time point from which the
// signal is taken to fit that point alone (e^t sampled each second puts
// 86 % on its last point).
const double kOnePoint = 0.8;

const int kPrimes[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59, 61, 67, 71};

double halton(int index, int base) {
  double f = 1.0, r = 0.0;
  for (int i = index; i > 0; i /= base) {
    f /= base;
    r += f * (i % base);
  }
  return r;
}

// The model's values at `p` over the run; false where it gives none (a
// parameter it refuses) or one that is not finite.
bool values(const RunModels &run, const krfit_model *m, const std::vector<double> &p,
            std::vector<double> &v) {
  const int n = static_cast<int>(run.times.size());
  std::vector<float> out(static_cast<size_t>(n) + 1, 0.0f);
  krfit_error err;
  if (krfit_model_evaluate(m, p.data(), n, run.times.data(),
                           run.regressor.empty() ? nullptr : run.regressor.data(), out.data(),
                           &err) != 0)
    return false;
  v.assign(out.begin(), out.end() - 1);
  return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

// Orthonormal columns spanning the noise model's values: its values with
// every parameter 0, and the change as each parameter goes to 1 (all of
// them for a model linear in its parameters, as the baselines are).
std::vector<std::vector<double>> baseline_basis(const RunModels &run) {
  const int np = krfit_model_param_count(run.noise);
  std::vector<double> p(static_cast<size_t>(np) + 1, 0.0), base;
  if (!values(run, run.noise, p, base)) return {};
  std::vector<std::vector<double>> cols = {base};
  for (int k = 0; k < np; ++k) {
    p[k] = 1.0;
    std::vector<double> c;
    if (values(run, run.noise, p, c)) {
      for (size_t i = 0; i < c.size(); ++i) c[i] -= base[i];
      cols.push_back(c);
    }
    p[k] = 0.0;
  }
  std::vector<std::vector<double>> basis;
  for (std::vector<double> &c : cols) {
    double before = 0.0;
    for (double x : c) before += x * x;
    for (const std::vector<double> &b : basis) {
      double d = 0.0;
      for (size_t i = 0; i < c.size(); ++i) d += b[i] * c[i];
      for (size_t i = 0; i < c.size(); ++i) c[i] -= d * b[i];
    }
    double after = 0.0;
    for (double x : c) after += x * x;
    if (!(after > 0.0) || !(after > 1e-18 * before)) continue;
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

bool one_point(const std::vector<double> &s) {
  double total = 0.0, top = 0.0;
  for (double x : s) {
    total += x * x;
    top = std::max(top, x * x);
  }
  return s.size() >= 3 && top >= kOnePoint * total;
}

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

std::string with_unit(double v, const std::string &unit) {
  return number(v) + (unit.empty() || unit == "1" ? "" : " " + unit);
}

std::string param_name(const krfit_model *m, int k) {
  return std::string("signal:") + krfit_model_param_label(m, k);
}

}  // namespace

RunModels::RunModels(const krfit_fit *fit, const krfit_model *s, const krfit_model *n,
                     std::vector<double> t, std::vector<double> r)
    : signal(s), noise(n), times(std::move(t)), regressor(std::move(r)) {
  for (int k = 0; k < krfit_model_param_count(s); ++k) {
    double lo = 0.0, hi = 0.0;
    krfit_fit_bounds(fit, KRFIT_SIGNAL, k, &lo, &hi);
    signal_lo.push_back(lo);
    signal_hi.push_back(hi);
  }
  for (int k = 0; k < krfit_model_param_count(n); ++k) {
    double lo = 0.0, hi = 0.0;
    krfit_fit_bounds(fit, KRFIT_NOISE, k, &lo, &hi);
    noise_lo.push_back(lo);
    noise_hi.push_back(hi);
  }
}

Degeneracy signal_degeneracy(const RunModels &run) {
  const int np = krfit_model_param_count(run.signal);
  if (np == 0 || run.times.empty()) return Degeneracy::kNone;
  const std::vector<std::vector<double>> basis = baseline_basis(run);
  bool zero = true, baseline = true, lone = true;
  int informative = 0;
  std::vector<double> p(static_cast<size_t>(np) + 1, 0.0), s;
  for (int j = 0; j <= kSamples; ++j) {
    for (int k = 0; k < np; ++k) {
      const double w = j == 0 ? 0.5 : halton(j, kPrimes[k % 20]);
      p[k] = run.signal_lo[k] + w * (run.signal_hi[k] - run.signal_lo[k]);
    }
    if (!values(run, run.signal, p, s)) continue;
    ++informative;
    // A sample with its amplitude at 0 says nothing of the shape.
    if (std::all_of(s.begin(), s.end(), [](double x) { return x == 0.0; })) continue;
    zero = false;
    baseline = baseline && in_span(s, basis);
    lone = lone && one_point(s);
  }
  if (informative == 0) return Degeneracy::kNone;
  if (zero) return Degeneracy::kZero;
  if (baseline) return Degeneracy::kBaseline;
  if (lone) return Degeneracy::kOnePoint;
  return Degeneracy::kNone;
}

std::vector<std::string> degeneracy_warnings(const RunModels &run, const std::vector<bool> &given) {
  std::vector<std::string> out;
  const krfit_model *m = run.signal;
  if (run.times.empty()) return out;
  const double first = *std::min_element(run.times.begin(), run.times.end());
  const double last = *std::max_element(run.times.begin(), run.times.end());
  const std::string span = "this run (t = " + number(first) + " to " + number(last) + " s)";
  int named = -1;  // the parameter the warning names
  const Degeneracy how = signal_degeneracy(run);
  if (how != Degeneracy::kNone) {
    std::string what;
    if (how == Degeneracy::kZero) what = " is 0 at every time point of " + span;
    if (how == Degeneracy::kBaseline)
      what = std::string(" is a copy of the baseline's columns (noise model ") +
             krfit_model_label(run.noise) + ") over " + span;
    if (how == Degeneracy::kOnePoint) what = " leaves only one time point of " + span;
    std::string fix = "; widen the bounds of its parameters with -sbound K LO HI";
    for (int k = 0; k < krfit_model_param_count(m) && named < 0; ++k) {
      double lo, hi;
      if (!run_range(m, k, first, last, lo, hi)) continue;
      RunModels tried = run;
      tried.signal_lo[k] = lo;
      tried.signal_hi[k] = hi;
      if (signal_degeneracy(tried) != Degeneracy::kNone) continue;
      named = k;
      const std::string unit = param_unit(m, k);
      const double now_lo = run.signal_lo[k], now_hi = run.signal_hi[k];
      fix =
          "; " + param_name(m, k) +
          (now_lo == now_hi ? " is fixed at " + with_unit(now_lo, unit)
                            : " is " + with_unit(now_lo, unit) + " to " + with_unit(now_hi, unit)) +
          ": give it a range that fits the run, e.g. -sbound " + std::to_string(k) + " " +
          number(lo) + " " + number(hi);
    }
    out.push_back(std::string("** krvex: warning: the signal model ") + krfit_model_label(m) +
                  what + " with its bounds" + fix);
  }
  for (int k = 0; k < krfit_model_param_count(m); ++k) {
    double lo0 = 0.0, hi0 = 0.0;
    krfit_model_default_bounds(m, k, &lo0, &hi0);
    const bool set = k < static_cast<int>(given.size()) && given[k];
    if (set || k == named || lo0 != hi0) continue;
    const std::string unit = param_unit(m, k);
    std::string line = "** krvex: warning: " + param_name(m, k) + " of " + krfit_model_label(m) +
                       " is fixed at " + with_unit(lo0, unit) +
                       " by the model's default bounds and is not fitted; to fit it, give " +
                       "-sbound " + std::to_string(k) + " LO HI";
    double lo, hi;
    if (run_range(m, k, first, last, lo, hi))
      line += ", e.g. -sbound " + std::to_string(k) + " " + number(lo) + " " + number(hi) +
              " for " + span;
    out.push_back(line);
  }
  return out;
}

void warn_degenerate(std::FILE *to, const RunModels &run, const std::vector<bool> &given) {
  for (const std::string &line : degeneracy_warnings(run, given))
    std::fprintf(to, "%s\n", line.c_str());
}

}  // namespace krvex
