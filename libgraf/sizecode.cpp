// Character size codes, shared by text and axis labels.
#include "graf_private.h"

graf_int graf_size_from_code(graf_int code) {
  if (code <= 0) return 8;
  if (code == 1) return 12;
  if (code == 2) return 16;
  if (code == 3) return 24;
  return code;
}
