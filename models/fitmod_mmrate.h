/* fitmod_mmrate.h -- the two further entry points of the rate model
 * plug-in fitmod_mmrate ("michaelis_menton"), besides those of fitmodel.h.
 * Plain C.
 *
 * The model: two compartments, a known input rate R(t) from a rate file,
 * Michaelis-Menten elimination from compartment 1 (rates per minute):
 *   dC1/dt = 0.8 R/v - vmax C1/(C1 + K) - k12 C1 + k21 C2
 *   dC2/dt = k12 C1 - k21 C2
 * and the signal is mag * C1.
 */
#ifndef KOVA_FITMOD_MMRATE_H
#define KOVA_FITMOD_MMRATE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the model's settings from the environment and the rate file.
 *   times  out  new block of 2 * *count floats: *count times in minutes,
 *               then (at *rates) the *count rates; the caller owns it and
 *               releases it with free(*times)
 *   rates  out  the second half of that block
 *   count  out  number of rows of the rate file
 *   step   out  integration step in seconds (KOVA_MM_MODEL_DT, 0.1 unset)
 *   returns 0, or 1 after a message on standard error when an argument is
 *           NULL, KOVA_MM_MODEL_RATE_FILE is unset, the file cannot be
 *           read or has fewer than two columns, the step is not a
 *           positive number, or memory is short; the outputs are then
 *           not set.
 * Also sets the plug-in's debug level from KOVA_MM_MODEL_DEBUG. */
int get_init_data(float **times, float **rates, int *count, float *step);

/* Integrates the model from time 0 with both compartments empty and
 * writes mag*C1 at each point: the state after the first whole step of
 * `step` seconds that ends past the point's time (column 1 of its row).
 *   times, rates, count  in   the rate table (times in minutes); rate j
 *                             takes over at the first step that ends
 *                             after times[j-1], the last stays in effect
 *   out_values           out  n_points values
 *   n_points, time_rows  in   the points; 0 or less writes nothing
 *   step                 in   seconds
 *   v .. mag, K          in   the model's constants
 *   returns 0, or 1 (nothing written) when step is not a positive finite
 *           number, or a point's time is not finite, since either would
 *           never end the integration. */
int compute_ts(const float *times, const float *rates, int count, float *out_values, int n_points,
               float **time_rows, float step, float v, float vmax, float k12, float k21, float mag,
               float K);

#ifdef __cplusplus
}
#endif
#endif
