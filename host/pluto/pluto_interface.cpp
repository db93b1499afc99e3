// pluto_interface.cpp -- building a plug-in's dialog record and reading
// its values during a run.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "pluto.h"
#include "pluto_private.h"

namespace {

// Heap copy released with free(). A null input gives null, as does running out of memory.
char *copy_text(const char *s) {
  if (s == nullptr) return nullptr;
  const size_t n = std::strlen(s) + 1;
  auto *out = static_cast<char *>(std::malloc(n));
  if (out != nullptr) std::memcpy(out, s, n);
  return out;
}

// Replace *field by a copy of s; false (field unchanged) when out of memory.
bool replace_text(char **field, const char *s) {
  char *fresh = copy_text(s);
  // A null s clears the field. Only a failed copy of a real string keeps the old value.
  if (s != nullptr && fresh == nullptr) return false;
  std::free(*field);
  *field = fresh;
  return true;
}

// Frees what the item owns but not the item, which lives inside its option's array.
void free_item(PLUGIN_item *it) {
  std::free(it->label);
  std::free(it->hint);
  for (int i = 0; i < it->choice_count; ++i) std::free(it->choices[i]);
  std::free(it->choices);
  std::free(it->text);
}

// Options are only ever appended, so items and hints go to the most recently added option.
PLUGIN_option *last_option(PLUGIN_interface *p) {
  return (p != nullptr && p->option_count > 0) ? &p->options[p->option_count - 1] : nullptr;
}

// A new zeroed item at the end of the last option; NULL when there is no
// option or memory runs out.
PLUGIN_item *new_item(PLUGIN_interface *p, const char *label, int kind) {
  PLUGIN_option *opt = last_option(p);
  if (opt == nullptr || label == nullptr) return nullptr;
  // The array grows by one slot for each item.
  void *grown =
      std::realloc(opt->items, sizeof(PLUGIN_item) * static_cast<size_t>(opt->item_count + 1));
  if (grown == nullptr) return nullptr;
  opt->items = static_cast<PLUGIN_item *>(grown);
  PLUGIN_item *it = &opt->items[opt->item_count];
  std::memset(it, 0, sizeof *it);
  it->kind = kind;
  it->label = copy_text(label);
  // When the label copy fails, item_count is not raised, so the slot stays outside the counted
  // items.
  if (it->label == nullptr) return nullptr;
  ++opt->item_count;
  return it;
}

// The next item of the current option, or NULL.
PLUGIN_item *next_item(PLUGIN_interface *p) {
  // cur_option is -1 until get_optiontag_from_PLUGIN_interface picks an option, so reads before
  // that give null.
  if (p == nullptr || p->cur_option < 0 || p->cur_option >= p->option_count) return nullptr;
  PLUGIN_option *opt = &p->options[p->cur_option];
  if (p->cur_item >= opt->item_count) return nullptr;
  // The post-increment moves the cursor, so successive getters walk items in the order they were
  // added.
  return &opt->items[p->cur_item++];
}

}  // namespace

extern "C" PLUGIN_interface *new_PLUGIN_interface_1999(const char *label, const char *description,
                                                       const char *help, int call_type,
                                                       PLUGIN_main_fn main_fn, const char *date) {
  // A label and a main function are required; the three texts default to "".
  if (label == nullptr || main_fn == nullptr) return nullptr;
  auto *p = static_cast<PLUGIN_interface *>(std::calloc(1, sizeof(PLUGIN_interface)));
  if (p == nullptr) return nullptr;
  p->label = copy_text(label);
  p->description = copy_text(description != nullptr ? description : "");
  p->helpstring = copy_text(help != nullptr ? help : "");
  p->build_date = copy_text(date != nullptr ? date : "");
  p->call_type = call_type;
  p->main_fn = main_fn;
  // cur_option -1 means no option has been read yet.
  p->cur_option = -1;
  p->meter = -1;
  if (p->label == nullptr || p->description == nullptr || p->helpstring == nullptr ||
      p->build_date == nullptr) {
    // calloc zeroed every other field, so the free routine can release a partly built record.
    free_PLUGIN_interface(p);
    return nullptr;
  }
  return p;
}

