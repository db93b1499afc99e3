// The axis line and a single tick mark, shared by the linear and
// logarithmic axes.
#include "graf_private.h"

void graf_tick(bool vertical, graf_real pos, graf_real at, graf_real len) {
  const graf_real end = at + len;
  if (vertical)
    zzline_(&at, &pos, &end, &pos);
  else
    zzline_(&pos, &at, &pos, &end);
}

void graf_axis_line(bool vertical, graf_real p1, graf_real p2, graf_real at) {
  if (vertical)
    zzline_(&at, &p1, &at, &p2);
  else
    zzline_(&p1, &at, &p2, &at);
}
