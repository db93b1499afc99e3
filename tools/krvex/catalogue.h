// catalogue.h -- what the fitting program knows about the models it ships,
// beyond their plug-ins' own records: each model's formula and the units
// and meaning of its parameters, keyed by the model's label.  The records
// (labels, parameter names, default bounds) stay the plug-ins' own.
#ifndef KOVA_KRVEX_CATALOGUE_H
#define KOVA_KRVEX_CATALOGUE_H

#include <string>
#include <vector>

#include "libkrfit.h"

namespace krvex {

// What a parameter does over a run, which decides the range suggested
// when its bounds do not fit the run.
enum class ParamRole {
  kOther,         // no range follows from the run
  kOnset,         // a time within the run (s)
  kGrowthRate,    // b in e^(b t), either sign (1/s)
  kDecayRate,     // alpha in e^(-alpha t), positive (1/s)
  kTimeConstant,  // tau in e^(-t / tau) (s)
};

struct CatalogueParam {
  const char *unit;  // "s", "1/s", "degrees", "Hz", "data" (the data's own unit) ...
  ParamRole role;
};

struct CatalogueEntry {
  const char *label;    // the model's label, as its record gives it
  const char *plugin;   // the shipped plug-in's name
  const char *formula;  // in the time t (seconds)
  std::vector<CatalogueParam> params;
};

// The entry of the model labelled `label`, or null for a model the
// catalogue does not know (a third party's).
const CatalogueEntry *catalogue_entry(const char *label);

// The parameter's unit, or "" when the catalogue does not say.
std::string param_unit(const krfit_model *m, int k);

// A range of parameter k of model m that fits a run from t_first to
// t_last, for the parameter's role; false when its role gives none.
bool run_range(const krfit_model *m, int k, double t_first, double t_last, double &lo, double &hi);

// The catalogue as the help shows it: per shipped model, its plug-in,
// label, formula and the units of its parameters.
std::string catalogue_help();

// The record of `m` with its catalogue entry, as `krvex -info` shows it:
// label, kind, formula, and per parameter its default bounds, unit and
// whether the bounds fix it ("param[1] b: 1 1 [1/s] fixed").
std::string model_text(const krfit_model *m);

}  // namespace krvex

#endif
