/* pair.c -- an outside program built against an installed copy of the
 * libraries.  USE_VOLCORE, USE_EIGSYS, USE_GRAF and USE_XHELP choose the
 * libraries it calls; each prints one line, in that order. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "eigsys.h"
#include "libgraf.h"
#include "libvolcore.h"
#include "xhelp.h"

#ifdef USE_VOLCORE
/* A 6 x 2 x 1 field: label 1 on the left half, label 2 on the right. */
static int use_volcore(void) {
  enum { NX = 6, NY = 2, N = NX * NY };
  int labels[N];
  float depth[N];
  const float vx[3] = {1.0f, 1.0f, 1.0f};
  for (int i = 0; i < N; ++i) labels[i] = (i % NX) < NX / 2 ? 1 : 2;
  if (img3d_Euclidean_DT(labels, NX, NY, 1, true, false, vx, depth) != 0) return -1;
  printf("depth:");
  for (int x = 0; x < NX; ++x) printf(" %g", depth[x]);
  printf("\n");
  return 0;
}
#endif

#ifdef USE_EIGSYS
/* [[2 1 0] [1 2 1] [0 1 2]]: eigenvalues 2 - sqrt 2, 2, 2 + sqrt 2. */
static int use_eigsys(void) {
  const eig_int n = 3, matz = 0;
  double a[9] = {2, 1, 0, 1, 2, 1, 0, 1, 2}, w[3], z[9], fv1[3], fv2[3];
  eig_int ierr = -1;
  rs_(&n, &n, a, w, &matz, z, fv1, fv2, &ierr);
  if (ierr != 0) return -1;
  printf("eigen: %.12f %.12f %.12f\n", w[0], w[1], w[2]);
  return 0;
}
#endif

#ifdef USE_GRAF
static int use_graf(void) {
  float r = -1, g = -1, b = -1;
  if (find_color_name("#ff8000", &r, &g, &b) != 0) return -1;
  printf("colour: %.3f %.3f %.3f\n", r, g, b);
  return 0;
}
#endif

#ifdef USE_XHELP
static int use_xhelp(void) {
  char *page = convert_text_to_html("x<y");
  if (page == NULL) return -1;
  printf("html: %s\n", strstr(page, "x&lt;y") != NULL ? "escaped" : "not escaped");
  free(page);
  return 0;
}
#endif

int main(void) {
  int failed = 0;
#ifdef USE_VOLCORE
  failed |= use_volcore();
#endif
#ifdef USE_EIGSYS
  failed |= use_eigsys();
#endif
#ifdef USE_GRAF
  failed |= use_graf();
#endif
#ifdef USE_XHELP
  failed |= use_xhelp();
#endif
  if (failed) {
    fprintf(stderr, "** pair: a library call failed\n");
    return 1;
  }
  return fflush(stdout) == 0 ? 0 : 1;
}
