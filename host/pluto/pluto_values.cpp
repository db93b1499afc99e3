// pluto_values.cpp -- the viewer's side of a dialog: checking a value
// typed for an item against that item and storing it.
#include <strings.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pluto.h"
#include "pluto_private.h"

namespace {

// The reason into why, and -1.
int refuse(char *why, size_t whylen, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// Every refusal in this file goes through here, so a failing setter always returns -1 and leaves
// its reason formatted into why.
int refuse(char *why, size_t whylen, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  pluto::vsay(why, whylen, fmt, ap);
  va_end(ap);
  return -1;
}

// The old text is freed only after the copy succeeds, so when memory runs out the item keeps its
// previous text and the caller reports the failure.
bool store_text(PLUGIN_item *it, const char *s) {
  const size_t n = std::strlen(s) + 1;
  auto *copy = static_cast<char *>(std::malloc(n));
  if (copy == nullptr) return false;
  std::memcpy(copy, s, n);
  std::free(it->text);
  it->text = copy;
  return true;
}

// The case-insensitive scan runs only when PLUTO_string_index finds no index. For example, with
// choices "Mean" and "Median", the value "median" gives index 1 and stores "Median". With both
// "Mean" and "MEAN" present, "mean" is refused as ambiguous. The choice's own spelling is stored,
// never the typed text.
int set_choice(PLUGIN_item *it, const char *value, char *why, size_t whylen) {
  int hit = PLUTO_string_index(value, it->choice_count, it->choices);
  if (hit < 0) {
    for (int i = 0; i < it->choice_count; ++i) {
      if (strcasecmp(value, it->choices[i]) != 0) continue;
      if (hit >= 0)
        return refuse(why, whylen, "'%s' matches more than one choice of '%s'", value, it->label);
      hit = i;
    }
  }
  if (hit < 0) return refuse(why, whylen, "'%s' is not a choice of '%s'", value, it->label);
  return store_text(it, it->choices[hit]) ? 0 : refuse(why, whylen, "out of memory");
}

int set_number(PLUGIN_item *it, const char *value, char *why, size_t whylen) {
  char *end = nullptr;
  // Clearing errno first means an ERANGE seen afterwards comes from this strtod alone.
  errno = 0;
  const double v = std::strtod(value, &end);
  // This refuses empty text, trailing characters such as "3x", overflow, and the "inf" or "nan"
  // spellings that strtod accepts.
  if (end == value || *end != '\0' || errno == ERANGE || !std::isfinite(v))
    return refuse(why, whylen, "'%s' is not a number (item '%s')", value, it->label);
  // The item's lo and hi are held in steps of 1/scale. For example, if scale_of gives 100, stored
  // bounds 0 and 500 mean the range 0 to 5.00.
  const double scale = pluto::scale_of(it->decimals);
  const double lo = it->lo / scale, hi = it->hi / scale;
  if (v < lo || v > hi)
    return refuse(why, whylen, "%s is outside the range %.*f to %.*f of '%s'", value, it->decimals,
                  lo, it->decimals, hi, it->label);
  const double steps = v * scale;
  // A non-editable item takes only whole steps, within a relative tolerance of 1e-6. For example,
  // with scale 10, "2.35" gives 23.5 steps and is refused.
  if (!it->editable && std::fabs(steps - std::nearbyint(steps)) > 1e-6 * (1.0 + std::fabs(steps)))
    return refuse(why, whylen, "%s is not a step of '%s' (steps of %g)", value, it->label,
                  1.0 / scale);
  // An editable item keeps the value as typed. A non-editable one is snapped to its exact step, so
  // "2.3" is stored as 23/10, dropping the float error of 2.3*10.
  it->number = static_cast<float>(it->editable ? v : std::nearbyint(steps) / scale);
  return 0;
}

// The folder check comes first, then the lookup, then the fit. The folder string filled by
// in_session_folder is used only in the refusal message.
int set_dataset(PLUGIN_item *it, const char *value, char *why, size_t whylen) {
  std::string folder;
  if (!pluto::in_session_folder(value, folder))
    return refuse(why, whylen,
                  "dataset '%s' is not in the session folder '%s' (name a dataset of the session)",
                  value, folder.c_str());
  THD_dataset *ds = PLUTO_dataset_by_name(value);
  if (ds == nullptr) return refuse(why, whylen, "no dataset '%s' in the session", value);
  char reason[256];
  if (!PLUTO_dataset_fits(ds, it->masks, reason, sizeof reason))
    return refuse(why, whylen, "dataset '%s' does not fit '%s': %s", PLUTO_dataset_name(ds),
                  it->label, reason);
  // Only the identifier is kept. PLUTO_check_values tests its first character to tell whether this
  // item has a dataset.
  it->idcode = ds->idcode;
  return 0;
}

}  // namespace

// Items whose kind is neither dataset nor number are matched against their choices when they have
// any, and otherwise store the text as given. On any refusal the item keeps its earlier value.
extern "C" int PLUTO_set_item_value(PLUGIN_interface *p, int opt, int item, const char *value,
                                    char *why, size_t whylen) {
  if (p == nullptr || value == nullptr || opt < 0 || opt >= p->option_count || item < 0 ||
      item >= p->options[opt].item_count)
    return refuse(why, whylen, "no such item");
  PLUGIN_item *it = &p->options[opt].items[item];
  int rc;
  switch (it->kind) {
    case PLUGIN_ITEM_DATASET: rc = set_dataset(it, value, why, whylen); break;
    case PLUGIN_ITEM_NUMBER: rc = set_number(it, value, why, whylen); break;
    default:
      rc = it->choice_count > 0
               ? set_choice(it, value, why, whylen)
               : (store_text(it, value) ? 0 : refuse(why, whylen, "out of memory"));
      break;
  }
  // The option is marked chosen only on success, and nothing here clears the mark.
  // PLUTO_check_values examines only the options marked this way.
  if (rc == 0) p->options[opt].chosen = 1;
  return rc;
}

namespace {

// A whole number of decimal digits with nothing else; false otherwise.
bool whole_number(const std::string &s, int *out) {
  // At most nine digits keeps v below 1,000,000,000, inside int, so the loop cannot overflow.
  if (s.empty() || s.size() > 9) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

}  // namespace

// The text is split at its first '=', so the value may itself hold '='. "2.Radius=5" limits the
// search to the second option and the label "Radius". A key such as "a.b", whose part before the
// dot is not all digits, is matched whole as a label.
extern "C" int PLUTO_set_value_text(PLUGIN_interface *p, const char *text, char *why,
                                    size_t whylen) {
  if (p == nullptr || text == nullptr) return refuse(why, whylen, "no interface or no text");
  const std::string arg = text;
  const size_t eq = arg.find('=');
  if (eq == std::string::npos) return refuse(why, whylen, "'%s' is not ITEM=VALUE", text);
  std::string key = arg.substr(0, eq);
  const std::string value = arg.substr(eq + 1);
  int only_opt = -1;
  const size_t dot = key.find('.');
  int n = 0;
  // Requiring dot > 0 makes a key like ".x" a plain label rather than an empty option number.
  if (dot != std::string::npos && dot > 0 && whole_number(key.substr(0, dot), &n)) {
    if (n < 1 || n > p->option_count)
      return refuse(why, whylen, "'%s': there is no option %s", text, key.substr(0, dot).c_str());
    only_opt = n - 1;
    key = key.substr(dot + 1);
  }
  // Matches are counted across every searched option, and the last one is kept. A label found
  // twice, in two options or within one, is refused rather than guessed.
  int hit_o = -1, hit_i = -1, hits = 0;
  for (int o = 0; o < p->option_count; ++o) {
    if (only_opt >= 0 && o != only_opt) continue;
    for (int i = 0; i < p->options[o].item_count; ++i) {
      if (strcasecmp(key.c_str(), p->options[o].items[i].label) != 0) continue;
      hit_o = o, hit_i = i, ++hits;
    }
  }
  if (hits == 0) return refuse(why, whylen, "'%s': no item '%s'", text, key.c_str());
  if (hits > 1)
    return refuse(why, whylen, "'%s': item '%s' is in several options; write N.%s=VALUE", text,
                  key.c_str(), key.c_str());
  return PLUTO_set_item_value(p, hit_o, hit_i, value.c_str(), why, whylen);
}

// This reports only the first unfilled dataset item, numbering options from 1 as
// PLUTO_set_value_text expects.
extern "C" int PLUTO_check_values(const PLUGIN_interface *p, char *why, size_t whylen) {
  if (p == nullptr) return refuse(why, whylen, "no interface");
  for (int o = 0; o < p->option_count; ++o) {
    const PLUGIN_option *opt = &p->options[o];
    if (!opt->chosen) continue;
    for (int i = 0; i < opt->item_count; ++i) {
      const PLUGIN_item *it = &opt->items[i];
      if (it->kind == PLUGIN_ITEM_DATASET && it->idcode.str[0] == '\0')
        return refuse(why, whylen, "option %d '%s' needs a dataset for '%s'", o + 1, opt->label,
                      it->label);
    }
  }
  return 0;
}