extern "C" void free_PLUGIN_interface(PLUGIN_interface *p) {
  if (p == nullptr) return;
  for (int o = 0; o < p->option_count; ++o) {
    PLUGIN_option *opt = &p->options[o];
    for (int i = 0; i < opt->item_count; ++i) free_item(&opt->items[i]);
    std::free(opt->items);
    std::free(opt->label);
    std::free(opt->tag);
    std::free(opt->hint);
  }
  std::free(p->options);
  // Fields that were never set are still null, and free(NULL) does nothing.
  for (char *s : {p->label, p->description, p->helpstring, p->build_date, p->hint, p->sequence,
                  p->run_label[0], p->run_label[1]})
    std::free(s);
  std::free(p);
}

extern "C" void PLUTO_add_hint(PLUGIN_interface *p, const char *text) {
  if (p == nullptr || text == nullptr) return;
  // The hint attaches to the latest thing added: the interface when there are no options, the last
  // option when it has no items, else that option's last item.
  PLUGIN_option *opt = last_option(p);
  if (opt == nullptr)
    replace_text(&p->hint, text);
  else if (opt->item_count == 0)
    replace_text(&opt->hint, text);
  else
    replace_text(&opt->items[opt->item_count - 1].hint, text);
}

extern "C" void PLUTO_set_sequence(PLUGIN_interface *p, const char *code) {
  if (p != nullptr && code != nullptr) replace_text(&p->sequence, code);
}

extern "C" void PLUTO_set_runlabels(PLUGIN_interface *p, const char *keep, const char *close) {
  if (p == nullptr) return;
  if (keep != nullptr) replace_text(&p->run_label[0], keep);
  if (close != nullptr) replace_text(&p->run_label[1], close);
}

extern "C" int add_option_to_PLUGIN_interface(PLUGIN_interface *p, const char *label,
                                              const char *tag, int mandatory) {
  if (p == nullptr || label == nullptr || tag == nullptr) return -1;
  void *grown =
      std::realloc(p->options, sizeof(PLUGIN_option) * static_cast<size_t>(p->option_count + 1));
  if (grown == nullptr) return -1;
  p->options = static_cast<PLUGIN_option *>(grown);
  PLUGIN_option *opt = &p->options[p->option_count];
  std::memset(opt, 0, sizeof *opt);
  opt->label = copy_text(label);
  opt->tag = copy_text(tag);
  // Mandatory options start out chosen, so the run reports them.
  opt->mandatory = mandatory != 0;
  opt->chosen = opt->mandatory;
  // option_count is not raised, so the failed slot is dropped; the grown array is kept.
  if (opt->label == nullptr || opt->tag == nullptr) {
    std::free(opt->label);
    std::free(opt->tag);
    return -1;
  }
  ++p->option_count;
  return 0;
}

extern "C" int add_dataset_to_PLUGIN_interface(PLUGIN_interface *p, const char *label, int mask1,
                                               int mask2, int mask3) {
  PLUGIN_item *it = new_item(p, label, PLUGIN_ITEM_DATASET);
  if (it == nullptr) return -1;
  it->masks[0] = mask1;
  it->masks[1] = mask2;
  it->masks[2] = mask3;
  return 0;
}

