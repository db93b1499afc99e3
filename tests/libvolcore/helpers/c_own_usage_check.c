/* A C program of its own may name routines usage, sqr, getIndex,
 * processIndex, erosion and Cleanup, with its own signatures, and still
 * include the library header: the header declares only the library's
 * interface.  (This file fails to compile when it does not.) */
#include "libvolcore.h"

static const char *usage(const char *why) { return why; }
static double sqr(double a) { return a * a; }
static long getIndex(long i) { return i; }
static int processIndex(void) { return 7; }
static int erosion(int n) { return n - 1; }
static void Cleanup(int *p) { *p = 0; }

int c_own_usage_ok(void) {
  int left = 1;
  Cleanup(&left);
  return usage("x")[0] == 'x' && sqr(3.0) == 9.0 && getIndex(4) == 4 && processIndex() == 7 &&
         erosion(3) == 2 && left == 0;
}
