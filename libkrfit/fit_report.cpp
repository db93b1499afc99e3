// fit_report.cpp -- baseline bounds at the data's scale and the report of
// fits at a bound; see fit_report.h.
#include "fit_report.h"

#include <cmath>

#include "inference.h"

namespace krvex {

namespace {

// Share of the series above which a count is warned about.
const double kWarnShare = 0.01;

std::string percent(int64_t count, int64_t total) {
  char buf[32];
  // Gives 0.0% when the total is 0.
  std::snprintf(buf, sizeof buf, "%.1f%%", total > 0 ? 100.0 * count / total : 0.0);
  return buf;
}

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

}  // namespace

void scale_to_data(Term &term, const std::vector<bool> &given) {
  // Every parameter starts marked, and only those flagged in `given` are unmarked. Flags beyond
  // the model's parameter count are ignored.
  term.data_scaled.assign(static_cast<size_t>(term.model->param_count), true);
  for (size_t k = 0; k < given.size() && k < term.data_scaled.size(); ++k)
    if (given[k]) term.data_scaled[k] = false;
}

FitTally::FitTally(const Term &noise, const Term &signal, const std::vector<bool> &own_scale) {
  int at = 0;
  for (const Term *t : {&noise, &signal}) {
    const bool is_noise = t == &noise;
    // `at` counts fixed parameters as well, so index_ holds positions in the full vector of noise
    // then signal parameters. Fixed parameters and those with their own scale are left out. An
    // own_scale vector shorter than the parameters leaves the rest counted.
    for (int k = 0; k < t->model->param_count; ++k, ++at) {
      const double lo = t->bounds.lower[k], hi = t->bounds.upper[k];
      if (!(hi > lo)) continue;  // fixed
      if (at < static_cast<int>(own_scale.size()) && own_scale[at]) continue;
      Param p;
      p.name = std::string(is_noise ? "noise:" : "signal:") + t->model->param_labels[k];
      p.option = std::string(is_noise ? "-nbound " : "-sbound ") + std::to_string(k);
      p.lo = lo;
      p.hi = hi;
      params_.push_back(p);
      index_.push_back(at);
    }
  }
}

void FitTally::add(const double *params, double r2) {
  ++fitted_;
  if (r2 < 0.0) ++negative_r2_;
  for (size_t j = 0; j < params_.size(); ++j) {
    Param &p = params_[j];
    // Each counted parameter adds to the count of the bound it is near, if any, and stays
    // uncounted when it sits well inside its range.
    const int side = bound_side(params[index_[j]], p.lo, p.hi);
    if (side < 0)
      ++p.at_lo;
    else if (side > 0)
      ++p.at_hi;
  }
}

// `other` must come from the same terms and own_scale, so that its params_ line up entry by entry
// with these.
void FitTally::add(const FitTally &other) {
  fitted_ += other.fitted_;
  negative_r2_ += other.negative_r2_;
  for (size_t j = 0; j < params_.size(); ++j) {
    params_[j].at_lo += other.params_[j].at_lo;
    params_[j].at_hi += other.params_[j].at_hi;
  }
}

void FitTally::report(std::FILE *to, const char *what, bool summary) const {
  if (fitted_ == 0) return;
  // A count warns only when it is strictly above 1 % of the fitted series. Example: 1000 fitted
  // need 11 at a bound. With a single fit, 1 is enough.
  const auto warned = [&](int64_t count) { return count > kWarnShare * fitted_; };
  if (summary) {
    std::string at;
    for (const Param &p : params_)
      for (int side = 0; side < 2; ++side) {
        const int64_t n = side == 0 ? p.at_lo : p.at_hi;
        if (n == 0) continue;
        at += (at.empty() ? "" : ", ") + p.name + (side == 0 ? " lower " : " upper ") +
              number(side == 0 ? p.lo : p.hi) + " " + std::to_string(n) + " (" +
              percent(n, fitted_) + ")";
      }
    std::fprintf(to, "++ krvex: %lld %s(s) fitted; R2 < 0 in %lld (%s); at a bound: %s\n",
                 static_cast<long long>(fitted_), what, static_cast<long long>(negative_r2_),
                 percent(negative_r2_, fitted_).c_str(), at.empty() ? "none" : at.c_str());
  }
  // In a summary the warnings name a share of the series; otherwise they speak of "the fit".
  const std::string share_of = summary ? " of the " + std::string(what) + "s" : "";
  for (const Param &p : params_)
    for (int side = 0; side < 2; ++side) {
      const int64_t n = side == 0 ? p.at_lo : p.at_hi;
      if (!warned(n)) continue;
      const std::string bound = number(side == 0 ? p.lo : p.hi);
      std::fprintf(
          to, "** krvex: warning: %s%s ended at the %s bound %s of %s; widen it with %s LO HI\n",
          summary ? percent(n, fitted_).c_str() : "the fit", share_of.c_str(),
          side == 0 ? "lower" : "upper", bound.c_str(), p.name.c_str(), p.option.c_str());
    }
  if (warned(negative_r2_))
    std::fprintf(to,
                 "** krvex: warning: R2 < 0 in %s%s: the fit explains less than the mean does\n",
                 summary ? percent(negative_r2_, fitted_).c_str() : "the fit", share_of.c_str());
}

}  // namespace krvex