extern "C" int add_string_to_PLUGIN_interface(PLUGIN_interface *p, const char *label, int n,
                                              const char *const *list, int k) {
  // The list is checked before any item is created, so a bad list adds nothing.
  if (n < 0 || (n > 0 && list == nullptr)) return -1;
  for (int i = 0; i < n; ++i)
    if (list[i] == nullptr) return -1;
  PLUGIN_item *it = new_item(p, label, PLUGIN_ITEM_STRING);
  if (it == nullptr) return -1;
  bool ok = true;
  if (n > 0) {
    it->choices = static_cast<char **>(std::calloc(static_cast<size_t>(n), sizeof(char *)));
    ok = it->choices != nullptr;
    for (int i = 0; ok && i < n; ++i) {
      it->choices[i] = copy_text(list[i]);
      // choice_count follows each copy, so free_item frees exactly the copies made when a later
      // one fails.
      it->choice_count = i + 1;
      ok = it->choices[i] != nullptr;
    }
    // An out-of-range k falls back to 0. With n=3 and k=5, the preset is 0 and text starts as a
    // copy of list[0].
    it->preset = (k >= 0 && k < n) ? k : 0;
    ok = ok && (it->text = copy_text(list[it->preset])) != nullptr;
  } else {
    it->preset = k > 0 ? k : 1;
    ok = (it->text = copy_text("")) != nullptr;
  }
  if (!ok) {
    // new_item had already counted this item, so lowering the count removes it again.
    PLUGIN_option *opt = last_option(p);
    free_item(it);
    --opt->item_count;
    return -1;
  }
  return 0;
}

extern "C" int add_number_to_PLUGIN_interface(PLUGIN_interface *p, const char *label, int lo,
                                              int hi, int dec, int def, int editable) {
  // dec must lie in 0..6 and lo must not exceed hi.
  if (lo > hi || dec < 0 || dec > 6) return -1;
  PLUGIN_item *it = new_item(p, label, PLUGIN_ITEM_NUMBER);
  if (it == nullptr) return -1;
  it->lo = lo;
  it->hi = hi;
  it->decimals = dec;
  // The default is clamped to [lo,hi], and the value is def/10^dec. With dec=2 and def=250, number
  // is 2.5.
  it->def = def < lo ? lo : (def > hi ? hi : def);
  it->editable = editable != 0;
  it->number = static_cast<float>(it->def / pluto::scale_of(dec));
  return 0;
}

extern "C" char *get_optiontag_from_PLUGIN_interface(PLUGIN_interface *p) {
  if (p == nullptr) return nullptr;
  // The scan starts after the current option and skips unchosen ones, and cur_item is reset for
  // the new option. Past the end, cur_option becomes option_count, so later calls give null until
  // PLUTO_run_main resets it.
  for (int o = p->cur_option + 1; o < p->option_count; ++o) {
    if (!p->options[o].chosen) continue;
    p->cur_option = o;
    p->cur_item = 0;
    return p->options[o].tag;
  }
  p->cur_option = p->option_count;
  return nullptr;
}

extern "C" BPT_idcode *get_idcode_from_PLUGIN_interface(PLUGIN_interface *p) {
  PLUGIN_item *it = next_item(p);
  // An item of the wrong kind still uses up its place in the cursor.
  return (it != nullptr && it->kind == PLUGIN_ITEM_DATASET) ? &it->idcode : nullptr;
}

extern "C" char *get_string_from_PLUGIN_interface(PLUGIN_interface *p) {
  PLUGIN_item *it = next_item(p);
  return (it != nullptr && it->kind == PLUGIN_ITEM_STRING) ? it->text : nullptr;
}

extern "C" float get_number_from_PLUGIN_interface(PLUGIN_interface *p) {
  PLUGIN_item *it = next_item(p);
  // PLUGIN_BAD_NUMBER marks a missing item or one of another kind.
  return (it != nullptr && it->kind == PLUGIN_ITEM_NUMBER) ? it->number : PLUGIN_BAD_NUMBER;
}

extern "C" const char *PLUTO_run_main(PLUGIN_interface *p) {
  if (p == nullptr || p->main_fn == nullptr) return nullptr;
  // Cursors are reset so that main_fn's first option request starts at the first chosen option.
  p->cur_option = -1;
  p->cur_item = 0;
  return p->main_fn(p);
}

extern "C" int PLUTO_string_index(const char *s, int n, const char *const *list) {
  if (s == nullptr || list == nullptr) return -1;
  // The match is exact and case-sensitive, and null entries are skipped. A zero or negative n
  // gives -1.
  for (int i = 0; i < n; ++i)
    if (list[i] != nullptr && std::strcmp(s, list[i]) == 0) return i;
  return -1;
}
