// labmod_: axis label sizes.
#include "graf_private.h"

/* labmod_: nine arguments in; only sizex and sizey (the fifth and sixth)
 * are read: size codes resolved as for text and stored in lbsizx, lbsizy.
 * The label formats of the other arguments belong to the axis writers and
 * are ignored here.  Returns 0. */
extern "C" int labmod_(const graf_int * /*fmtx*/, const graf_int * /*fmty*/,
                       const graf_int * /*numx*/, const graf_int * /*numy*/, const graf_int *sizex,
                       const graf_int *sizey, const graf_int * /*decx*/, const graf_int * /*decy*/,
                       const graf_int * /*orient*/) {
  zzzplt_.lbsizx = graf_size_from_code(*sizex);
  zzzplt_.lbsizy = graf_size_from_code(*sizey);
  return 0;
}
