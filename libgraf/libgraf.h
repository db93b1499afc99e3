/* libgraf.h -- public interface of libgraf, the vector-plot library: pen
 * moves, clipped and dashed lines, stroke-font text, axes and frames drawn
 * into an in-memory plot, and that plot written as PostScript.
 *
 * Calling convention of every routine whose name ends in an underscore:
 *   - every argument, scalars included, is passed by address and is only
 *     read unless the routine says it writes it;
 *   - reals are 32-bit floats (graf_real), integers 64-bit (graf_int);
 *   - a text argument is followed, after all the other arguments, by its
 *     length passed by value (graf_int); routines that scan the text for its
 *     end ignore it;
 *   - the result is always 0; nothing is reported.
 * The grafkit_ wrappers take plain int and float values and NUL-terminated
 * texts and return nothing.
 *
 * Three coordinate systems: user (the caller's data values, either axis
 * possibly logarithmic), physical (the page, pgxlo..pgxhi across) and device
 * (what the output receives; for the in-memory plot x runs 0..aspect and y
 * 0..1).
 *
 * State: the plot records below are process-wide and unguarded, and the
 * routines are not reentrant; build one plot at a time from one thread.
 * The records are the library's own: read them through graf_state,
 * graf_device_state and graf_dash_state, and change them only through the
 * routines (setfrm_, setmap_, setclp_, memplt_, setdsh_, tick4_, ...).
 *
 * A whole plot, from outside the library:
 *   graf_real aspect = 1.3f;
 *   memplot *plot = mplot_create(aspect);        the plot, made current
 *   memplt_(&aspect);                            drawn into from now on
 *   setmap_(&ph1, &ph2, &ph3, &ph4, &x0, &x1, &y0, &y1, &linear);
 *   periml_(&nmaj, &nmin, &nmaj, &nmin);         framed, labelled axes
 *   frstpt_(&x, &y); ... zzline_ / pwrit_ ...    the data and the text
 *   memplot_to_postscript("plot.ps", plot);
 *   mplot_free(plot);
 */
#ifndef KOVA_LIBGRAF_H
#define KOVA_LIBGRAF_H

#include <stdint.h>

/* What this header declares is the library's interface; everything else
 * the library holds stays internal. */
#ifndef KOVA_EXPORT
#define KOVA_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int64_t graf_int;
typedef float graf_real;

/* ============================ plot records ============================ */

/* Plot state.  Tick and character sizes are thousandths of the page width
 * (pgxhi - pgxlo). */
typedef struct {
  graf_real pgxlo, pgylo, pgxhi, pgyhi;     /* page bounds, physical           */
  graf_real clxlo, clylo, clxhi, clyhi;     /* clip window, physical           */
  graf_real frxlo, frylo, frxhi, fryhi;     /* frame (plotting area), physical;
                                               kept by the core's set-up        */
  graf_real usxmin, usymin, usxmax, usymax; /* user values at the frame's left,
                                               bottom, right and top edges      */
  graf_int ixlog, iylog;                    /* negative: axis is logarithmic   */
  graf_real xscal, xoffs, yscal, yoffs;     /* physical = value*scal + offs
                                               (value = log10 on a log axis)    */
  graf_real tkmajx, tkminx, tkmajy, tkminy; /* tick lengths, physical, signed  */
  graf_int nmajx, nminx, nmajy, nminy;      /* major divisions, minor per major */
  graf_int lbsizx, lbsizy;                  /* label sizes (resolved)          */
  graf_real penx, peny;                     /* pen position, physical          */
} graf_plot_state;

/* Output device. */
typedef struct {
  graf_real dvwide, dvhigh; /* page width and height given to the frame set-up */
  graf_real dvxscl, dvyscl; /* physical-to-device scale factors                */
  graf_int dvrot;           /* 0 none; 1 and 2: see zzphph_                    */
  graf_int dvcode;          /* 7: the in-memory plot (the only device drawn)   */
} graf_device;

/* Dash pattern.  Fewer than 2 lengths, or lengths that are all zero: solid
 * lines. */
typedef struct {
  graf_int ndash;      /* lengths in use, at most 8                           */
  graf_real dashln[8]; /* > 0 drawn, <= 0 a gap of that absolute length       */
  graf_real dashps;    /* whole part: current dash (0-based); fraction: used  */
} graf_dash;

/* The current plot state, output device and dash pattern (read only; the
 * records live as long as the process). */
KOVA_EXPORT const graf_plot_state *graf_state(void);
KOVA_EXPORT const graf_device *graf_device_state(void);
KOVA_EXPORT const graf_dash *graf_dash_state(void);

