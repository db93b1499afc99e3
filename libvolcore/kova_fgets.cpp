/* kova_fgets.cpp -- a line reader that accepts every line-end convention.
 *
 * Text written on any system (LF, CR LF, a lone CR, or LF CR) reads back
 * line by line with one call; the caller always sees a single newline.
 * kova_fgets_setskip switches the module back to the plain line read.
 */
#include "libvolcore.h"

#include <stdio.h>
#include <unistd.h>

/* Non-zero: every call is a plain fgets.  Process-wide, 0 at start. */
static int kova_fgets_skip = 0;

/* kova_fgets_setskip: store the module switch.
 *   skip (in): non-zero makes every later kova_fgets call a plain fgets;
 *              0 restores the reading of every line-end convention. */
extern "C" void kova_fgets_setskip(int skip) { kova_fgets_skip = skip; }

/* After a line end `first` has been read, take the companion byte `pair`
 * of a two-byte line end (CR LF or LF CR) off the stream; any other byte
 * goes back. */
static void swallow_pair(FILE *fp, int pair) {
  int c = getc(fp);
  if (c != pair && c != EOF) ungetc(c, fp);
}

/* kova_fgets: read one line of at most nbuf-1 bytes into buf.
 *   buf  (out): receives the line, its newline (CR, CR LF, LF CR and LF all
 *               become one LF) and a terminating zero byte.
 *   nbuf (in):  size of buf in bytes; below 2 nothing is read.
 *   fp   (in):  the stream; a terminal is read with plain fgets so that no
 *               byte past the line end is asked for.
 * Result: buf, or NULL at end of input, on a null argument, or when the
 * line does not fit; then "**Error: Line too long for buffer of %d chars."
 * goes to standard error, the bytes read stay consumed and the rest of the
 * line is left for the next call. */
extern "C" char *kova_fgets(char *buf, int nbuf, FILE *fp) {
  if (buf == NULL || fp == NULL || nbuf < 2) return NULL;
  if (kova_fgets_skip || isatty(fileno(fp))) return fgets(buf, nbuf, fp);

  int n = 0;
  int ended = 0;
  while (n < nbuf - 1) {
    int c = getc(fp);
    if (c == EOF) {
      ended = 1;
      break;
    }
    if (c == '\r' || c == '\n') {
      buf[n++] = '\n';
      swallow_pair(fp, c == '\r' ? '\n' : '\r');
      ended = 1;
      break;
    }
    buf[n++] = (char)c;
  }
  if (!ended) {
    fprintf(stderr, "**Error: Line too long for buffer of %d chars.", nbuf);
    return NULL;
  }
  if (n == 0) return NULL;
  buf[n] = '\0';
  return buf;
}
