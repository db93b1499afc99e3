/* use_kova.c -- an outside program built against an installed copy of the
 * libraries: one depth map and one symmetric eigen problem, printed. */
#include <stdio.h>

#include "eigsys.h"
#include "libvolcore.h"

/* A 6 x 2 x 1 field: label 1 on the left half, label 2 on the right. */
static int depth_map(void) {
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

/* [[2 1 0] [1 2 1] [0 1 2]]: eigenvalues 2 - sqrt 2, 2, 2 + sqrt 2. */
static int eigenvalues(void) {
  const eig_int n = 3, matz = 0;
  double a[9] = {2, 1, 0, 1, 2, 1, 0, 1, 2}, w[3], z[9], fv1[3], fv2[3];
  eig_int ierr = -1;
  rs_(&n, &n, a, w, &matz, z, fv1, fv2, &ierr);
  if (ierr != 0) return -1;
  printf("eigen: %.12f %.12f %.12f\n", w[0], w[1], w[2]);
  return 0;
}

int main(void) {
  if (depth_map() != 0 || eigenvalues() != 0) {
    fprintf(stderr, "** use_kova: a library call failed\n");
    return 1;
  }
  return fflush(stdout) == 0 ? 0 : 1;
}
