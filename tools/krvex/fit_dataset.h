// fit_dataset.h -- fitting every voxel's time series of a 3D+time dataset
// and writing the parameter maps.
#ifndef KOVA_KRVEX_FIT_DATASET_H
#define KOVA_KRVEX_FIT_DATASET_H

#include <string>
#include <vector>

#include "fit.h"
#include "inference.h"
#include "search.h"

namespace krvex {

struct DatasetJob {
  const MODEL_record *signal = nullptr, *noise = nullptr;
  Bounds signal_bounds, noise_bounds;
  // Noise bounds the user set; the others of linear parameters are
  // widened to the data's scale (scale_noise_bounds).
  std::vector<bool> noise_bound_given;
  // Signal bounds the user set (the others are the model's defaults).
  std::vector<bool> signal_bound_given;
  std::string input, mask, prefix = "krvex_fit";
  double dt = 0.0;  // used when have_dt; else the dataset's time step
  bool have_dt = false;
  int jobs = 0;  // worker processes; 0: the available cores
  bool overwrite = false;
  SearchOptions search;
  // When not empty: 4-D datasets of the fitted series and of the
  // residuals (data - fit), on the input's grid and time step.
  std::string fitted_prefix, residuals_prefix;
};

// True when `name` is a dataset rather than a text file: it has a NIfTI
// file ending, or no file of that name exists but a dataset of that
// prefix does.
bool names_dataset(const std::string &name);

// The degrees of freedom of a run of `points` time points.
FitShape fit_shape(const DatasetJob &job, int points);

// What the maps of a run of `points` time points are: models, degrees of
// freedom, sub-brick labels and the formulas behind them.
FitMetadata fit_metadata(const DatasetJob &job, int points);

// Fit every voxel of job.input inside the mask and write the maps: each
// noise and signal parameter, "RSS", "R2", "F", F's p-value (labelled with
// its degrees of freedom), "AIC", "BIC" and each parameter's standard
// error ("SE:" and its label), as labelled float sub-bricks; and the
// fitted series and residuals when asked for.  Returns false, with `why` and nothing written, on bad input
// or a failure.  Messages other than `why` (warnings, the progress bar)
// go to standard error.
bool fit_dataset(const DatasetJob &job, std::string &why);

}  // namespace krvex

#endif
