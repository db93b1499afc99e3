// series_maps.h -- the maps a fit gives for each series, made in one
// place for every caller (the dataset mode of krvex, the C interface, the
// Python package): each noise and signal parameter, "RSS", "R2" and "F",
// with their labels.  A new map is added here and appears everywhere.
#ifndef KOVA_KRFIT_SERIES_MAPS_H
#define KOVA_KRFIT_SERIES_MAPS_H

#include <cstdint>
#include <string>
#include <vector>

#include "search.h"

namespace krvex {

// What became of one series.
enum SeriesStatus { kFitted = 0, kConstant = 1, kNonFinite = 2, kNoFit = 3 };

// Longest map label, terminator included (the dataset format's limit).
const size_t kMapLabelMax = 64;

// The labels of the maps, in order: "noise:LABEL" and "signal:LABEL" for
// each parameter, then "RSS", "R2", "F".  Line ends become spaces; a label
// is cut to kMapLabelMax - 1 characters.
std::vector<std::string> map_labels(const MODEL_record *noise, const MODEL_record *signal);

// Per-series fitting: the full model, and the noise model alone for F.
// The series are `series` + i * points (the rows' count), never copied.
class SeriesMaps {
 public:
  SeriesMaps(const Term &noise, const Term &signal, const SearchOptions &search, TimeRows &rows,
             const float *series, const int64_t *index);

  int map_count() const { return full_.param_count() + 3; }
  int width() const { return map_count() + 1; }  // maps, then the status

  // Fits series `item` and writes its maps and status to out[0 .. width()).
  // Maps are 0 where the series was not fitted.  The search's stream is
  // that of index[item] (item when there is no index).
  void fit(int64_t item, float *out);

 private:
  SeriesStatus screen(const float *y) const;
  double total_squares(const float *y) const;
  double f_statistic(double rss0, double rss) const;

  BoxSearch full_, baseline_;
  const float *series_;
  const int64_t *index_;
  int nt_, signal_free_;
  std::vector<double> params_, baseline_params_;
};

}  // namespace krvex

#endif
