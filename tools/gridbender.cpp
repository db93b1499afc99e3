/* gridbender -- a retired program: it prints a notice and nothing else.
 * Arguments are ignored. */
#include <stdio.h>

#include "toolio.h"

int main(void) {
  fputs(
      "\n*******************************************************************\n"
      "Program gridbender has been retired, and is no longer available :(\n"
      "*******************************************************************\n",
      stdout);
  return tool_close_stdout();
}
