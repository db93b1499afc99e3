/* xhelp_private.h -- routines and state shared by the help-window modules
 * (and their tests); not part of the library's interface. */
#ifndef XHELP_PRIVATE_H
#define XHELP_PRIVATE_H

#include <X11/Intrinsic.h>
#include <XmHTML/XmHTML.h>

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

/* What a followed link (not a jump inside the page) is:
 *   XHELP_LINK_WEB      an http, https or mailto address, for the browser;
 *   XHELP_LINK_LOCAL    a page on this machine (a path, or a "file:"
 *                       address without another host), shown inside the
 *                       window; *local_path (when not NULL) receives the
 *                       path without any "#place", to be freed;
 *   XHELP_LINK_REFUSED  anything else: other schemes (javascript:, data:,
 *                       ...), a "file:" address of another host, or text
 *                       starting with '-'. */
enum { XHELP_LINK_WEB = 1, XHELP_LINK_LOCAL = 2, XHELP_LINK_REFUSED = 3 };
int xhelp_link_kind(const char *href, char **local_path);

/* One information line telling that link `href` was not opened, and why. */
void xhelp_refuse_link(const char *href, const char *why);

/* Shows the regular file at `path` (relative to `base`, the folder of the
 * page shown, when not absolute) in the HTML widget; a missing or special
 * file gets the one-line message instead. */
void xhelp_open_local(Widget html, const char *href, const char *path, const char *base);

/* Remembers the folder of the page a window's message names ("file:PATH"),
 * or forgets it for any other message (and when the window closes, with
 * NULL); xhelp_page_base returns it ("" when none). */
void xhelp_remember_base(Widget html, const char *message);
const char *xhelp_page_base(Widget html);

/* The widget's picture loader: reads only regular files (up to 64 MiB),
 * opened without blocking, and decodes them with the widget's own
 * decoders; NULL (the widget's empty picture) otherwise. */
XmImageInfo *xhelp_load_picture(Widget html, String src, Dimension width, Dimension height,
                                XtPointer client_data);

#ifdef __cplusplus
}
#endif
#endif
