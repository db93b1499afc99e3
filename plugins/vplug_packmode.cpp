// vplug_packmode -- viewer plug-in: how data files are compressed when
// datasets are written.
#include "vplug_common.h"

namespace {

const char *const kLabel = "BRIK Compressor";
const char *const kTag = "BRIKCOMPRESSOR";

const char *const kHelp =
    "Purpose: control the way KOVA compresses datasets.\n"
    "\n"
    "The input 'Mode' specifies how dataset .BRIK files will be\n"
    "compress when written to disk.  The options are\n"
    "\n"
    "  NONE     = no compression\n"
    "  GZIP     = use program 'gzip'\n"
    "  BZIP2    = use program 'bzip2'    [very slow; most compression]\n"
    "  COMPRESS = use program 'compress'\n"
    "\n"
    "Compressed datasets will save disk space.  The principal cost is\n"
    "the CPU time it takes to read and write compressed files.\n"
    "After you make your choice, you must press one of the\n"
    "'Set' buttons for the plugin to send its data to KOVA.\n";

// Each mode's write-compression method is its index minus 1.
const char *const kModes[] = {"NONE", "GZIP", "BZIP2", "COMPRESS"};
const int kModeCount = 4;

const char *COMP_main(PLUGIN_interface *p) {
  get_optiontag_from_PLUGIN_interface(p);
  const int k = PLUTO_string_index(get_string_from_PLUGIN_interface(p), kModeCount, kModes);
  const int method = (k - 1 >= 0 && k - 1 <= 4) ? k - 1 : -1;
  THD_set_write_compression(method);
  return nullptr;
}

}  // namespace

VPLUG_EXPORT PLUGIN_interface *PLUGIN_init(int ncall) {
  if (ncall > 0) return nullptr;
  if (!vplug_allowed(kLabel, kTag)) return nullptr;
  PLUGIN_interface *p = new_PLUGIN_interface_1999(kLabel, "Control .BRIK compression", kHelp,
                                                   PLUGIN_CALL_VIA_MENU, COMP_main, __DATE__);
  PLUTO_add_hint(p, "Control .BRIK compression");
  PLUTO_set_sequence(p, "A:kovacontrol:dset");
  PLUTO_set_runlabels(p, "Set+Keep", "Set+Close");
  const int method = THD_get_write_compression();
  const int preset = (method >= -1 && method <= 2) ? method + 1 : 0;
  add_option_to_PLUGIN_interface(p, "Input", "Input", 1);
  add_string_to_PLUGIN_interface(p, "Mode", kModeCount, kModes, preset);
  return p;
}
