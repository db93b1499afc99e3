// series_maps.cpp -- the maps of one series' fit; see series_maps.h.
#include "series_maps.h"

#include <cfloat>
#include <cmath>

namespace krvex {

// The labels follow the layout fit_maps writes: the p parameters (noise first), then the six
// statistics at p .. p+5, then one standard error per parameter from p+6. With 3 noise and 2
// signal parameters that is 16 labels.
std::vector<std::string> map_labels(const MODEL_record *noise, const MODEL_record *signal,
                                    const FitShape &shape) {
  std::vector<std::string> params;
  for (const MODEL_record *m : {noise, signal})
    for (int k = 0; k < m->param_count; ++k) {
      std::string l = std::string(m == noise ? "noise:" : "signal:") + m->param_labels[k];
      for (char &c : l)
        if (c == '\n' || c == '\r') c = ' ';
      params.push_back(l);
    }
  std::vector<std::string> labels = params;
  labels.insert(labels.end(), {"RSS", "R2", "F", p_value_label(shape), "AIC", "BIC"});
  for (const std::string &l : params) labels.push_back("SE:" + l);
  for (std::string &l : labels)
    if (l.size() >= kMapLabelMax) l.resize(kMapLabelMax - 1);
  return labels;
}

// Counts the free parameters of both terms, and those of the signal term on their own as well.
FitShape fit_shape(int points, const Bounds &noise, const Bounds &signal) {
  FitShape shape;
  shape.points = points;
  shape.signal_free = static_cast<int>(free_count(signal));
  shape.free_params = shape.signal_free + static_cast<int>(free_count(noise));
  return shape;
}

// full_ fits noise plus signal; baseline_ fits the noise term alone, and its RSS is the reference
// for F and R2.
SeriesMaps::SeriesMaps(const Term &noise, const Term &signal, const SearchOptions &search,
                       TimeRows &rows, const float *series)
    : full_({noise, signal}, rows, search),
      baseline_({noise}, rows, search),
      curve_({noise, signal}, rows),
      series_(series),
      nt_(rows.count()),
      shape_(fit_shape(rows.count(), noise.bounds, signal.bounds)),
      params_(full_.param_count() + 1),
      baseline_params_(baseline_.param_count() + 1),
      maps_(static_cast<size_t>(map_count())) {}

// With p parameters, out holds 2p + 6 maps and then the status. For p = 4, the status is at
// out[14].
void SeriesMaps::fit(int64_t item, float *out) {
  const int maps = map_count();
  const float *y = series_ + static_cast<size_t>(item) * nt_;
  const SeriesStatus status = fit_maps(y, maps_.data());
  for (int b = 0; b < maps; ++b) out[b] = static_cast<float>(maps_[b]);
  out[maps] = status;
}

SeriesStatus SeriesMaps::fit_maps(const float *y, double *maps) {
  const int count = map_count(), p = full_.param_count();
  // Zeroed first, so every early return leaves all maps at 0.
  for (int b = 0; b < count; ++b) maps[b] = 0.0;
  const SeriesStatus status = screen(y);
  if (status != kFitted) return status;
  const double rss = full_.fit(y, params_.data());
  const double rss0 = baseline_.fit(y, baseline_params_.data());
  // Either search giving the largest double means it found no finite fit. The parameters are not
  // copied then, so the maps stay 0.
  if (!(rss < DBL_MAX) || !(rss0 < DBL_MAX)) return kNoFit;
  for (int k = 0; k < p; ++k) maps[k] = params_[k];
  const FitStats st = fit_stats(shape_, rss, rss0, total_squares(y));
  const double stats[] = {st.rss, st.r2, st.f, st.p, st.aic, st.bic};
  for (int j = 0; j < 6; ++j) maps[p + j] = stats[j];
  // Standard errors use the bounds full_'s last fit used (widened for data-scaled parameters) and
  // its term peaks, which may be nullptr.
  curve_.standard_errors(params_.data(), full_.lower(), full_.upper(), rss, maps + p + 6,
                         full_.term_peaks());
  return kFitted;
}

SeriesStatus SeriesMaps::screen(const float *y) const {
  bool constant = true;
  for (int i = 0; i < nt_; ++i) {
    // A non-finite value ends the scan at once, so a series that has one is never reported as
    // constant.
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

}  // namespace krvex