/* In-memory plot, created, selected and freed by mplot_create,
 * mplot_select and mplot_free below.  Each
 * line record is six reals: x1, y1, x2, y2 (device), colour (0xRRGGBB as a
 * real) and thick (>= 0 width in device units; negative: shape code, -1 or
 * -5 a rectangle with corners (x1,y1), (x2,y2), -2 a circle at (x1,y1) with
 * radius x2, any other negative value a line at the width in force). */
typedef struct memplot {
  int nline;        /* number of line records (first field)        */
  int nalloc;       /* line records the storage holds              */
  graf_real *lines; /* nline records of six reals, in drawing order */
  graf_real aspect; /* page width (height is 1)                     */
} memplot;

/* mplot_create: a new empty plot, page `aspect` wide (1.3 when <= 0), black,
 * thinnest lines, made the current plot (memplt_ then makes the in-memory
 * plot the output device).  Returns it, or NULL when memory cannot be had.
 * The caller releases it with mplot_free. */
KOVA_EXPORT memplot *mplot_create(float aspect);

/* mplot_select: makes `plot` (from mplot_create, or NULL for none) the
 * plot that zzmpli_ appends to. */
KOVA_EXPORT void mplot_select(memplot *plot);

/* mplot_current: the current plot, or NULL. */
KOVA_EXPORT memplot *mplot_current(void);

/* mplot_colour: colour of the lines added to the current plot from now on
 * (fractions 0..1, held to that range). */
KOVA_EXPORT void mplot_colour(float r, float g, float b);

/* mplot_width: width of the lines added from now on, in device units
 * (0: thinnest); a negative value is a shape code (see memplot above). */
KOVA_EXPORT void mplot_width(float w);

/* mplot_lost: lines of `plot` that could not be stored (out of memory). */
KOVA_EXPORT int mplot_lost(const memplot *plot);

/* mplot_free: releases `plot` (NULL is ignored); it stops being current. */
KOVA_EXPORT void mplot_free(memplot *plot);

/* ============================ frame set-up ============================ */

/* setfrm_: xlo, xhi, ylo, yhi in.  The physical page becomes that
 * rectangle; the clip window and the frame become the whole page, the user
 * range the frame's own physical values (linear axes).  Returns 0. */
KOVA_EXPORT int setfrm_(const graf_real *xlo, const graf_real *xhi, const graf_real *ylo,
                        const graf_real *yhi);

/* setmap_: xph1, xph2, yph1, yph2 in: the frame in physical units;
 * xu1, xu2, yu1, yu2 in: the user values at its left, right, bottom and top
 * edges; ltype in: 1 linear, 2 y logarithmic, 3 x logarithmic, 4 both.
 * Sets the frame, user range, log flags and the user-to-physical map.
 * Returns 0; -1 (nothing changed) when a range is empty (equal ends, or on
 * a log axis equal magnitudes) or ltype is not 1 to 4. */
KOVA_EXPORT int setmap_(const graf_real *xph1, const graf_real *xph2, const graf_real *yph1,
                        const graf_real *yph2, const graf_real *xu1, const graf_real *xu2,
                        const graf_real *yu1, const graf_real *yu2, const graf_int *ltype);

/* setclp_: xlo, xhi, ylo, yhi in: the clip window, physical.  Returns 0. */
KOVA_EXPORT int setclp_(const graf_real *xlo, const graf_real *xhi, const graf_real *ylo,
                        const graf_real *yhi);

/* ================ pen moves, lines, clipping and dashes ================ */

/* zzphys_: x, y in/out: a user point replaced by its physical point.  On a
 * log axis the value becomes log10(|v| + 1e-37) first. */
KOVA_EXPORT int zzphys_(graf_real *x, graf_real *y);

/* zzclip_: x1, y1, x2, y2 in/out: the segment clipped in place to the clip
 * window (edges included), direction kept.  A segment wholly outside gets
 * x1 = -1.0e38 and the other three are left alone. */
KOVA_EXPORT int zzclip_(graf_real *x1, graf_real *y1, graf_real *x2, graf_real *y2);

/* zzline_: a physical segment drawn clipped and dashed; the pen moves to
 * the unclipped (x2, y2) whether or not anything is drawn. */
KOVA_EXPORT int zzline_(const graf_real *x1, const graf_real *y1, const graf_real *x2,
                        const graf_real *y2);

/* phline_: a physical segment drawn dashed, not clipped; the pen stays.
 * The dash position carries over to the next segment. */
KOVA_EXPORT int phline_(const graf_real *x1, const graf_real *y1, const graf_real *x2,
                        const graf_real *y2);

/* zzphph_: a physical segment mapped to the device (rotation dvrot) and,
 * when dvcode is 7, appended to the current in-memory plot. */
