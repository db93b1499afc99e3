/* The toolkit header compiles as C; a dialog built and read through the
 * C declarations. */
#include <string.h>

#include "pluto.h"

/* Returns a fixed string so the run check can tell that this function was the one called. */
static const char *c_main(PLUGIN_interface *p) {
  (void)p;
  return "ran";
}

/* Gives 1 only if every step succeeds. Reads follow the order of the adds. The string item yields
   "B", its preset 1. The number 25 with one decimal reads as 2.5. One read past the last number
   gives PLUGIN_BAD_NUMBER, and one past the last option gives NULL. */
int c_pluto_header_ok(void) {
  static const char *const modes[] = {"A", "B"};
  PLUGIN_interface *p =
      new_PLUGIN_interface_1999("C", "C check", "", PLUGIN_CALL_VIA_MENU, c_main, "today");
  int ok = p != NULL && add_option_to_PLUGIN_interface(p, "Opt", "Tag", 1) == 0 &&
           add_string_to_PLUGIN_interface(p, "Mode", 2, modes, 1) == 0 &&
           add_number_to_PLUGIN_interface(p, "N", 0, 100, 1, 25, 0) == 0;
  ok = ok && strcmp(PLUTO_run_main(p), "ran") == 0 &&
       strcmp(get_optiontag_from_PLUGIN_interface(p), "Tag") == 0 &&
       strcmp(get_string_from_PLUGIN_interface(p), "B") == 0 &&
       get_number_from_PLUGIN_interface(p) == 2.5f &&
       get_number_from_PLUGIN_interface(p) == PLUGIN_BAD_NUMBER &&
       get_optiontag_from_PLUGIN_interface(p) == NULL;
  free_PLUGIN_interface(p);
  return ok;
}
