// fit_dataset.h -- fitting every voxel's time series of a 3D+time dataset
// and writing the parameter maps.
#ifndef KOVA_KRVEX_FIT_DATASET_H
#define KOVA_KRVEX_FIT_DATASET_H

#include <functional>
#include <string>
#include <vector>

#include "libkrfit.h"

namespace krvex {

// Sets up the fit (models, bounds, search, workers) on the given times;
// NULL with `why` on failure.  The caller releases the fit.
using FitMaker = std::function<krfit_fit *(const std::vector<double> &times, std::string &why)>;

struct DatasetJob {
  FitMaker make_fit;
  // The fit's models, named with their bounds in the maps' sidecar.
  const krfit_model *signal = nullptr, *noise = nullptr;
  std::string input, mask, prefix = "krvex_fit";
  double dt = 0.0;  // used when have_dt; else the dataset's time step
  bool have_dt = false;
  bool overwrite = false;
  // When not empty: 4-D datasets of the fitted series and of the
  // residuals (data - fitted), on the input's grid and time step.
  std::string fitted_prefix, residuals_prefix;
  // Called once the fit is set up on the dataset's times, before any
  // voxel is fitted (the warnings about the models over the run).
  std::function<void(const krfit_fit *fit, const std::vector<double> &times)> warn;
};

// True when `name` is a dataset rather than a text file: it has a NIfTI
// file ending, or no file of that name exists but a dataset of that
// prefix does.
bool names_dataset(const std::string &name);

// Fit every voxel of job.input inside the mask and write the fit's maps
// (each noise and signal parameter, "RSS", "R2", "F", its p-value, "AIC",
// "BIC", the standard errors) as labelled float sub-bricks, and the fitted
// series and residuals when asked for.  Returns false, with `why` and nothing written, on bad input
// or a failure.  Messages other than `why` (warnings, the progress bar)
// go to standard error.
bool fit_dataset(const DatasetJob &job, std::string &why);

}  // namespace krvex

#endif
