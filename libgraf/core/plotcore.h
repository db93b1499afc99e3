/* plotcore.h -- the plotting core that libgraf sits on: storage and set-up
 * of the plot records, the in-memory plot, labelled axes, formatted text and
 * the PostScript primitives.  The records and the routines libgraf calls are
 * declared in libgraf.h; this header adds the core's own set-up calls.
 * Plain C; one plot is built at a time, from one thread.
 */
#ifndef KOVA_PLOTCORE_H
#define KOVA_PLOTCORE_H

#include "libgraf.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------- frame set-up ---------------------------- */

/* setfrm_ (declared in libgraf.h): xlo, xhi, ylo, yhi in.  The physical page
 * becomes that rectangle; the clip window and the frame become the whole
 * page, the user range the frame's own physical values (linear axes).
 * Returns 0. */

/* setmap_: xph1, xph2, yph1, yph2 in: the frame in physical units;
 * xu1, xu2, yu1, yu2 in: the user values at its left, right, bottom and top
 * edges; ltype in: 1 linear, 2 y logarithmic, 3 x logarithmic, 4 both.
 * Sets the frame, user range, log flags and the user-to-physical map.
 * Returns 0; -1 (nothing changed) when a range is empty (equal ends, or on
 * a log axis equal magnitudes) or ltype is not 1 to 4. */
int setmap_(const graf_real *xph1, const graf_real *xph2, const graf_real *yph1,
            const graf_real *yph2, const graf_real *xu1, const graf_real *xu2, const graf_real *yu1,
            const graf_real *yu2, const graf_int *ltype);

/* setclp_: xlo, xhi, ylo, yhi in: the clip window, physical.  Returns 0. */
int setclp_(const graf_real *xlo, const graf_real *xhi, const graf_real *ylo, const graf_real *yhi);

/* --------------------------- in-memory plot --------------------------- */

/* The core keeps two more fields after those of libgraf.h's memplot. */
typedef struct {
  memplot plot;     /* nline, nalloc, lines, aspect                  */
  graf_real colour; /* colour of the next lines, 0xRRGGBB            */
  graf_real thick;  /* width (or shape code) of the next lines       */
  int nlost;        /* lines not stored for want of memory           */
} mplot_record;

/* mplot_create: a new empty plot, page `aspect` wide (1.3 when <= 0), black,
 * thinnest lines, made the current plot.  Returns it, or NULL when memory
 * cannot be had.  The caller releases it with mplot_free. */
memplot *mplot_create(float aspect);

/* mplot_select: makes `plot` (from mplot_create, or NULL for none) the
 * plot that zzmpli_ appends to. */
void mplot_select(memplot *plot);

/* mplot_current: the current plot, or NULL. */
memplot *mplot_current(void);

/* mplot_colour: colour of the lines added to the current plot from now on
 * (fractions 0..1, held to that range). */
void mplot_colour(float r, float g, float b);

/* mplot_width: width of the lines added from now on, in device units
 * (0: thinnest); a negative value is a shape code (see libgraf.h). */
void mplot_width(float w);

/* mplot_lost: lines of `plot` that could not be stored (out of memory). */
int mplot_lost(const memplot *plot);

/* mplot_free: releases `plot` (NULL is ignored); it stops being current. */
void mplot_free(memplot *plot);

/* ------------------------ PostScript primitives ------------------------ */
/* ps_openpl .. ps_closepl are declared in libgraf.h.  ps_openpl opens the
 * named file ("-": standard output) and writes the prologue; the space of
 * ps_space is drawn 7 inches across its width from a half-inch margin, on a
 * page whose bounding box is given in the trailer.  ps_rect fills the
 * rectangle, ps_circle strokes the circle.  Outside an open output every
 * drawing call is ignored. */

/* ps_status: 0 when the last output closed with ps_closepl was written
 * completely, -1 when a write or the close failed (or nothing was opened). */
int ps_status(void);

/* ps_error: the errno of the first failure of the last output (its open,
 * a write or its close); 0 when it was written completely. */
int ps_error(void);

#ifdef __cplusplus
}
#endif

#endif
