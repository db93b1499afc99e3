// pluto_globals.cpp -- the viewer's global records, the coordinate
// order, the redisplay request and the progress meter.
#include <strings.h>

#include <cctype>
#include <cstring>

#include "pluto.h"

// The nested coordinate order starts with the same axes, signs, orientations and code that
// THD_coorder_fill produces for "RAI".
VIEWER_library GLOBAL_library = {
    nullptr, 0, 0, {0, 1, 2, 1, 1, 1, THD_AXIS_RL, THD_AXIS_AP, THD_AXIS_IS, "RAI"}, 0};
VIEWER_argopt GLOBAL_argopt = {"RAI"};
int first_plugin_check = 1;

namespace {

// Callback told of every meter change by PLUTO_popup_meter and PLUTO_set_meter; while it is null,
// only the interface's meter field changes.
PLUTO_meter_watch g_watch = nullptr;

struct Letter {
  char c;
  int axis, sign, orient;
};
const Letter kLetters[] = {{'R', 0, +1, THD_AXIS_RL}, {'L', 0, -1, THD_AXIS_LR},
                           {'A', 1, +1, THD_AXIS_AP}, {'P', 1, -1, THD_AXIS_PA},
                           {'I', 2, +1, THD_AXIS_IS}, {'S', 2, -1, THD_AXIS_SI}};

// Matching ignores case, so 'r' finds the 'R' entry. Any letter outside the six gives null.
const Letter *letter_of(char c) {
  c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const Letter &l : kLetters)
    if (l.c == c) return &l;
  return nullptr;
}

// The three letters of a valid code, or false.
bool parse_code(const char *code, const Letter *out[3]) {
  // Only the first three characters are read, so "RAIX" parses the same as "RAI".
  if (code == nullptr || std::strlen(code) < 3) return false;
  bool seen[3] = {false, false, false};
  for (int i = 0; i < 3; ++i) {
    out[i] = letter_of(code[i]);
    // Two letters on one axis fail the code. For example, "RLI" fails because R and L are both
    // axis 0.
    if (out[i] == nullptr || seen[out[i]->axis]) return false;
    seen[out[i]->axis] = true;
  }
  return true;
}

}  // namespace

extern "C" int THD_coorder_fill(const char *code, THD_coorder *cord) {
  if (cord == nullptr) return -1;
  const char *use = code;
  // The aliases match case-insensitively on their first three letters, before any parsing.
  if (code != nullptr && strncasecmp(code, "dic", 3) == 0) use = "RAI";
  if (code != nullptr && strncasecmp(code, "fli", 3) == 0) use = "LPI";
  const Letter *l[3];
  int rc = 0;
  // A bad or null code still fills cord, using "RAI", but reports -1.
  if (!parse_code(use, l)) {
    parse_code("RAI", l);
    rc = -1;
  }
  int *sign[3] = {&cord->xxsign, &cord->yysign, &cord->zzsign};
  int *axis[3] = {&cord->first, &cord->second, &cord->third};
  int *orient[3] = {&cord->xxor, &cord->yyor, &cord->zzor};
  // Axis and orientation go by letter position, but the sign goes by axis. For "IRA", first=2,
  // second=0, third=1, and zzsign comes from I.
  for (int i = 0; i < 3; ++i) {
    *axis[i] = l[i]->axis;
    *sign[l[i]->axis] = l[i]->sign;
    *orient[i] = l[i]->orient;
    cord->orcode[i] = l[i]->c;
  }
  cord->orcode[3] = '\0';
  return rc;
}

// Only counts requests; whoever redraws the view reads the counter.
extern "C" void PLUTO_force_redisplay(void) { ++GLOBAL_library.redisplays; }

extern "C" void PLUTO_set_meter_watch(PLUTO_meter_watch watch) { g_watch = watch; }

extern "C" void PLUTO_popup_meter(PLUGIN_interface *p) {
  if (p == nullptr) return;
  // Opening the meter resets it to 0 and tells the watcher 0.
  p->meter = 0;
  if (g_watch != nullptr) g_watch(p, 0);
}

extern "C" void PLUTO_set_meter(PLUGIN_interface *p, int percent) {
  if (p == nullptr) return;
  // Out-of-range values are clamped: 150 becomes 100 and -5 becomes 0.
  percent = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
  p->meter = percent;
  if (g_watch != nullptr) g_watch(p, percent);
}
