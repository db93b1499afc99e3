/* bpt_xutil.h -- the package's Motif interface helpers (stand-in).
 *
 * Plain C ABI, for programs built on X11, Xt and Motif.  Every call runs on
 * the toolkit's event thread.  Widgets made here belong to their parent
 * and go with it.
 */
#ifndef BPT_XUTIL_H
#define BPT_XUTIL_H

#include <X11/Intrinsic.h>

/* What this header declares is the library's interface; everything else
 * the library holds stays internal. */
#ifndef KOVA_EXPORT
#define KOVA_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One button of an action row. */
typedef struct {
  const char *label;      /* button label, also the button widget's name */
  XtCallbackProc func_CB; /* called on activation with (button, data, call data); may be NULL */
  XtPointer data;         /* client data for func_CB */
  const char *help_text;  /* longer help; not shown by this helper */
  const char *hint_text;  /* tool-tip text shown when the pointer rests on the button, or NULL */
  int emphasis;           /* non-zero: the label is drawn in a highlight colour */
} BPT_action_item;

/* A new managed row of push buttons in `parent`, one per item of
 * `items[0..count)`, spread evenly across the row, returned as one widget
 * (an XmForm named "action_area").  Pressing a button calls its item's
 * func_CB with its item's data.  The items are read during the call only.
 * NULL when parent is NULL, items is NULL or count is below 1. */
KOVA_EXPORT Widget BPT_action_area(Widget parent, BPT_action_item *items, int count);

/* The widget's size and position (relative to its parent) into whichever
 * of the four places are not NULL.  With w NULL the places are set to 0. */
KOVA_EXPORT void BPT_widget_geom(Widget w, int *width, int *height, int *x, int *y);

/* Gives the window of `w` a new pointer shape.  cursor_def below 0 is
 * glyph -cursor_def of the standard X cursor font (e.g. -132, the top-left
 * arrow); 0 or more restores the parent window's pointer.  fg and bg name
 * the two colours (X colour names or "#rrggbb"); NULL or unknown names
 * keep black on white.  Nothing happens when w has no window. */
KOVA_EXPORT void BPT_alter_widget_cursor(Widget w, int cursor_def, const char *fg, const char *bg);

/* Waits `msec` milliseconds (nothing for 0 or less). */
KOVA_EXPORT void ZQP_sleep(int msec);

/* Brings a popped-up shell into view: moves it, when it sticks out, so
 * that as much of it as fits lies on its screen, and raises it. */
KOVA_EXPORT void ZQP_visibilize_widget(Widget w);

/* A position near (xx, yy) at which a window of ww by hh pixels lies wholly
 * on one physical screen of the display (the screen layout the X server
 * reports through Xinerama, or the whole screen without it): the screen
 * holding the window's centre, or the nearest one, and the window shifted
 * the least to fit (to the screen's top-left corner when it is larger).
 * The result goes to *xn and *yn.  Returns 0, or -1 (nothing written)
 * when dpy, xn or yn is NULL. */
KOVA_EXPORT int ZQP_xineramize(Display *dpy, int xx, int yy, int ww, int hh, int *xn, int *yn);

#ifdef __cplusplus
}
#endif
#endif
