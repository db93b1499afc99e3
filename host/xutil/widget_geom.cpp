// BPT_widget_geom: size and position of a widget.
#include <Xm/Xm.h>

#include "bpt_xutil.h"

/* BPT_widget_geom
 *   w                  in   widget (may be NULL)
 *   width, height, x, y out  places for the values; any may be NULL */
extern "C" void BPT_widget_geom(Widget w, int *width, int *height, int *x, int *y) {
  Dimension ww = 0, hh = 0;
  Position xx = 0, yy = 0;
  if (w != nullptr) XtVaGetValues(w, XmNwidth, &ww, XmNheight, &hh, XmNx, &xx, XmNy, &yy, NULL);
  if (width) *width = ww;
  if (height) *height = hh;
  if (x) *x = xx;
  if (y) *y = yy;
}
