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
// Count of kModes entries; both the lookup in COMP_main and the menu read this many.
const int kModeCount = 4;

const char *COMP_main(PLUGIN_interface *p) {
  get_optiontag_from_PLUGIN_interface(p);
  const int k = PLUTO_string_index(get_string_from_PLUGIN_interface(p), kModeCount, kModes);
  // A known mode gives index 0..3, so method is -1 for NONE, 0 for GZIP, 1 for BZIP2 and 2 for
  // COMPRESS; any index below 1 also yields -1.
  const int method = (k - 1 >= 0 && k - 1 <= 4) ? k - 1 : -1;
  THD_set_write_compression(method);
  return nullptr;
}

}  // namespace

// ncall above 0 or a refused plug-in gives NULL from vplug_new_interface, so the menu is built at
// most once.
VPLUG_EXPORT PLUGIN_interface *PLUGIN_init(int ncall) {
  PLUGIN_interface *p = vplug_new_interface(ncall, kLabel, kTag, "Control .BRIK compression", kHelp,
                                            COMP_main, "Control .BRIK compression",
                                            "A:kovacontrol:dset", "Set+Keep", "Set+Close");
  if (p == nullptr) return nullptr;
  const int method = THD_get_write_compression();
  // The inverse of COMP_main's mapping, so the menu opens on the setting in force: e.g. method 1
  // presets index 2, BZIP2; a value outside -1..2 presets NONE.
  const int preset = (method >= -1 && method <= 2) ? method + 1 : 0;
  add_option_to_PLUGIN_interface(p, "Input", "Input", 1);
  add_string_to_PLUGIN_interface(p, "Mode", kModeCount, kModes, preset);
  return p;
}
