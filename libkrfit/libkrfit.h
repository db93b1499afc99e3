/* libkrfit.h -- fitting a signal model plus a noise (baseline) model,
 * both model plug-ins, to time series held in memory: the engine of the
 * krvex program as a library.
 *
 * Use:
 *   1. load a signal and a noise model (krfit_model_load, by path or by
 *      plug-in name);
 *   2. set up a fit on fixed time points (krfit_fit_create), change
 *      bounds and search settings if needed;
 *   3. fit one series or a block of N series x T points
 *      (krfit_fit_series), which gives krfit_fit_map_count() labelled
 *      maps per series: each noise and signal parameter, "RSS", "R2",
 *      "F" and whatever else the engine computes -- the same maps, in the
 *      same order, as the sub-bricks krvex writes.
 *
 * Conventions.  Routines that can fail take a krfit_error * (may be NULL)
 * and return NULL or a non-zero int on failure, with a one-line reason in
 * err->message (no program name, no line end).  Every object a routine
 * returns is owned by the caller and released with the routine named in
 * its comment; strings a routine returns belong to the object they come
 * from.  An object is used by one thread at a time.  Plug-ins keep
 * process-wide state, so block fits run the plug-ins in forked worker
 * processes, never in threads; the library itself starts no thread and
 * takes no lock.  It prints nothing except where a routine says so.
 *
 * The plug-ins resolve the functions they call (the image library, the
 * expression parser, messages, the routine trace, XtMalloc) against the
 * loading process: the library provides them, and makes itself visible
 * to plug-ins (RTLD_GLOBAL) before loading one, also when it was loaded
 * RTLD_LOCAL itself (as a Python extension's dependency is).
 */
#ifndef LIBKRFIT_H
#define LIBKRFIT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KRFIT_API __attribute__((visibility("default")))
#else
#define KRFIT_API
#endif

/* Model kinds. */
#define KRFIT_NOISE 0
#define KRFIT_SIGNAL 1

/* What became of a series (krfit_fit_series' status). */
#define KRFIT_FITTED 0    /* fitted: its maps hold the fit */
#define KRFIT_CONSTANT 1  /* every value equal: maps 0 */
#define KRFIT_NONFINITE 2 /* a NaN or infinity: maps 0 */
#define KRFIT_NOFIT 3     /* no finite fit within the bounds: maps 0 */

#define KRFIT_MESSAGE_MAX 512

typedef struct krfit_error {
  char message[KRFIT_MESSAGE_MAX];
} krfit_error;

/* ------------------------------------------------------------ models */

typedef struct krfit_model krfit_model;

/* Loads the model plug-in `plugin`: a path when it holds a '/', else a
 * plug-in name (fitmod_expo or fitmod_expo.so) looked for in each
 * absolute folder of KOVA_PLUGIN_PATH (a relative entry is skipped with a
 * warning on standard error), then in the plug-in folder of the
 * installation this library belongs to (LIBDIR/kova/plugins), then in the
 * build tree's.  Checks the file (a complete shared object for this
 * machine) and the record its initialize_model returns.  Returns the
 * model, released with krfit_model_release, or NULL with the reason
 * ("'NAME': ...").  The plug-in stays loaded while the model lives. */
KRFIT_API krfit_model *krfit_model_load(const char *plugin, krfit_error *err);

/* Releases a model (NULL: nothing).  Fits made with it must be released
 * first. */
KRFIT_API void krfit_model_release(krfit_model *model);

/* The model's label, the file it was loaded from, its kind (KRFIT_NOISE
 * or KRFIT_SIGNAL) and its number of parameters. */
KRFIT_API const char *krfit_model_label(const krfit_model *model);
KRFIT_API const char *krfit_model_file(const krfit_model *model);
KRFIT_API int krfit_model_kind(const krfit_model *model);
KRFIT_API int krfit_model_param_count(const krfit_model *model);

/* Label of parameter k (0-based), or NULL when there is no such
 * parameter. */
KRFIT_API const char *krfit_model_param_label(const krfit_model *model, int k);

/* The record's default bounds of parameter k into *lower and *upper.
 * Returns 0, or -1 when there is no such parameter. */
KRFIT_API int krfit_model_default_bounds(const krfit_model *model, int k, double *lower,
                                         double *upper);

/* Evaluates the model at n_points times (regressor: the extra regressor
 * of each time point, or NULL for zeros) with the param_count values
 * `params`, into values[0 .. n_points).  Runs the plug-in in the calling
 * process.  Returns 0, or -1 with the reason (a non-finite time or
 * parameter, a parameter beyond single precision). */
