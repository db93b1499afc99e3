// api_fit.cpp -- fits through the C interface: the set-up, the block fit
// in worker processes, the one-series fit and the report.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "api_common.h"
#include "cli.h"
#include "fit_report.h"
#include "inference.h"
#include "series_maps.h"
#include "workers.h"

using krfit_api::failed;
using krfit_api::refused;

namespace {

// The record's bounds, checked.
bool record_bounds(const MODEL_record *r, const char *which, krvex::Bounds &b, std::string &why) {
  // Appends each parameter's default bounds to `b` in parameter order, so `b` must start empty. It
  // stops at the first pair that is not finite or has its lower end above its upper end, with a
  // message naming the model and the parameter index. Equal ends pass; they give a fixed
  // parameter.
  for (int k = 0; k < r->param_count; ++k) {
    b.lower.push_back(r->lower_bounds[k]);
    b.upper.push_back(r->upper_bounds[k]);
    if (!std::isfinite(b.lower.back()) || !std::isfinite(b.upper.back()) ||
        b.lower.back() > b.upper.back()) {
      why = std::string(which) + " model '" + r->model_label +
            "' has invalid default bounds for parameter " + std::to_string(k);
      return false;
    }
  }
  return true;
}

// A parameter is free when its upper bound lies strictly above its lower one. The count covers
// both models. Example: 3 time points against 2 free noise and 2 free signal parameters fails with
// "3 points, fewer than the 4 free parameters".
bool enough_points(const krfit_fit *fit, std::string &why) {
  const size_t nfree = krvex::free_count(fit->noise_bounds) + krvex::free_count(fit->signal_bounds);
  if (fit->times.size() >= nfree) return true;
  why = "the series have " + std::to_string(fit->times.size()) + " points, fewer than the " +
        std::to_string(nfree) + " free parameters";
  return false;
}

// The terms of a fit: the linear parameters' bounds not set by the caller
// follow each series' own scale.
void make_terms(krfit_fit *fit, krvex::TimeRows &rows, krvex::Term &noise, krvex::Term &signal) {
  // The rows are built afresh on each call from the stored times and regressor. scale_to_data then
  // marks every parameter the caller did not bound. The used bounds start as the terms' bounds, so
  // keep_used_bounds or a later report has a full set to work from.
  rows.build(fit->times, fit->regressor);
  noise = krvex::Term{fit->noise, fit->noise_bounds};
  signal = krvex::Term{fit->signal, fit->signal_bounds};
  krvex::scale_to_data(noise, fit->noise_given);
  krvex::scale_to_data(signal, fit->signal_given);
  fit->noise_used = noise.bounds;
  fit->signal_used = signal.bounds;
}

// The bounds a search used for its last series, into the fit's.
void keep_used_bounds(krfit_fit *fit, const krvex::BoxSearch &search) {
  // The search's lower() and upper() hold the noise parameters first and then the signal ones, so
  // `at` runs over one combined index. Example: with 2 noise parameters, signal parameter 0 is
  // read from entry 2.
  size_t at = 0;
  for (krvex::Bounds *b : {&fit->noise_used, &fit->signal_used})
    for (size_t k = 0; k < b->lower.size(); ++k, ++at) {
      b->lower[k] = search.lower()[at];
      b->upper[k] = search.upper()[at];
    }
}

// The map labels, which name F's degrees of freedom: set again whenever
// the bounds change.
void update_labels(krfit_fit *fit) {
  // The labels depend on the number of points and on which parameters are free. Any call that can
  // fix or free a parameter must run this again.
  fit->labels = krvex::map_labels(
      fit->noise, fit->signal,
      krvex::fit_shape(static_cast<int>(fit->times.size()), fit->noise_bounds, fit->signal_bounds));
}

}  // namespace

