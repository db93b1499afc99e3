/* An outside C program that fits series held in memory with the installed
 * fitting library: three exponential decays on a constant baseline, fitted
 * as one block, each series' maps printed by label.  Plug-ins are found by
 * name in the installation's own plug-in folder. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "libkrfit.h"

#define COUNT 3
#define POINTS 40

static int fail(const char *what, const krfit_error *err) {
  fprintf(stderr, "fit_series: %s: %s\n", what, err->message);
  return 1;
}

int main(void) {
  static const double amp[COUNT] = {20.0, 30.0, 40.0}, rate[COUNT] = {-0.5, -0.25, -0.125};
  double times[POINTS];
  float series[COUNT * POINTS];
  krfit_error err;
  krfit_model *signal, *noise;
  krfit_fit *fit;
  float *maps;
  uint8_t status[COUNT];
  int i, t, b, nmaps, rc = 0;

  for (t = 0; t < POINTS; ++t) times[t] = 0.5 * t;
  for (i = 0; i < COUNT; ++i)
    for (t = 0; t < POINTS; ++t)
      series[i * POINTS + t] = (float)(5.0 + amp[i] * exp(rate[i] * times[t]));

  signal = krfit_model_load("fitmod_expo", &err);
  if (signal == NULL) return fail("signal", &err);
  noise = krfit_model_load("fitmod_const", &err);
  if (noise == NULL) return fail("noise", &err);
  fit = krfit_fit_create(signal, noise, POINTS, times, NULL, &err);
  if (fit == NULL) return fail("set-up", &err);
  if (krfit_fit_set_bounds(fit, KRFIT_SIGNAL, 1, -2.0, 0.0, &err) != 0) return fail("bounds", &err);
  if (krfit_fit_set_jobs(fit, 2, &err) != 0) return fail("jobs", &err);

  nmaps = krfit_fit_map_count(fit);
  maps = malloc(sizeof(float) * (size_t)nmaps * COUNT);
  if (maps == NULL) return 1;
  if (krfit_fit_series(fit, COUNT, series, NULL, maps, status, NULL, NULL, &err) != 0) {
    rc = fail("fit", &err);
  } else {
    for (i = 0; i < COUNT; ++i) {
      printf("series %d (%s):", i, status[i] == KRFIT_FITTED ? "fitted" : "not fitted");
      for (b = 0; b < nmaps; ++b) {
        const char *label = krfit_fit_map_label(fit, b);
        if (label[0] == 'n' || label[0] == 's' || (label[0] == 'R' && label[1] == '2'))
          printf(" %s=%.3f", label, maps[b * COUNT + i]);
      }
      printf("\n");
    }
  }
  free(maps);
  krfit_fit_release(fit);
  krfit_model_release(signal);
  krfit_model_release(noise);
  return rc;
}
