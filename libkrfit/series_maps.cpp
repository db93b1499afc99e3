// series_maps.cpp -- the maps of one series' fit; see series_maps.h.
#include "series_maps.h"

#include <cfloat>
#include <cmath>

namespace krvex {

std::vector<std::string> map_labels(const MODEL_record *noise, const MODEL_record *signal) {
  std::vector<std::string> labels;
  for (const MODEL_record *m : {noise, signal})
    for (int k = 0; k < m->param_count; ++k) {
      std::string l = std::string(m == noise ? "noise:" : "signal:") + m->param_labels[k];
      for (char &c : l)
        if (c == '\n' || c == '\r') c = ' ';
      if (l.size() >= kMapLabelMax) l.resize(kMapLabelMax - 1);
      labels.push_back(l);
    }
  labels.insert(labels.end(), {"RSS", "R2", "F"});
  return labels;
}

SeriesMaps::SeriesMaps(const Term &noise, const Term &signal, const SearchOptions &search,
                       TimeRows &rows, const float *series, const int64_t *index)
    : full_({noise, signal}, rows, search),
      baseline_({noise}, rows, search),
      series_(series),
      index_(index),
      nt_(rows.count()),
      signal_free_(static_cast<int>(free_count(signal.bounds))),
      params_(full_.param_count() + 1),
      baseline_params_(baseline_.param_count() + 1) {}

void SeriesMaps::fit(int64_t item, float *out) {
  const int maps = map_count();
  for (int b = 0; b <= maps; ++b) out[b] = 0.0f;
  const float *y = series_ + static_cast<size_t>(item) * nt_;
  const SeriesStatus status = screen(y);
  if (status != kFitted) {
    out[maps] = status;
    return;
  }
  const uint64_t stream = static_cast<uint64_t>(index_ != nullptr ? index_[item] : item);
  const double rss = full_.fit(y, stream, params_.data());
  const double rss0 = baseline_.fit(y, stream, baseline_params_.data());
  if (!(rss < DBL_MAX) || !(rss0 < DBL_MAX)) {
    out[maps] = kNoFit;
    return;
  }
  for (int k = 0; k < full_.param_count(); ++k) out[k] = static_cast<float>(params_[k]);
  const int p = full_.param_count();
  out[p] = static_cast<float>(rss);
  out[p + 1] = static_cast<float>(1.0 - rss / total_squares(y));
  out[p + 2] = static_cast<float>(f_statistic(rss0, rss));
}

SeriesStatus SeriesMaps::screen(const float *y) const {
  bool constant = true;
  for (int i = 0; i < nt_; ++i) {
    if (!std::isfinite(y[i])) return kNonFinite;
    constant = constant && y[i] == y[0];
  }
  return constant ? kConstant : kFitted;
}

double SeriesMaps::total_squares(const float *y) const {
  double mean = 0.0;
  for (int i = 0; i < nt_; ++i) mean += y[i];
  mean /= nt_;
  double tss = 0.0;
  for (int i = 0; i < nt_; ++i) tss += (y[i] - mean) * (y[i] - mean);
  return tss;
}

// F of signal + noise against noise alone: the drop in RSS per free
// signal parameter over the full model's RSS per residual degree of
// freedom.  0 without free signal parameters or residual degrees of
// freedom; FLT_MAX for a perfect fit that the noise alone misses.
double SeriesMaps::f_statistic(double rss0, double rss) const {
  const int df2 = nt_ - full_.free_count();
  if (signal_free_ == 0 || df2 <= 0) return 0.0;
  if (rss <= 0.0) return rss0 > 0.0 ? FLT_MAX : 0.0;
  const double f = ((rss0 - rss) / signal_free_) / (rss / df2);
  return f > FLT_MAX ? FLT_MAX : f;
}

}  // namespace krvex