KOVA_EXPORT int zzphph_(const graf_real *x1, const graf_real *y1, const graf_real *x2,
                        const graf_real *y2);

/* phdot_: a dot (zero-length segment) at a physical point: no clip, no dash. */
KOVA_EXPORT int phdot_(const graf_real *x, const graf_real *y);

/* frstpt_: the pen moved to a user point; nothing drawn. */
KOVA_EXPORT int frstpt_(const graf_real *x, const graf_real *y);

/* setdsh_: the dash pattern from the first min(n, 8) lengths; the pattern
 * restarts.  n < 2 gives solid lines. */
KOVA_EXPORT int setdsh_(const graf_int *n, const graf_real *lengths);

/* memplt_: the in-memory plot chosen as device, page `aspect` wide (1.3 when
 * aspect <= 0) and 1 high; calls setfrm_ for that page. */
KOVA_EXPORT int memplt_(const graf_real *aspect);

/* ======================== stroke characters, text ======================== */

/* zzchar_: one character with its origin (baseline, left) at physical
 * (x, y); ct and st are the cosine and sine parts of one grid unit (a sixth
 * of the advance).  Lower-case letters draw as capitals at 80 %; codes
 * without a glyph (and outside 0..127) draw nothing. */
KOVA_EXPORT int zzchar_(const char *ch, const graf_real *x, const graf_real *y, const graf_real *ct,
                        const graf_real *st, graf_int ch_len);

/* pwrit_: a text at (x, y): user coordinates when nchar > 0, physical
 * otherwise; |nchar| characters, or up to the first NUL within 999 when
 * |nchar| is 999.  size: code 0 (or less) 8, 1 12, 2 16, 3 24, 4 or more
 * itself, in thousandths of the page width (the advance).  angle: degrees
 * counter-clockwise.  justify: -2 (x, y) is the first baseline origin;
 * otherwise (x, y) is at half a capital's height and the text starts there
 * (-1, or any other value), is centred on it (0) or ends there (1).  The pen
 * ends after the last character. */
KOVA_EXPORT int pwrit_(const graf_real *x, const graf_real *y, const char *text,
                       const graf_int *nchar, const graf_int *size, const graf_int *angle,
                       const graf_int *justify, graf_int text_len);

/* Value-taking wrappers; text is NUL-terminated (NULL counts as empty). */
KOVA_EXPORT void grafkit_pwrit(float x, float y, const char *text, int size, int angle,
                               int justify);
KOVA_EXPORT void grafkit_pwritf(float x, float y, const char *text, int size, int angle,
                                int justify);
KOVA_EXPORT void grafkit_pwritf_phys(float x, float y, const char *text, int size, int angle,
                                     int justify);

/* ======================== axes, ticks and labels ======================== */

/* tick4_: tick lengths in thousandths of the page width (sign kept). */
KOVA_EXPORT int tick4_(const graf_int *lmajx, const graf_int *lminx, const graf_int *lmajy,
                       const graf_int *lminy);

/* labmod_: label character sizes from the fifth and sixth arguments (size
 * codes as pwrit_); the other seven are not read. */
KOVA_EXPORT int labmod_(const graf_int *fmtx, const graf_int *fmty, const graf_int *numx,
                        const graf_int *numy, const graf_int *sizex, const graf_int *sizey,
                        const graf_int *decx, const graf_int *decy, const graf_int *orient);

/* periml_, perimm_: store the division counts and draw the frame, labelled
 * on both axes (periml_) or as `labels` says (perimm_: 1 both, 2 x only,
 * 3 y only, other values none). */
KOVA_EXPORT int periml_(const graf_int *nmajx, const graf_int *nminx, const graf_int *nmajy,
                        const graf_int *nminy);
KOVA_EXPORT int perimm_(const graf_int *nmajx, const graf_int *nminx, const graf_int *nmajy,
                        const graf_int *nminy, const graf_int *labels);

/* zzperi_: the frame's four edges from the stored state (labels as perimm_). */
KOVA_EXPORT int zzperi_(const graf_int *labels);

/* zzlinx_, zzliny_: a horizontal (vertical) physical axis line with nmaj
 * major divisions of nmin minor divisions each; ticks run from the line by
 * the signed lengths.  nmaj <= 0: the line and the first major tick;
 * nmin <= 0 with nmaj > 0: the line and the major ticks. */
KOVA_EXPORT int zzlinx_(const graf_real *x1, const graf_real *x2, const graf_real *y,
                        const graf_int *nmaj, const graf_real *majlen, const graf_int *nmin,
                        const graf_real *minlen);
KOVA_EXPORT int zzliny_(const graf_real *x, const graf_real *y1, const graf_real *y2,
                        const graf_int *nmaj, const graf_real *majlen, const graf_int *nmin,
                        const graf_real *minlen);

