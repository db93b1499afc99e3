// catalogue.cpp -- formulas and parameter units of the shipped models; see
// catalogue.h.
#include "catalogue.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace krvex {

namespace {

using R = ParamRole;

// Units shared by several entries below; of these only kOnset carries a role, so only onset
// parameters among them get a range from run_range.
const CatalogueParam kData = {"data", R::kOther};
const CatalogueParam kNumber = {"1", R::kOther};
const CatalogueParam kDegrees = {"degrees", R::kOther};
const CatalogueParam kHz = {"Hz", R::kOther};
const CatalogueParam kOnset = {"s", R::kOnset};

// Built once on first call as a function-local static and returned by reference, so the entry
// pointers catalogue_entry hands out stay valid until the program ends. Each entry's params list
// follows the model's parameter indices k, and Zero, Null and Expr2 list none.
const std::vector<CatalogueEntry> &entries() {
  static const std::vector<CatalogueEntry> table = {
      // Baselines (noise models).
      {"Constant", "fitmod_const", "constant", {kData}},
      {"Linear", "fitmod_lin", "constant + linear*t", {kData, {"data/s", R::kOther}}},
      {"Linear+Ort",
       "fitmod_lin_ort",
       "constant + linear*t + Ort*r, r the regressor column (-ortcol)",
       {kData, {"data/s", R::kOther}, {"data/regressor", R::kOther}}},
      {"Quadratic",
       "fitmod_quad",
       "constant + linear*t + quadratic*t^2",
       {kData, {"data/s", R::kOther}, {"data/s^2", R::kOther}}},
      {"Zero", "fitmod_nil", "0", {}},
      // Signals.
      {"Null", "fitmod_void", "0", {}},
      {"Exp", "fitmod_expo", "a*e^(b*t)", {kData, {"1/s", R::kGrowthRate}}},
      {"GammaVar",
       "fitmod_gamvar",
       "k*(t-t0)^r*e^(-(t-t0)/b) for t > t0, else 0",
       {kOnset, {"data/s^r", R::kOther}, kNumber, {"s", R::kTimeConstant}}},
      {"Beta",
       "fitmod_betafn",
       "k*u^(alpha-1)*(1-u)^(beta-1), u = (t-t0)/(tf-t0), for t0 < t < tf, else 0",
       {kOnset, {"s", R::kOther}, kData, kNumber, kNumber}},
      {"DiffExp",
       "fitmod_twoexp",
       "k*(e^(-alpha1*(t-t0)) - e^(-alpha2*(t-t0))) for t >= t0, else 0",
       {kOnset, kData, {"1/s", R::kDecayRate}, {"1/s", R::kDecayRate}}},
      {"ADC",
       "fitmod_diffuse",
       "So*e^(-D*t), t the diffusion weighting b (s/mm^2)",
       {kData, {"mm^2/s", R::kOther}}},
      {"SineWave_AP", "fitmod_sine_ap", "A*sin(2*pi*t/8 + p*pi/180)", {kData, kDegrees}},
      {"SineWave_APF", "fitmod_sine_apf", "A*sin(2*pi*f*t + p*pi/180)", {kData, kDegrees, kHz}},
      {"SquareWave_AP",
       "fitmod_sq_ap",
       "A where sin(2*pi*t/8 + p*pi/180) >= 0, else -A",
       {kData, kDegrees}},
      {"SquareWave_APF",
       "fitmod_sq_apf",
       "A where sin(2*pi*f*t + p*pi/180) >= 0, else -A",
       {kData, kDegrees, kHz}},
      {"TrnglrWave_AP",
       "fitmod_tri_ap",
       "A*tri(t/8 + p/360), tri the triangle wave of period 1 rising from 0 to 1 at 1/4",
       {kData, kDegrees}},
      {"TrnglrWave_APF",
       "fitmod_tri_apf",
       "A*tri(f*t + p/360), tri the triangle wave of period 1 rising from 0 to 1 at 1/4",
       {kData, kDegrees, kHz}},
      {"expMEMRI", "fitmod_washio", "c/(e^(a+b*t) + 1)", {kNumber, {"1/s", R::kOther}, kData}},
      {"expMEMRI3",
       "fitmod_washio3",
       "c/(e^(a+b*t) + 1) - c/(e^(d+e*t) + 1)",
       {kNumber, {"1/s", R::kOther}, kData, kNumber, {"1/s", R::kOther}}},
      {"michaelis_menton",
       "fitmod_mmrate",
       "two compartments with Michaelis-Menten elimination, driven by the rates of "
       "KOVA_MM_MODEL_RATE_FILE",
       {{"volume", R::kOther},
        {"rate", R::kOther},
        {"1/min", R::kOther},
        {"1/min", R::kOther},
        kNumber}},
      {"Expr2",
       "fitmod_formula",
       "the formula in KOVA_KRVEX_EXPR2 (parameters in alphabetical order)",
       {}},
  };
  return table;
}

// Nine significant digits keep default bounds readable, e.g. 0.1 prints as "0.1" and 1e-12 as
// "1e-12".
std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

// A run-scaled number, rounded to three significant digits.
double rounded(double v) {
  // Rounds by printing with "%.3g" and parsing back, e.g. 5.0/3.0 prints as "1.67" and returns
  // 1.67, and 12345 prints as "1.23e+04" and returns 12300.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3g", v);
  return std::strtod(buf, nullptr);
}

}  // namespace

