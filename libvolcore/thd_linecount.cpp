// Line count of a text.
#include "libvolcore.h"

/* THD_linecount: newlines, plus one when the last character is not a
 * newline; 0 for NULL or empty text. */
extern "C" int THD_linecount(const char *str) {
  if (str == nullptr || str[0] == '\0') return 0;
  int lines = 0;
  const char *p = str;
  for (; *p != '\0'; ++p)
    if (*p == '\n') ++lines;
  if (p[-1] != '\n') ++lines;
  return lines;
}
