// THD_trailname: the last components of a path.
#include <cstring>

#include "kova_text.h"

/* THD_trailname
 *   fname  in   path (not changed)
 *   lev    in   number of extra components to keep before the last one
 *   returns a pointer into fname, or NULL when fname is NULL. */
extern "C" char *THD_trailname(char *fname, int lev) {
  if (fname == nullptr) return nullptr;
  if (lev < 0) lev = 0;
  char *start = fname;
  for (char *p = fname + std::strlen(fname); p > fname; --p) {
    if (p[-1] != '/') continue;
    if (lev-- == 0) {
      start = p;
      break;
    }
  }
  return start;
}
