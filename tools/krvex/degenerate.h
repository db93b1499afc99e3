// degenerate.h -- the check, before a fit, that the signal model can
// describe anything over this series with its bounds.
#ifndef KOVA_KRVEX_DEGENERATE_H
#define KOVA_KRVEX_DEGENERATE_H

#include <cstdio>
#include <string>
#include <vector>

#include "search.h"

namespace krvex {

// How a signal model fails over a run, whatever its parameters within
// their bounds.
enum class Degeneracy {
  kNone,      // it can take a shape of its own
  kZero,      // 0 at every time point
  kBaseline,  // a combination of the noise model's columns
  kOnePoint,  // all but one time point negligible
};

// Classifies the signal term over the time rows, sampling its box (a
// fixed set of points; its linear parameters held away from 0).
Degeneracy signal_degeneracy(const Term &signal, const Term &noise, TimeRows &rows);

// The warnings, one line each, for a signal model that is degenerate over
// the rows with its bounds (naming the parameter to change and a
// `-sbound` range that fits the run, where the catalogue gives one), and
// for each signal parameter that the model's default bounds fix and no
// `-sbound` set (`given`, per parameter).
std::vector<std::string> degeneracy_warnings(const Term &signal, const Term &noise,
                                             TimeRows &rows, const std::vector<bool> &given);

// Writes the warnings to `to`.
void warn_degenerate(std::FILE *to, const Term &signal, const Term &noise, TimeRows &rows,
                     const std::vector<bool> &given);

}  // namespace krvex

#endif
