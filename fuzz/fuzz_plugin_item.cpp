// Fuzz the viewer toolkit's ITEM=VALUE parser (what vplugrun passes on
// from its command line): each input line is one "[N.]ITEM=VALUE" for a
// dialog with a dataset chooser, a choice, numbers with and without
// decimals, a text field and a label used in two options, on a session
// holding one dataset.  A value taken must be one the item allows.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <string>

#include "pluto.h"

namespace {

const char *const kMethods[] = {"Mean", "Slope", "Sigma", "CVar", "mean"};

const char *no_main(PLUGIN_interface *) { return NULL; }

PLUGIN_interface *make_dialog() {
  PLUGIN_interface *p = new_PLUGIN_interface_1999("Fuzz", "Fuzz dialog", "help",
                                                  PLUGIN_CALL_VIA_MENU, no_main, "now");
  add_option_to_PLUGIN_interface(p, "Input", "Input", 1);
  add_dataset_to_PLUGIN_interface(p, "Dataset", 8191, 4095, 7951);
  add_option_to_PLUGIN_interface(p, "Params", "Params", 0);
  add_string_to_PLUGIN_interface(p, "Method", 5, kMethods, 0);
  add_number_to_PLUGIN_interface(p, "Ignore", 0, 20, 0, 3, 0);
  add_number_to_PLUGIN_interface(p, "Level", -500, 500, 2, 0, 1);
  add_number_to_PLUGIN_interface(p, "Step", -1000, 1000, 1, 0, 0);
  add_option_to_PLUGIN_interface(p, "Output", "Output", 1);
  add_string_to_PLUGIN_interface(p, "Prefix", 0, NULL, 19);
  add_number_to_PLUGIN_interface(p, "Ignore", 1, 5, 0, 1, 0);
  return p;
}

void check_items(const PLUGIN_interface *p) {
  for (int o = 0; o < p->option_count; ++o)
    for (int i = 0; i < p->options[o].item_count; ++i) {
      const PLUGIN_item &it = p->options[o].items[i];
      if (it.kind == PLUGIN_ITEM_NUMBER) {
        double scale = 1.0;
        for (int d = 0; d < it.decimals; ++d) scale *= 10.0;
        const double v = it.number;
        if (!std::isfinite(v) || v < it.lo / scale - 1e-3 || v > it.hi / scale + 1e-3)
          __builtin_trap();
      } else if (it.kind != PLUGIN_ITEM_DATASET && it.choice_count > 0) {
        if (PLUTO_string_index(it.text, it.choice_count, it.choices) < 0) __builtin_trap();
      }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char tmpl[] = "/tmp/fuzz_item.XXXXXX";
  const char *dir = mkdtemp(tmpl);
  if (dir == NULL) abort();
  THD_int3 n = {{2, 2, 2}};
  THD_dataset *ds = THD_new_dataset(n, NULL, 4, MRI_KIND_FLOAT);
  for (int v = 0; v < 4; ++v) EDIT_substitute_brick(ds, v, MRI_KIND_FLOAT, NULL);
  if (THD_write_3dim_dataset(dir, "ts", ds, 1) != 1) abort();
  THD_delete_dataset(ds, 0);
  if (PLUTO_open_session(dir) != 1) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  PLUGIN_interface *p = make_dialog();
  std::string text(reinterpret_cast<const char *>(data), size);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    char why[512];
    why[0] = '\0';
    if (PLUTO_set_value_text(p, line.c_str(), why, sizeof why) != 0 && why[0] == '\0')
      __builtin_trap();
    check_items(p);
    start = end + 1;
  }
  char why[512];
  PLUTO_check_values(p, why, sizeof why);
  free_PLUGIN_interface(p);
  return 0;
}
