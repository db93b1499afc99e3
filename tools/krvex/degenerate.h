// degenerate.h -- the check, before a fit, that the signal model can
// describe anything over this series with its bounds.
#ifndef KOVA_KRVEX_DEGENERATE_H
#define KOVA_KRVEX_DEGENERATE_H

#include <cstdio>
#include <string>
#include <vector>

#include "libkrfit.h"

namespace krvex {

// How a signal model fails over a run, whatever its parameters within
// their bounds.
enum class Degeneracy {
  kNone,      // it can take a shape of its own
  kZero,      // 0 at every time point
  kBaseline,  // a combination of the noise model's columns
  kOnePoint,  // its sum of squares is (nearly) all at one time point
};

// A fit's models, bounds and time points, as the check needs them.
struct RunModels {
  const krfit_model *signal, *noise;
  std::vector<double> signal_lo, signal_hi, noise_lo, noise_hi;
  std::vector<double> times, regressor;  // regressor empty: zeros

  // The models and bounds of `fit` (set up on `times`).
  RunModels(const krfit_fit *fit, const krfit_model *signal, const krfit_model *noise,
            std::vector<double> times, std::vector<double> regressor);
};

// Classifies the signal over the run, sampling its box at fixed points.
Degeneracy signal_degeneracy(const RunModels &run);

// The warnings, one line each, for a signal model that is degenerate over
// the run with its bounds (naming the parameter to change and a `-sbound`
// range that fits the run, where the catalogue gives one), and for each
// signal parameter that the model's default bounds fix and no `-sbound`
// set (`given`, per parameter).
std::vector<std::string> degeneracy_warnings(const RunModels &run, const std::vector<bool> &given);

// Writes the warnings to `to`.
void warn_degenerate(std::FILE *to, const RunModels &run, const std::vector<bool> &given);

}  // namespace krvex

#endif