/* zzlogx_, zzlogy_: the same with logarithmic ticks over ndec decades. */
KOVA_EXPORT int zzlogx_(const graf_real *x1, const graf_real *x2, const graf_real *y,
                        const graf_int *ndec, const graf_real *majlen, const graf_real *minlen);
KOVA_EXPORT int zzlogy_(const graf_real *x, const graf_real *y1, const graf_real *y2,
                        const graf_int *ndec, const graf_real *majlen, const graf_real *minlen);

/* zzlgin_: x in; tenpow, nl out: the decade of x, 10^nl <= x (nl >= -37). */
KOVA_EXPORT int zzlgin_(const graf_real *x, graf_real *tenpow, graf_int *nl);

KOVA_EXPORT void grafkit_perim(int nmajx, int nminx, int nmajy, int nminy);
KOVA_EXPORT void grafkit_periml(int nmajx, int nminx, int nmajy, int nminy);
KOVA_EXPORT void grafkit_perimm(int nmajx, int nminx, int nmajy, int nminy, int labels);
KOVA_EXPORT void grafkit_tick4(int lmajx, int lminx, int lmajy, int lminy);
KOVA_EXPORT void grafkit_labmod(int sizex, int sizey);

/* ===================== PostScript and colour names ===================== */

/* memplot_to_postscript: the plot written as one PostScript page to `name`
 * (read only; the plot is not changed).  Nothing happens for a null or
 * empty name, a null plot, a plot without lines or an output that cannot be
 * opened. */
KOVA_EXPORT void memplot_to_postscript(const char *name, const memplot *plot);

/* find_color_name: a colour text as red, green, blue fractions 0..1:
 * "RGB:r/g/b" (0..1 or 0..255, any one separator character), "#rgb",
 * "#rrggbb", or a colour name (letter case ignored).  Returns 0 (or the
 * table position of a name) and writes r, g, b; -1 on failure, leaving
 * them alone. */
KOVA_EXPORT int find_color_name(const char *text, float *r, float *g, float *b);

/* ======================= lower-level routines ======================= */

/* zzmpli_: a device segment appended to the current in-memory plot with
 * the colour and width in force (nothing without a current plot). */
KOVA_EXPORT int zzmpli_(const graf_real *x1, const graf_real *y1, const graf_real *x2,
                        const graf_real *y2);
KOVA_EXPORT double r_lg10(const graf_real *x);
KOVA_EXPORT double pow_ri(const graf_real *b, const graf_int *n);
KOVA_EXPORT int zzaxxx_(const graf_real *x1, const graf_real *x2, const graf_real *y,
                        const graf_int *side, const graf_int *labels);
KOVA_EXPORT int zzaxyy_(const graf_real *x, const graf_real *y1, const graf_real *y2,
                        const graf_int *side, const graf_int *labels);
KOVA_EXPORT int perim_(const graf_int *nmajx, const graf_int *nminx, const graf_int *nmajy,
                       const graf_int *nminy);
KOVA_EXPORT int pwritf_(const graf_real *x, const graf_real *y, const char *text,
                        const graf_int *nchar, const graf_int *size, const graf_int *angle,
                        const graf_int *justify, graf_int text_len);
/* PostScript primitives (memplot_to_postscript is made of them).
 * ps_openpl opens the named file ("-": standard output) and writes the
 * prologue (returns 0; a file that cannot be opened shows in ps_status);
 * the space of ps_space is drawn 7 inches across its width from a
 * half-inch margin, on a page whose bounding box is given in the trailer.  ps_rect fills the rectangle, ps_circle strokes the
 * circle.  Outside an open output every drawing call is ignored. */
KOVA_EXPORT int ps_openpl(const char *name);
KOVA_EXPORT void ps_space(int x0, int y0, int x1, int y1);
KOVA_EXPORT void ps_setrgb(float r, float g, float b);
KOVA_EXPORT void ps_setwidth(float w);
KOVA_EXPORT void ps_line(int x1, int y1, int x2, int y2);
KOVA_EXPORT void ps_rect(int x1, int y1, int x2, int y2);
KOVA_EXPORT void ps_circle(int x, int y, int r);
KOVA_EXPORT void ps_closepl(void);

/* ps_status: 0 when the last output closed with ps_closepl was written
 * completely, -1 when a write or the close failed (or nothing was opened). */
KOVA_EXPORT int ps_status(void);

/* ps_error: the errno of the first failure of the last output (its open,
 * a write or its close); 0 when it was written completely. */
KOVA_EXPORT int ps_error(void);

#ifdef __cplusplus
}
#endif

#endif
