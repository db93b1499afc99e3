// BPT_alter_widget_cursor: a glyph of the X cursor font as pointer shape.
#include <X11/Xlib.h>

#include "bpt_xutil.h"

namespace {

// Looks a colour name up in the default colour map; keeps `fallback` when
// the name is NULL or unknown.
XColor colour_or(Display *dpy, int screen, const char *name, unsigned short fallback) {
  XColor c;
  c.red = c.green = c.blue = fallback;
  c.flags = DoRed | DoGreen | DoBlue;
  if (name != nullptr) {
    XColor exact;
    if (XLookupColor(dpy, DefaultColormap(dpy, screen), name, &exact, &c) == 0) {
      c.red = c.green = c.blue = fallback;
    }
  }
  return c;
}

}  // namespace

/* BPT_alter_widget_cursor
 *   w           in   widget whose window gets the shape
 *   cursor_def  in   -glyph of the cursor font, or 0 and above for none
 *   fg, bg      in   colour names (may be NULL) */
extern "C" void BPT_alter_widget_cursor(Widget w, int cursor_def, const char *fg, const char *bg) {
  if (w == nullptr || !XtIsRealized(w)) return;
  Display *dpy = XtDisplay(w);
  Window win = XtWindow(w);
  if (cursor_def >= 0) {
    XUndefineCursor(dpy, win);
    return;
  }
  Cursor cur = XCreateFontCursor(dpy, static_cast<unsigned>(-cursor_def));
  const int screen = XScreenNumberOfScreen(XtScreen(w));
  XColor cfg = colour_or(dpy, screen, fg, 0);
  XColor cbg = colour_or(dpy, screen, bg, 0xffff);
  XRecolorCursor(dpy, cur, &cfg, &cbg);
  XDefineCursor(dpy, win, cur);
  XFreeCursor(dpy, cur);  // the window keeps using it
}
