/* toolio.h -- checked standard streams for the command-line tools.
 *
 * Every tool writes through stdio and ends with tool_close_stdout(), which
 * flushes, closes and reports a failed write on standard error, so that a
 * full disk or a closed pipe never passes for success.
 */
#ifndef KOVA_TOOLIO_H
#define KOVA_TOOLIO_H

#include <errno.h>
#include <stdio.h>
#include <string.h>

/* Report a failed read of the input `name` on standard error. */
static inline void tool_read_error(const char *name, int err) {
  fprintf(stderr, "** read error on %s: %s\n", name, strerror(err));
}

/* Report a failed write to standard output (err 0: reason unknown). */
static inline void tool_write_error(int err) {
  if (err)
    fprintf(stderr, "** write error on standard output: %s\n", strerror(err));
  else
    fputs("** write error on standard output\n", stderr);
}

/* Flush and close standard output.  Returns 0 when every byte went out;
 * otherwise reports "** write error on standard output" (with the reason
 * when one is known) and returns 1. */
static inline int tool_close_stdout(void) {
  int bad = ferror(stdout);
  int err = 0;
  if (fflush(stdout) != 0) {
    bad = 1;
    err = errno;
  }
  if (fclose(stdout) != 0) {
    bad = 1;
    if (!err) err = errno;
  }
  if (!bad) return 0;
  tool_write_error(err);
  return 1;
}

#endif
