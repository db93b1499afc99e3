/* plot.c -- an outside program that draws a whole plot through the
 * installed plotting library: a labelled frame, a red sine curve and a
 * title in the in-memory plot, written as PostScript to the file named by
 * its argument.  Prints the number of line records. */
#include <math.h>
#include <stdio.h>

#include "libgraf.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: plot FILE.ps\n");
    return 2;
  }
  graf_real aspect = 1.3f;
  memplot *plot = mplot_create(aspect);
  if (plot == NULL) return 1;
  memplt_(&aspect);
  const graf_real xph1 = 0.15f, xph2 = 1.2f, yph1 = 0.1f, yph2 = 0.9f;
  const graf_real x0 = 0.0f, x1 = 10.0f, y0 = -1.0f, y1 = 1.0f;
  const graf_int linear = 1, nmaj = 5, nmin = 2;
  if (setmap_(&xph1, &xph2, &yph1, &yph2, &x0, &x1, &y0, &y1, &linear) != 0) return 1;
  periml_(&nmaj, &nmin, &nmaj, &nmin);
  mplot_colour(1.0f, 0.0f, 0.0f);
  const graf_real start = 0.0f;
  frstpt_(&start, &start);
  const graf_plot_state *state = graf_state();
  for (int i = 1; i <= 100; ++i) {
    graf_real x = 0.1f * (graf_real)i, y = sinf(x);
    zzphys_(&x, &y);
    zzline_(&state->penx, &state->peny, &x, &y);
  }
  mplot_colour(0.0f, 0.0f, 0.0f);
  grafkit_pwrit(5.0f, 1.1f, "SINE", 2, 0, 0);
  printf("lines: %d\n", plot->nline);
  memplot_to_postscript(argv[1], plot);
  const int status = ps_status();
  mplot_free(plot);
  return status == 0 ? 0 : 1;
}
