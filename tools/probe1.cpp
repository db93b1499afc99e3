/* probe1 -- prints the number 1.  Arguments are ignored. */
#include <stdio.h>

#include "toolio.h"

int main(void) {
  printf("%d\n", 1);
  return tool_close_stdout();
}
