/* The library header compiles as C and its record has the layout its
 * callers rely on. */
#include <stddef.h>

#include "xhelp.h"

int c_header_htmlwin_layout_ok(void) {
  return offsetof(BPT_htmlwin, shell) == 0 && offsetof(BPT_htmlwin, html) == 4 * sizeof(Widget) &&
         offsetof(BPT_htmlwin, on_close) > offsetof(BPT_htmlwin, html) &&
         offsetof(BPT_htmlwin, height) > offsetof(BPT_htmlwin, width);
}

/* A call through the C declaration: an empty text gives no page. */
int c_header_convert_empty_ok(void) { return convert_text_to_html("") == NULL; }
