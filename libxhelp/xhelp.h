/* xhelp.h -- the HTML help window and the text-to-HTML conversion.
 *
 * Plain C ABI, for Motif programs (X11, Xt, Motif and the XmHTML widget).
 * Every call runs on the toolkit's event thread; the module's state (the
 * anchor colours, the browser command) is process-wide and unguarded.
 *
 * Ownership: convert_text_to_html and convert_text_to_fixed_html return a
 * new text that the caller releases with free().  A BPT_htmlwin record
 * belongs to its window: it is
 * released when the window closes, and the creator's pointer is invalid
 * from the moment on_close has been called (or, without on_close, once
 * the window has closed).
 */
#ifndef XHELP_H
#define XHELP_H

#include <X11/Intrinsic.h>

#include "bpt_xutil.h"

/* What this header declares is the library's interface; everything else
 * the library holds stays internal. */
#ifndef KOVA_EXPORT
#define KOVA_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One open help window. */
typedef struct {
  Widget shell;             /* the pop-up dialog shell */
  Widget form;              /* lays out the buttons and the document */
  Widget action_area;       /* the row of action buttons */
  Widget frame;             /* frame around the HTML widget */
  Widget html;              /* the HTML widget showing the document */
  void (*on_close)(void *); /* called when the window closes, or NULL */
  void *on_close_data;      /* passed to on_close */
  int width;                /* document area width in pixels, as created */
  int height;               /* document area height in pixels, as created */
} BPT_htmlwin;

/* convert_text_to_html
 *   text  in   plain text (not changed)
 *   returns a complete HTML page: the text with '&', '<', '>' escaped,
 *   spaces as "&nbsp;", each newline as "<br />" and a newline, and web
 *   addresses ("http://" or "https://" up to the next white space) as
 *   links whose '&', '<', '>', '\'' and '"' are written as character
 *   references.  A new text owned by the caller (free); NULL when text is
 *   NULL or empty, or memory runs out. */
KOVA_EXPORT char *convert_text_to_html(const char *text);

/* convert_text_to_fixed_html
 *   text  in   plain text (not changed)
 *   returns a complete HTML page that shows the text in a fixed-width font
 *   with its lines, blank lines and indents as they are (a "pre" block):
 *   '&', '<', '>' escaped, tabs expanded to every 8th column, carriage
 *   returns dropped, web addresses as links as in convert_text_to_html.
 *   A new text owned by the caller (free); NULL when text is NULL or
 *   empty, or memory runs out. */
KOVA_EXPORT char *convert_text_to_fixed_html(const char *text);

/* new_BPT_htmlwin
 *   parent         in   realized widget next to which the window opens
 *   message        in   the document (not changed): a page beginning with
 *                       "<html>", "file:" and a file path, "ploc:" and a
 *                       text, or any other text shown as HTML
 *   on_close       in   called with on_close_data when the window closes,
 *                       or NULL
 *   actions        in   action buttons (read during the call), or NULL for
 *                       a single "Quit" button that closes the window
 *   action_count   in   number of items in actions
 *   returns the new window's record (owned by the window), or NULL when
 *   parent is NULL or not realized, or message is NULL or empty. */
KOVA_EXPORT BPT_htmlwin *new_BPT_htmlwin(Widget parent, const char *message,
                                         void (*on_close)(void *), void *on_close_data,
                                         BPT_action_item *actions, int action_count);

/* BPT_htmlwin_alter
 *   window   in   an open window (NULL: nothing happens)
 *   message  in   the new document, read as by new_BPT_htmlwin; NULL or
 *                 empty: nothing happens
 *   The window's size, buttons and place stay as they are. */
KOVA_EXPORT void BPT_htmlwin_alter(BPT_htmlwin *window, const char *message);

/* Kept for callers that refresh help windows on an event; does nothing. */
KOVA_EXPORT void RefreshHTML_AtEvent(Widget w, XtPointer client_data, XtPointer call_data);

#ifdef __cplusplus
}
#endif
#endif