// Linear search for an exact, case-sensitive label match; the labels in the table are all
// distinct, so at most one entry can match.
const CatalogueEntry *catalogue_entry(const char *label) {
  for (const CatalogueEntry &e : entries())
    if (std::strcmp(e.label, label) == 0) return &e;
  return nullptr;
}

std::string param_unit(const krfit_model *m, int k) {
  const CatalogueEntry *e = catalogue_entry(krfit_model_label(m));
  // An index past the entry's params list gives "" just as an unknown model does.
  if (e == nullptr || k < 0 || k >= static_cast<int>(e->params.size())) return "";
  return e->params[k].unit;
}

// lo and hi are written only when true is returned; on false the caller's values are left as they
// were.
bool run_range(const krfit_model *m, int k, double t_first, double t_last, double &lo, double &hi) {
  const CatalogueEntry *e = catalogue_entry(krfit_model_label(m));
  if (e == nullptr || k < 0 || k >= static_cast<int>(e->params.size())) return false;
  const double span = t_last - t_first;
  // Written as a negated test so that a NaN span is refused along with zero or negative ones, e.g.
  // a run whose first and last times are equal.
  if (!(span > 0.0)) return false;
  // For a run from 10 s to 30 s (span 20): onset gives [10, 25], growth rate [-0.25, 0.25], decay
  // rate [0, 0.25] and time constant [0.2, 20].
  switch (e->params[k].role) {
    case ParamRole::kOnset:  // early enough that the response is seen
      lo = rounded(t_first), hi = rounded(t_first + 0.75 * span);
      return true;
    case ParamRole::kGrowthRate:  // at most e^5 over the run, either way
      lo = -rounded(5.0 / span), hi = rounded(5.0 / span);
      return true;
    case ParamRole::kDecayRate: lo = 0.0, hi = rounded(5.0 / span); return true;
    case ParamRole::kTimeConstant: lo = rounded(span / 100.0), hi = rounded(span); return true;
    case ParamRole::kOther: break;
  }
  return false;
}

// One line per entry in table order, plugin first; a second indented line such as "0 [data], 1
// [1/s]" follows only when the entry lists parameters.
std::string catalogue_help() {
  std::string t =
      "Models shipped (plug-in: label = formula in the time t in seconds, then\n"
      "each parameter's unit, \"data\" the data's own; krvex -info PLUGIN adds\n"
      "the default bounds and which of them the bounds fix):\n";
  for (const CatalogueEntry &e : entries()) {
    t += std::string("  ") + e.plugin + ": " + e.label + " = " + e.formula + "\n";
    std::string units;
    for (size_t k = 0; k < e.params.size(); ++k)
      units += (k == 0 ? "" : ", ") + std::to_string(k) + " [" + e.params[k].unit + "]";
    if (!units.empty()) t += "      parameters " + units + "\n";
  }
  return t;
}

// Count, names and default bounds come from the model's own record; the catalogue adds only the
// formula and units, so a model it does not know still shows every parameter, without units.
std::string model_text(const krfit_model *m) {
  const CatalogueEntry *e = catalogue_entry(krfit_model_label(m));
  std::string t = std::string("label: ") + krfit_model_label(m) + "\n";
  // Any kind other than KRFIT_SIGNAL is shown as noise.
  t += std::string("kind: ") + (krfit_model_kind(m) == KRFIT_SIGNAL ? "signal" : "noise") + "\n";
  t += std::string("formula: ") + (e != nullptr ? e->formula : "(not in krvex's catalogue)") + "\n";
  t += "param_count: " + std::to_string(krfit_model_param_count(m)) + "\n";
  for (int k = 0; k < krfit_model_param_count(m); ++k) {
    double lo = 0.0, hi = 0.0;
    krfit_model_default_bounds(m, k, &lo, &hi);
    t += "param[" + std::to_string(k) + "] " + krfit_model_param_label(m, k) + ": " + number(lo) +
         " " + number(hi);
    const std::string unit = param_unit(m, k);
    if (!unit.empty()) t += " [" + unit + "]";
    // Only exactly equal bounds count as fixing the parameter.
    if (lo == hi) t += " fixed";
    t += "\n";
  }
  return t;
}

}  // namespace krvex
