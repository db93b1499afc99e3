// ZQP_visibilize_widget: bring a shell into view on its screen.
#include <X11/Xlib.h>
#include <Xm/Xm.h>

#include "bpt_xutil.h"

namespace {

// The shift that brings [pos, pos+size) inside [0, limit) as far as it fits.
int fit(int pos, int size, int limit) {
  if (pos + size > limit) pos = limit - size;
  if (pos < 0) pos = 0;
  return pos;
}

}  // namespace

/* ZQP_visibilize_widget
 *   w  in   a shell widget; nothing happens when it has no window */
extern "C" void ZQP_visibilize_widget(Widget w) {
  if (w == nullptr || !XtIsRealized(w)) return;
  Position x = 0, y = 0;
  Dimension width = 0, height = 0;
  XtVaGetValues(w, XmNx, &x, XmNy, &y, XmNwidth, &width, XmNheight, &height, NULL);
  Screen *scr = XtScreen(w);
  const int nx = fit(x, width, WidthOfScreen(scr));
  const int ny = fit(y, height, HeightOfScreen(scr));
  if (nx != x || ny != y) XtVaSetValues(w, XmNx, nx, XmNy, ny, NULL);
  XRaiseWindow(XtDisplay(w), XtWindow(w));
}