KRFIT_API int krfit_model_evaluate(const krfit_model *model, const double *params, int n_points,
                                   const double *times, const double *regressor, float *values,
                                   krfit_error *err);

/* ------------------------------------------------------ plug-in lookup */

typedef struct krfit_catalog krfit_catalog;

/* The model plug-ins (files named *.so) in the folders krfit_model_load
 * looks in, each name once (the first found wins, as in the lookup), in
 * name order.  Returns the list, released with krfit_catalog_release, or
 * NULL when out of memory.  The files are not loaded. */
KRFIT_API krfit_catalog *krfit_catalog_open(krfit_error *err);
KRFIT_API int krfit_catalog_count(const krfit_catalog *catalog);
/* Name (without .so) and file of entry i, or NULL out of range. */
KRFIT_API const char *krfit_catalog_name(const krfit_catalog *catalog, int i);
KRFIT_API const char *krfit_catalog_file(const krfit_catalog *catalog, int i);
KRFIT_API void krfit_catalog_release(krfit_catalog *catalog);

/* ---------------------------------------------------------------- fits */

typedef struct krfit_fit krfit_fit;

/* Sets up the fit of signal + noise on n_points time points `times`
 * (regressor: the extra regressor per point, or NULL).  Bounds start as
 * the records' defaults; the parameters that enter the sum linearly (the
 * noise model's coefficients, the signal's amplitude) whose bounds are not
 * set with krfit_fit_set_bounds are widened to the scale of each series
 * fitted.  The models must outlive the
 * fit.  Returns the fit, released with krfit_fit_release, or NULL with
 * the reason (a model of the wrong kind, invalid default bounds, no
 * point, a non-finite time). */
KRFIT_API krfit_fit *krfit_fit_create(const krfit_model *signal, const krfit_model *noise,
                                      int n_points, const double *times, const double *regressor,
                                      krfit_error *err);
KRFIT_API void krfit_fit_release(krfit_fit *fit);

/* Bounds of parameter k of the signal (kind KRFIT_SIGNAL) or noise model;
 * lower == upper holds the parameter fixed.  Returns 0, or -1 with the
 * reason ("parameter K does not exist in model 'L' (N parameters)",
 * "lower bound above upper bound", a bound beyond single precision). */
KRFIT_API int krfit_fit_set_bounds(krfit_fit *fit, int kind, int k, double lower, double upper,
                                   krfit_error *err);

/* The bounds parameter k of `kind` has now (before the widening to the
 * data).  Returns 0, or -1 when there is no such parameter. */
KRFIT_API int krfit_fit_bounds(const krfit_fit *fit, int kind, int k, double *lower, double *upper);

/* Search settings: grid points per searched parameter (0: by their
 * number, 31 for one, 15 for two, 9 for three, fewer beyond; else at
 * least 2), local refinements at most (0: every bracket of a grid minimum,
 * up to 16, for one searched parameter, 3 for more).  The search draws no
 * random numbers: `seed` is accepted and has no effect.  Returns 0, or -1
 * with the reason. */
KRFIT_API int krfit_fit_set_search(krfit_fit *fit, int samples, int starts, unsigned long seed,
                                   krfit_error *err);

/* Worker processes of krfit_fit_series: 0 (the default) the processors
 * this process may run on; at most 1024.  Returns 0, or -1. */
KRFIT_API int krfit_fit_set_jobs(krfit_fit *fit, int jobs, krfit_error *err);

/* Number of parameters (noise then signal), of them the free ones (lower
 * < upper), and of maps per series. */
KRFIT_API int krfit_fit_param_count(const krfit_fit *fit);
KRFIT_API int krfit_fit_free_count(const krfit_fit *fit);
KRFIT_API int krfit_fit_map_count(const krfit_fit *fit);

/* Label of map b (0-based), or NULL out of range: "noise:LABEL" and
 * "signal:LABEL" for each parameter, then "RSS", "R2" (1 - RSS/TSS), "F"
 * (of signal + noise against the noise model alone, never below 0),
 * "p(F) df=DF1,DF2" (its upper-tail probability, the label naming its
 * degrees of freedom), "AIC" (n ln(RSS/n) + 2k) and "BIC"
 * (n ln(RSS/n) + k ln n), k the free parameters, then "SE:" and each
 * parameter's label: its standard error, sqrt of the diagonal of
 * s2 inv(J'J) over the free parameters not at a bound (J the Jacobian of
 * the fitted sum at the optimum, s2 = RSS/(n - k)); NaN for a parameter
 * that ended at a bound (within 1e-4 of its range), 0 for a fixed one.
 * The labels change with the bounds (the degrees of freedom). */
