/* xhelp_private.h -- routines and state shared by the help-window modules
 * (and their tests); not part of the library's interface. */
#ifndef XHELP_PRIVATE_H
#define XHELP_PRIVATE_H

#include <X11/Intrinsic.h>

#include "xhelp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* htmlize
 *   message  in   window message (not changed), may be NULL
 *   returns message itself when it begins with "<html>"; otherwise a new
 *   document owned by the caller (free).  Never NULL while memory lasts. */
char *htmlize(const char *message);

/* Callbacks of the window. */
void BPT_htmlwinkill_CB(Widget w, XtPointer window, XtPointer call_data);
void BPT_htmlwin_CB(Widget w, XtPointer window, XtPointer call_data);
void anchorCB(Widget w, XtPointer client_data, XtPointer anchor);
void armCB(Widget w, XtPointer client_data, XtPointer call_data);

/* Starts `command` (a program path or name, possibly followed by options
 * separated by white space) with `url` as one more argument, in the
 * background: no shell, no wait for the browser, no child left behind.
 * Returns 0 when the program was started, -1 otherwise. */
int xhelp_start_browser(const char *command, const char *url);

#ifdef __cplusplus
}
#endif
#endif
