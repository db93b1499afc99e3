// vplug_common.h -- what every viewer plug-in here shares: the exported
// entry point and the check that the user allows the plug-in to load.
#ifndef KOVA_VPLUG_COMMON_H
#define KOVA_VPLUG_COMMON_H

#include <stdio.h>

#include "kova_util.h"
#include "pluto.h"

#define VPLUG_EXPORT extern "C" __attribute__((visibility("default")))

// 1 when KOVA_ALLOW_ALL_PLUGINS or KOVA_ALLOW_<tag>_PLUGIN is a yes value.
// Otherwise the viewer's first_plugin_check decides: above 0, a newline on
// standard error first (once); below 0, no word at all; then the refusal
// is reported and 0 returned.
static inline int vplug_allowed(const char *label, const char *tag) {
  char var[96];
  snprintf(var, sizeof var, "KOVA_ALLOW_%s_PLUGIN", tag);
  if (KOVA_yesenv("KOVA_ALLOW_ALL_PLUGINS") || KOVA_yesenv(var)) return 1;
  if (first_plugin_check > 0) {
    fputc('\n', stderr);
    first_plugin_check = 0;
  } else if (first_plugin_check < 0) {
    return 0;
  }
  ININFO_message("plugin %17s: set KOVA_ALLOW_%s_PLUGIN to YES to allow it", label, tag);
  return 0;
}

// The start of every PLUGIN_init: NULL for a second call or a refused
// plug-in; else the new interface with its hint, menu placement and (when
// `keep` is not NULL) run labels, in that order.
static inline PLUGIN_interface *vplug_new_interface(int ncall, const char *label, const char *tag,
                                                    const char *description, const char *help,
                                                    PLUGIN_main_fn main_fn, const char *hint,
                                                    const char *sequence, const char *keep,
                                                    const char *close) {
  if (ncall > 0 || !vplug_allowed(label, tag)) return NULL;
  PLUGIN_interface *p =
      new_PLUGIN_interface_1999(label, description, help, PLUGIN_CALL_VIA_MENU, main_fn, __DATE__);
  PLUTO_add_hint(p, hint);
  PLUTO_set_sequence(p, sequence);
  if (keep != NULL) PLUTO_set_runlabels(p, keep, close);
  return p;
}

#endif