KRFIT_API const char *krfit_fit_map_label(const krfit_fit *fit, int b);

/* Whether `value` of parameter k of `kind` is at a bound of the fit (the
 * bounds as the last krfit_fit_one or fitted krfit_fit_one_maps widened
 * them to its series): -1 at the lower, +1 at the upper (within 1e-4 of
 * the parameter's range, as the standard errors and krfit_fit_report
 * count it), 0 inside, for a fixed parameter or for no such parameter. */
KRFIT_API int krfit_fit_at_bound(const krfit_fit *fit, int kind, int k, double value);

/* F's degrees of freedom: df1 the signal's free parameters, df2 the
 * points less all free parameters (0 or less: F is 0, its p-value NaN). */
KRFIT_API void krfit_fit_f_df(const krfit_fit *fit, int *df1, int *df2);

/* Told now and then how many of `total` series are done (in the calling
 * process, between the workers' results). */
typedef void krfit_progress_fn(int64_t done, int64_t total, void *user);

/* Fits `count` series of n_points values each: series i is
 * series[i * n_points .. (i + 1) * n_points), read in place (the worker
 * processes share the caller's memory as it was when the call began).
 * `index` (may be NULL) is accepted and has no effect: a series' fit is
 * its own.  Writes map b of series i to
 * maps[b * count + i] (map_count * count floats) and, when status is not
 * NULL, what became of it to status[i] (KRFIT_FITTED, ...).  A series'
 * maps depend only on it and the settings, bit for bit: never on the
 * other series or its place among them (the bounds of linear parameters
 * not set follow each series' own scale), nor on the number of workers.  Lines the plug-ins
 * write on standard error in the workers are passed on to standard error
 * (each distinct line once per repetition).  Returns 0, or -1 with the
 * reason (fewer points than free parameters, a worker that failed or
 * died, no process could be started); maps are then unspecified. */
KRFIT_API int krfit_fit_series(krfit_fit *fit, int64_t count, const float *series,
                               const int64_t *index, float *maps, uint8_t *status,
                               krfit_progress_fn *progress, void *user, krfit_error *err);

/* Fits one series of n_points values in the calling process, as
 * krfit_fit_series would (`index` has no effect), and gives every parameter
 * (noise then signal, param_count doubles) and the residual sum of
 * squares unrounded.  When `report` is not NULL, writes there a warning
 * for each parameter that ended at a bound and for R2 < 0 (as krvex
 * does).  Returns 0, or -1 with the reason (a non-finite value, too few
 * points, no finite fit within the bounds). */
KRFIT_API int krfit_fit_one(krfit_fit *fit, const float *series, int64_t index, double *params,
                            double *rss, FILE *report, krfit_error *err);

/* Fits one series of n_points values in the calling process, as
 * krfit_fit_series would with index `index`, and writes its
 * krfit_fit_map_count() maps unrounded (double precision) to maps.
 * Returns what became of it (KRFIT_FITTED, ... ; maps 0 unless fitted),
 * or -1 with the reason (too few points). */
KRFIT_API int krfit_fit_one_maps(krfit_fit *fit, const float *series, int64_t index, double *maps,
                                 krfit_error *err);

/* The fitted sum (noise + signal, each model evaluated in the calling
 * process) at the param_count parameters `params` (noise then signal, as
 * in the maps) on the fit's time points, into values[0 .. n_points).
 * Returns 0, or -1 with the reason (a parameter beyond single
 * precision). */
KRFIT_API int krfit_fit_curve(const krfit_fit *fit, const double *params, double *values,
                              krfit_error *err);

/* Writes to `to` the report krvex gives after a fit of `count` series
 * with these maps and status (as krfit_fit_series wrote them): with
 * `summary`, a line of counts ("++ krvex: N voxel(s) fitted; ..."), and a
 * warning for each parameter at a bound in more than 1 % of the fitted
 * series and for R2 < 0 there.  `what` names a series ("voxel").  Returns
 * the number of fitted series. */
KRFIT_API int64_t krfit_fit_report(const krfit_fit *fit, int64_t count, const float *maps,
                                   const uint8_t *status, const char *what, int summary, FILE *to);

/* Number of processors this process may run on (at least 1). */
KRFIT_API int krfit_available_cores(void);

#ifdef __cplusplus
}
#endif
#endif
