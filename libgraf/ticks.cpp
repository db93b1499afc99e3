// A single tick mark, shared by the linear and logarithmic axes.
#include "graf_private.h"

void graf_tick(bool vertical, graf_real pos, graf_real at, graf_real len) {
  const graf_real end = at + len;
  if (vertical)
    zzline_(&at, &pos, &end, &pos);
  else
    zzline_(&pos, &at, &pos, &end);
}
