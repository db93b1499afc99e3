// series_maps.h -- the maps a fit gives for each series, made in one
// place for every caller (the dataset mode of krvex, the C interface, the
// Python package): each noise and signal parameter, "RSS", "R2", "F", F's
// p-value, "AIC", "BIC" and each parameter's standard error, with their
// labels.  A new map is added here and appears everywhere.
#ifndef KOVA_KRFIT_SERIES_MAPS_H
#define KOVA_KRFIT_SERIES_MAPS_H

#include <cstdint>
#include <string>
#include <vector>

#include "inference.h"
#include "search.h"

namespace krvex {

// What became of one series.
enum SeriesStatus { kFitted = 0, kConstant = 1, kNonFinite = 2, kNoFit = 3 };

// Longest map label, terminator included (the dataset format's limit).
const size_t kMapLabelMax = 64;

// The labels of the maps, in order: "noise:LABEL" and "signal:LABEL" for
// each parameter, then "RSS", "R2", "F", "p(F) df=DF1,DF2" (F's p-value,
// naming its degrees of freedom), "AIC", "BIC", then "SE:" and each
// parameter's label for its standard error.  Line ends become spaces; a
// label is cut to kMapLabelMax - 1 characters.
std::vector<std::string> map_labels(const MODEL_record *noise, const MODEL_record *signal,
                                    const FitShape &shape);

// The sizes and degrees of freedom of a fit of `points` points with these
// bounds.
FitShape fit_shape(int points, const Bounds &noise, const Bounds &signal);

// Per-series fitting: the full model, and the noise model alone for F.
// The series are `series` + i * points (the rows' count), never copied.
class SeriesMaps {
 public:
  SeriesMaps(const Term &noise, const Term &signal, const SearchOptions &search, TimeRows &rows,
             const float *series);

  int map_count() const { return 2 * full_.param_count() + 6; }
  int width() const { return map_count() + 1; }  // maps, then the status
  std::vector<bool> own_scale() const { return full_.own_scale(); }

  // Fits series `item` and writes its maps and status to out[0 .. width()).
  // Maps are 0 where the series was not fitted.  They depend on the
  // series alone, not on `item`.
  void fit(int64_t item, float *out);

  // Fits the series y (the rows' count of points) and writes its maps, in
  // double precision, to maps[0 .. map_count()); 0 where the series was
  // not fitted.
  SeriesStatus fit_maps(const float *y, double *maps);

 private:
  SeriesStatus screen(const float *y) const;
  double total_squares(const float *y) const;

  BoxSearch full_, baseline_;
  FitCurve curve_;
  const float *series_;
  int nt_;
  FitShape shape_;
  std::vector<double> params_, baseline_params_, maps_;
};

}  // namespace krvex

#endif