extern "C" {

// The checks run in order: both models present, each of the right kind, at least one point, valid
// default bounds, then each time and regressor value. The first failure returns null with its
// message in `err`. The unique_ptr frees the partly built fit on every early return and on
// bad_alloc.
krfit_fit *krfit_fit_create(const krfit_model *signal, const krfit_model *noise, int n_points,
                            const double *times, const double *regressor, krfit_error *err) {
  try {
    if (signal == nullptr || noise == nullptr) return refused<krfit_fit>(err, "a model is missing");
    const MODEL_record *s = signal->loaded.record, *n = noise->loaded.record;
    if (s->model_kind != MODEL_KIND_SIGNAL)
      return refused<krfit_fit>(
          err, "'" + std::string(s->model_label) + "' is a noise model, not a signal model");
    if (n->model_kind != MODEL_KIND_NOISE)
      return refused<krfit_fit>(
          err, "'" + std::string(n->model_label) + "' is a signal model, not a noise model");
    if (n_points < 1)
      return refused<krfit_fit>(err,
                                "a series needs at least 1 point, not " + std::to_string(n_points));
    auto fit = std::make_unique<krfit_fit>();
    fit->signal = s;
    fit->noise = n;
    std::string why;
    if (!record_bounds(s, "signal", fit->signal_bounds, why) ||
        !record_bounds(n, "noise", fit->noise_bounds, why))
      return refused<krfit_fit>(err, why);
    // Every flag starts false. scale_to_data then treats each parameter as not set by the caller
    // until krfit_fit_set_bounds marks it.
    fit->noise_given.assign(static_cast<size_t>(n->param_count), false);
    fit->signal_given.assign(static_cast<size_t>(s->param_count), false);
    fit->times.resize(static_cast<size_t>(n_points));
    for (int i = 0; i < n_points; ++i)
      if (!krfit_api::to_single(times[i], fit->times[i]))
        return refused<krfit_fit>(
            err, "time point " + std::to_string(i) + " is not a finite single-precision number");
    // Without a regressor the vector stays empty, and TimeRows::build puts 0 in every row's
    // regressor column.
    if (regressor != nullptr) {
      fit->regressor.resize(fit->times.size());
      for (int i = 0; i < n_points; ++i)
        if (!krfit_api::to_single(regressor[i], fit->regressor[i]))
          return refused<krfit_fit>(err, "regressor value " + std::to_string(i) +
                                             " is not a finite single-precision number");
    }
    update_labels(fit.get());
    // Before any fit the used bounds equal the defaults, so krfit_fit_at_bound can answer on a
    // fresh fit.
    fit->noise_used = fit->noise_bounds;
    fit->signal_used = fit->signal_bounds;
    return fit.release();
  } catch (const std::bad_alloc &) {
    return refused<krfit_fit>(err, "out of memory");
  }
}

void krfit_fit_release(krfit_fit *fit) { delete fit; }

// The kind, the index, the single-precision range and the order of the bounds are all checked
// before anything changes, so a refused check leaves the fit as it was. The doubles are stored as
// given, not their float roundings.
int krfit_fit_set_bounds(krfit_fit *fit, int kind, int k, double lower, double upper,
                         krfit_error *err) {
  // For an invalid kind `r` points at the noise record, but it is read only after the kind check
  // below has returned.
  const MODEL_record *r = kind == KRFIT_SIGNAL ? fit->signal : fit->noise;
  if (kind != KRFIT_SIGNAL && kind != KRFIT_NOISE)
    return failed(err,
                  "model kind " + std::to_string(kind) + " is neither noise (0) nor signal (1)");
  if (k < 0 || k >= r->param_count)
    return failed(err, "parameter " + std::to_string(k) + " does not exist in model '" +
                           r->model_label + "' (" + std::to_string(r->param_count) +
                           " parameters)");
  float lo, hi;
  if (!krfit_api::to_single(lower, lo) || !krfit_api::to_single(upper, hi))
    return failed(err, "a bound is not a finite single-precision number");
  // Equal bounds are accepted; they fix the parameter, which removes it from the free count and
  // can change the map labels.
  if (!(lower <= upper)) return failed(err, "lower bound above upper bound");
  krvex::Bounds &b = kind == KRFIT_SIGNAL ? fit->signal_bounds : fit->noise_bounds;
  b.lower[static_cast<size_t>(k)] = lower;
  b.upper[static_cast<size_t>(k)] = upper;
  // Marking the parameter as given keeps scale_to_data from widening it. Copying the bounds into
  // the used set drops what the last fit used for this model.
  if (kind == KRFIT_NOISE) {
    fit->noise_given[static_cast<size_t>(k)] = true;
    fit->noise_used = fit->noise_bounds;
  } else {
    fit->signal_given[static_cast<size_t>(k)] = true;
    fit->signal_used = fit->signal_bounds;
  }
  try {
    update_labels(fit);
  } catch (const std::bad_alloc &) {
    return failed(err, "out of memory");
  }
  return 0;
}

// Returns the bounds set by the caller or the defaults, not those widened by the last fit. It
// returns -1 on a bad kind or index and leaves the outputs untouched.
int krfit_fit_bounds(const krfit_fit *fit, int kind, int k, double *lower, double *upper) {
  const krvex::Bounds &b = kind == KRFIT_SIGNAL ? fit->signal_bounds : fit->noise_bounds;
  if ((kind != KRFIT_SIGNAL && kind != KRFIT_NOISE) || k < 0 ||
      static_cast<size_t>(k) >= b.lower.size())
    return -1;
  *lower = b.lower[static_cast<size_t>(k)];
  *upper = b.upper[static_cast<size_t>(k)];
  return 0;
}

int krfit_fit_set_search(krfit_fit *fit, int samples, int starts, unsigned long seed,
                         krfit_error *err) {
  if (samples < 0 || samples > 1000000)
    return failed(err, "samples " + std::to_string(samples) + " is out of range (0 to 1000000)");
  if (starts < 0 || starts > 100000)
    return failed(err, "starts " + std::to_string(starts) + " is out of range (0 to 100000)");
  // A value of 0 is allowed. So is any value of 2 or more, up to the limit.
  if (samples == 1) return failed(err, "samples 1 is too few (0, or 2 and more)");
  (void)seed;  // the search draws no random numbers
  fit->search.samples = samples;
  // The caller's `starts` is kept as the search's refinements.
  fit->search.refinements = starts;
  return 0;
}

int krfit_fit_set_jobs(krfit_fit *fit, int jobs, krfit_error *err) {
  if (jobs < 0 || jobs > 1024)
    return failed(err, "jobs " + std::to_string(jobs) + " is out of range (0 to 1024)");
  // A value of 0 is resolved to the available cores only when krfit_fit_series runs.
  fit->jobs = jobs;
  return 0;
}

int krfit_fit_param_count(const krfit_fit *fit) {
  // Fixed parameters are counted too. Parameter arrays passed to this interface hold the noise
  // parameters first, then the signal ones.
  return fit->noise->param_count + fit->signal->param_count;
}

int krfit_fit_free_count(const krfit_fit *fit) {
  return static_cast<int>(krvex::free_count(fit->noise_bounds) +
                          krvex::free_count(fit->signal_bounds));
}

int krfit_fit_map_count(const krfit_fit *fit) { return static_cast<int>(fit->labels.size()); }

const char *krfit_fit_map_label(const krfit_fit *fit, int b) {
  if (b < 0 || b >= krfit_fit_map_count(fit)) return nullptr;
  // The pointer stays valid only until the labels are rebuilt, which happens on the next
  // krfit_fit_set_bounds.
  return fit->labels[static_cast<size_t>(b)].c_str();
}

int krfit_fit_at_bound(const krfit_fit *fit, int kind, int k, double value) {
  // The bounds as the last fit used them (widened to its data).
  const krvex::Bounds &b = kind == KRFIT_SIGNAL ? fit->signal_used : fit->noise_used;
  if ((kind != KRFIT_SIGNAL && kind != KRFIT_NOISE) || k < 0 ||
      static_cast<size_t>(k) >= b.lower.size())
    return 0;
  // Gives -1 when the value lies within kAtBoundShare of the range above the lower bound, 1 near
  // the upper bound, and 0 otherwise. It also gives 0 for a fixed parameter and, from the check
  // above, for a bad kind or index.
  return krvex::bound_side(value, b.lower[static_cast<size_t>(k)], b.upper[static_cast<size_t>(k)]);
}

void krfit_fit_f_df(const krfit_fit *fit, int *df1, int *df2) {
  // Computed from the current point count and free parameters, so it follows any bounds set since
  // the last fit.
  const krvex::FitShape shape =
      krvex::fit_shape(static_cast<int>(fit->times.size()), fit->noise_bounds, fit->signal_bounds);
  *df1 = shape.df1();
  *df2 = shape.df2();
}

int krfit_fit_series(krfit_fit *fit, int64_t count, const float *series, const int64_t *index,
                     float *maps, uint8_t *status, krfit_progress_fn *progress, void *user,
                     krfit_error *err) {
  try {
    std::string why;
    if (count < 0) return failed(err, "a negative number of series");
    if (!enough_points(fit, why)) return failed(err, why);
    // An empty call succeeds before the buffers are checked, so it may pass null pointers.
    if (count == 0) return 0;
    if (series == nullptr || maps == nullptr)
      return failed(err, "no series or no room for the maps");
    krvex::TimeRows rows;
    krvex::Term noise, signal;
    (void)index;  // a series' fit is its own, wherever it sits
    make_terms(fit, rows, noise, signal);
    // One fitter is shared by all the workers. run_workers fills `results` with `width` floats per
    // series.
    krvex::SeriesMaps fitter(noise, signal, fit->search, rows, series);
    fit->own_scale = fitter.own_scale();
    const int width = fitter.width(), nmaps = fitter.map_count();
    const int jobs = fit->jobs > 0 ? fit->jobs : krvex::available_cores();
    std::vector<float> results;
    const bool ok = krvex::run_workers(
        count, width, jobs, 64, [&](int64_t item, float *res) { fitter.fit(item, res); },
        [&](int64_t done) {
          if (progress != nullptr) progress(done, count, user);
        },
        results, why);
    if (!ok) return failed(err, "fitting stopped: " + why);
    for (int b = 0; b < nmaps; ++b) {
      // The maps are written map by map: map b's value for series i goes to maps[b*count + i].
      // Example: with count 3 and width 5, map 1 of series 2 goes to maps[5] and comes from
      // results[11].
      float *map = maps + static_cast<size_t>(b) * static_cast<size_t>(count);
      for (int64_t i = 0; i < count; ++i) map[i] = results[static_cast<size_t>(i) * width + b];
    }
    // The status is the float that follows the maps in a series' results; only its low two bits
    // are kept.
    if (status != nullptr)
      for (int64_t i = 0; i < count; ++i)
        status[i] = static_cast<uint8_t>(
            static_cast<int>(results[static_cast<size_t>(i) * width + nmaps]) & 3);
    return 0;
  } catch (const std::bad_alloc &) {
    return failed(err, "out of memory");
  }
}

int krfit_fit_one(krfit_fit *fit, const float *series, int64_t index, double *params, double *rss,
                  FILE *report, krfit_error *err) {
  try {
    std::string why;
    if (!enough_points(fit, why)) return failed(err, why);
    // `series` must hold one value per time point. A non-finite value is refused before any search
    // runs.
    const size_t n = fit->times.size();
    for (size_t i = 0; i < n; ++i)
      if (!std::isfinite(series[i]))
        return failed(err, "the series holds a non-finite value at point " + std::to_string(i));
    krvex::TimeRows rows;
    krvex::Term noise, signal;
    (void)index;  // a series' fit is its own, wherever it sits
    make_terms(fit, rows, noise, signal);
    krvex::BoxSearch search({noise, signal}, rows, fit->search);
    fit->own_scale = search.own_scale();
    // The extra slot follows the parameters, as in the search's other buffers; only param_count
    // values are copied out.
    std::vector<double> p(static_cast<size_t>(search.param_count()) + 1);
    const double r = search.fit(series, p.data());
    // This runs before the failure check, so krfit_fit_at_bound reflects this search even when it
    // found no fit.
    keep_used_bounds(fit, search);
    // The negated comparison treats a NaN as a failure, as well as DBL_MAX.
    if (!(r < DBL_MAX))
      return failed(err, "fit failed: the models give no finite fit to the data within the bounds");
    std::memcpy(params, p.data(), sizeof(double) * static_cast<size_t>(search.param_count()));
    *rss = r;
    if (report != nullptr) {
      // R² for this one series is 1 - rss/tss, with tss taken about the series' mean. The tally
      // then reports without a summary, so its warnings speak of "the fit".
      double mean = 0.0, tss = 0.0;
      for (size_t i = 0; i < n; ++i) mean += series[i];
      mean /= static_cast<double>(n);
      for (size_t i = 0; i < n; ++i) tss += (series[i] - mean) * (series[i] - mean);
      krvex::FitTally tally(noise, signal, fit->own_scale);
      tally.add(p.data(), 1.0 - r / tss);
      tally.report(report, "series", false);
    }
    return 0;
  } catch (const std::bad_alloc &) {
    return failed(err, "out of memory");
  }
}

int krfit_fit_one_maps(krfit_fit *fit, const float *series, int64_t index, double *maps,
                       krfit_error *err) {
  try {
    std::string why;
    if (!enough_points(fit, why)) return failed(err, why);
    krvex::TimeRows rows;
    krvex::Term noise, signal;
    make_terms(fit, rows, noise, signal);
    (void)index;  // a series' fit is its own, wherever it sits
    krvex::SeriesMaps fitter(noise, signal, fit->search, rows, series);
    // The status from fit_maps is returned as is. The bounds are kept only for a fitted series.
    const int status = fitter.fit_maps(series, maps);
    if (status == KRFIT_FITTED) keep_used_bounds(fit, fitter.search());
    return status;
  } catch (const std::bad_alloc &) {
    return failed(err, "out of memory");
  }
}

int krfit_fit_curve(const krfit_fit *fit, const double *params, double *values, krfit_error *err) {
  try {
    const int np = krfit_fit_param_count(fit);
    for (int k = 0; k < np; ++k)
      if (!(std::fabs(params[k]) <= FLT_MAX))
        return failed(
            err, "parameter " + std::to_string(k) + " is not a finite single-precision number");
    krvex::TimeRows rows;
    rows.build(fit->times, fit->regressor);
    // The curve uses the stored bounds, not those widened by a fit. `values` receives one double
    // per time point: the noise term plus the signal term.
    krvex::FitCurve curve(
        {krvex::Term{fit->noise, fit->noise_bounds}, krvex::Term{fit->signal, fit->signal_bounds}},
        rows);
    curve.values(params, values);
    return 0;
  } catch (const std::bad_alloc &) {
    return failed(err, "out of memory");
  }
}

int64_t krfit_fit_report(const krfit_fit *fit, int64_t count, const float *maps,
                         const uint8_t *status, const char *what, int summary, FILE *to) {
  try {
    // `maps` is read in the layout krfit_fit_series writes. Parameter k of series i is at
    // maps[k*count + i], and R² comes from the map labelled "R2".
    krvex::Term noise{fit->noise, fit->noise_used}, signal{fit->signal, fit->signal_bounds};
    krvex::FitTally tally(noise, signal, fit->own_scale);
    const int nparams = krfit_fit_param_count(fit);
    const size_t r2 = static_cast<size_t>(std::find(fit->labels.begin(), fit->labels.end(), "R2") -
                                          fit->labels.begin());
    std::vector<double> params(static_cast<size_t>(nparams) + 1);
    for (int64_t i = 0; i < count; ++i) {
      // Without a status array every series is counted. With one, only those marked KRFIT_FITTED
      // are counted.
      if (status != nullptr && status[i] != KRFIT_FITTED) continue;
      for (int k = 0; k < nparams; ++k)
        params[static_cast<size_t>(k)] = maps[static_cast<size_t>(k) * count + i];
      tally.add(params.data(), maps[r2 * count + i]);
    }
    tally.report(to, what, summary != 0);
    // Returns the number of series counted, or 0 when memory runs out.
    return tally.fitted();
  } catch (const std::bad_alloc &) {
    return 0;
  }
}

int krfit_available_cores(void) { return krvex::available_cores(); }

}  // extern "C"
