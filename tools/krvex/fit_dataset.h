// fit_dataset.h -- fitting every voxel's time series of a 3D+time dataset
// and writing the parameter maps.
#ifndef KOVA_KRVEX_FIT_DATASET_H
#define KOVA_KRVEX_FIT_DATASET_H

#include <string>
#include <vector>

#include "fit.h"
#include "search.h"

namespace krvex {

struct DatasetJob {
  const MODEL_record *signal = nullptr, *noise = nullptr;
  Bounds signal_bounds, noise_bounds;
  // Bounds the user set; the others of linear parameters are widened to
  // each voxel's own scale (scale_to_data).
  std::vector<bool> noise_bound_given, signal_bound_given;
  std::string input, mask, prefix = "krvex_fit";
  double dt = 0.0;  // used when have_dt; else the dataset's time step
  bool have_dt = false;
  int jobs = 0;  // worker processes; 0: the available cores
  bool overwrite = false;
  SearchOptions search;
};

// True when `name` is a dataset rather than a text file: it has a NIfTI
// file ending, or no file of that name exists but a dataset of that
// prefix does.
bool names_dataset(const std::string &name);

// Fit every voxel of job.input inside the mask and write the maps: each
// noise and signal parameter, "RSS", "R2" and "F", as labelled float
// sub-bricks.  Returns false, with `why` and nothing written, on bad input
// or a failure.  Messages other than `why` (warnings, the progress bar)
// go to standard error.
bool fit_dataset(const DatasetJob &job, std::string &why);

}  // namespace krvex

#endif
