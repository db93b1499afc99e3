/* minimize_1d.h -- bounded one-dimensional minimisation (package utility
 * library, stand-in).  Plain C. */
#ifndef KOVA_MINIMIZE_1D_H
#define KOVA_MINIMIZE_1D_H

/* What this header declares is the library's interface; everything else
 * the library holds stays internal. */
#ifndef KOVA_EXPORT
#define KOVA_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Cost function: called with a parameter count of 1 and the address of
 * the trial value. */
typedef double minimize_cost_fn(int npar, double *par);

/* The value in [bot, top] (either order) that minimises `cfunc`: a scan of
 * the interval at 33 evenly spaced points picks the best start, then a
 * local derivative-free search refines it within the neighbouring grid
 * cells (relative tolerance 1e-10).  Returns bot when the interval is
 * empty or cfunc is NULL; NaN for a non-finite bound. */
KOVA_EXPORT double minimize_in_1D(double bot, double top, minimize_cost_fn *cfunc);

#ifdef __cplusplus
}
#endif
#endif
