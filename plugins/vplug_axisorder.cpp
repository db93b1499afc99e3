// vplug_axisorder -- viewer plug-in: the order in which the viewer shows
// the -x, -y and -z coordinates.
#include <string.h>

#include "vplug_common.h"

namespace {

const char *const kLabel = "Coord Order";
const char *const kTag = "COORDORDER";

const char *const kHelp =
    "Purpose: control the KOVA display of coordinates.\n"
    "\n"
    "The input 'Order' specifies which anatomical directions are to\n"
    "be displayed in the KOVA control window as the -x, -y, and -z\n"
    "axes, respectively.\n"
    "\n"
    "For example, the 'Dicom' order is equivalent to 'RAI', which\n"
    "means that\n"
    "  -x = Right      [and so +x = Left     ]\n"
    "  -y = Anterior   [    so +y = Posterior]\n"
    "  -z = Inferior   [    so +z = Superior ]\n"
    "\n"
    "The 'flipped' order is 'LPI', which is used in many journals.\n"
    "See the output of 'kova -help' for more information.\n"
    "\n"
    "After you make your choice, you must press one of the\n"
    "'Set' buttons for the plugin to send its data to KOVA.\n";

// Entry 0 is the fallback both for a missing choice and for a current order not in this list; the
// count below must match these 50 entries.
const char *const kOrders[] = {
    "Dicom", "Flipped", "RAI", "RAS", "RPI", "RPS", "RIA", "RIP", "RSA", "RSP", "LAI", "LAS", "LPI",
    "LPS",   "LIA",     "LIP", "LSA", "LSP", "AIR", "ASR", "PIR", "PSR", "IAR", "IPR", "SAR", "SPR",
    "AIL",   "ASL",     "PIL", "PSL", "IAL", "IPL", "SAL", "SPL", "IRA", "SRA", "IRP", "SRP", "ARI",
    "PRI",   "ARS",     "PRS", "ILA", "SLA", "ILP", "SLP", "ALI", "PLI", "ALS", "PLS"};
const int kOrderCount = 50;

// Called when a Set button is pressed; the option tag is read before the string, in the order
// PLUGIN_init added them.
const char *CORD_main(PLUGIN_interface *p) {
  get_optiontag_from_PLUGIN_interface(p);
  const char *chosen = get_string_from_PLUGIN_interface(p);
  if (chosen == nullptr) chosen = kOrders[0];
  // strncpy writes no terminator when the choice has three or more characters, so one is written
  // explicitly and orient_code holds at most three characters.
  strncpy(GLOBAL_argopt.orient_code, chosen, 3);
  GLOBAL_argopt.orient_code[3] = '\0';
  // The library's coordinate record is refilled from the new code, and the forced redisplay then
  // shows coordinates in that order.
  THD_coorder_fill(GLOBAL_argopt.orient_code, &GLOBAL_library.cord);
  PLUTO_force_redisplay();
  // A null return reports no error.
  return nullptr;
}

}  // namespace

VPLUG_EXPORT PLUGIN_interface *PLUGIN_init(int ncall) {
  PLUGIN_interface *p = vplug_new_interface(ncall, kLabel, kTag, "Coordinate Order Display", kHelp,
                                            CORD_main, "Coordinate Order Display",
                                            "A:kovacontrol:display", "Set+Keep", "Set+Close");
  if (p == nullptr) return nullptr;
  // Presets the list to the order now in use; a code that is not found gives a negative index,
  // which falls back to entry 0.
  int current = PLUTO_string_index(GLOBAL_library.cord.orcode, kOrderCount, kOrders);
  if (current < 0) current = 0;
  add_option_to_PLUGIN_interface(p, "Input", "Input", 1);
  add_string_to_PLUGIN_interface(p, "Order", kOrderCount, kOrders, current);
  return p;
}
