/* libvolcore.h -- public interface of libvolcore: the depth map and the
 * dataset, image and statistics helpers.  Plain C; every routine keeps
 * the name and arguments its callers use.  Ownership of every returned
 * block is stated with the routine.
 */
#ifndef KOVA_LIBVOLCORE_H
#define KOVA_LIBVOLCORE_H

#ifdef __cplusplus
extern "C" {
#endif

/* ===================== depth map (distance transform) ===================== */



/* ============================== line reader =============================== */

#include <stdio.h>

/* Read one line like fgets, accepting LF, CR LF, LF CR and a lone CR as
 * the line end and storing a single newline for each.  At most nbuf-1
 * bytes and a zero byte go into the caller's buf.  Returns buf, or NULL
 * at end of input, for a null buf or fp, for nbuf below 2, and for a line
 * that does not fit (then a message goes to standard error and the rest
 * of the line stays in the stream).  A terminal is read with fgets. */
char *kova_fgets(char *buf, int nbuf, FILE *fp);

/* Non-zero: every later kova_fgets call is a plain fgets; 0: back to
 * reading every line-end convention.  Process-wide switch, 0 at start. */
void kova_fgets_setskip(int skip);


/* ===================== zero blocks, byte order, swapping ================== */



/* ================= identifier codes, orientation, projection ============== */



/* ====================== dataset bookkeeping, images ======================= */



/* =========================== statistics helpers =========================== */



/* ============================== usage report ============================== */



#ifdef __cplusplus
}
#endif
#endif
