// pwritf_: text with simple formatting codes, drawn through pwrit_.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "plotcore.h"

namespace {

// One piece of text at one level: 0 normal, 1 superscript, -1 subscript.
struct Run {
  int level;
  std::string text;
};

// Printable characters that the stroke font leaves blank (and the square
// brackets, which it draws as parentheses), as programs on the same 6 x 7
// grid: "m" marks a pen-up move to the point, other points are pen-down
// lines from the last one.  Every other character is drawn by zzchar_.
struct ExtraGlyph {
  char code;
  const char *program;
};

const ExtraGlyph kExtraGlyphs[] = {
    {'!', "m2,7 2,2 m2,1 2,0"},
    {'"', "m1,7 1,5 m3,7 3,5"},
    {'#', "m1,0 1,7 m3,0 3,7 m0,2 4,2 m0,5 4,5"},
    {'$', "m0,1 1,0 3,0 4,1 4,3 3,4 1,4 0,5 0,6 1,7 3,7 4,6 m2,7 2,0"},
    {'%', "m0,0 4,7 m0,7 1,7 1,6 0,6 0,7 m3,1 4,1 4,0 3,0 3,1"},
    {'&', "m4,0 1,5 1,6 2,7 3,6 3,5 0,2 0,1 1,0 2,0 4,2"},
    {'\'', "m2,7 2,5"},
    {':', "m2,5 2,4 m2,2 2,1"},
    {';', "m2,5 2,4 m2,2 2,1 1,0"},
    {'<', "m4,6 0,3 4,0"},
    {'>', "m0,6 4,3 0,0"},
    {'?', "m0,6 1,7 3,7 4,6 4,5 2,3 2,2 m2,1 2,0"},
    {'@', "m3,2 2,2 1,3 1,4 2,5 3,4 3,2 4,3 4,6 3,7 1,7 0,6 0,1 1,0 4,0"},
    {'[', "m3,7 1,7 1,0 3,0"},
    {'\\', "m0,7 4,0"},
    {']', "m1,7 3,7 3,0 1,0"},
    {'^', "m0,4 2,7 4,4"},
    {'`', "m1,7 2,5"},
    {'{', "m3,7 2,6 2,4 1,3 2,2 2,1 3,0"},
    {'|', "m2,7 2,0"},
    {'}', "m1,7 2,6 2,4 3,3 2,2 2,1 1,0"},
    {'~', "m0,3 1,4 2,3 3,2 4,3"},
};

const char *extra_program(char c) {
  for (const ExtraGlyph &g : kExtraGlyphs)
    if (g.code == c) return g.program;
  return nullptr;
}

bool needs_extra_glyphs(const char *text, graf_int n) {
  for (graf_int i = 0; i < n; i++)
    if (extra_program(text[i])) return true;
  return false;
}

// Draws one character at the baseline origin (x, y), ct and st being the
// cosine and sine parts of one grid unit (as zzchar_ takes them).
void draw_char(char c, graf_real x, graf_real y, graf_real ct, graf_real st) {
  const char *p = extra_program(c);
  if (!p) {
    zzchar_(&c, &x, &y, &ct, &st, 1);
    return;
  }
  graf_real cx = x, cy = y;
  while (*p) {
    const bool up = *p == 'm';
    if (up) p++;
    const int u = p[0] - '0', v = p[2] - '0';
    p += 3;
    if (*p == ' ') p++;
    graf_real nx = x + ct * (graf_real)u - st * (graf_real)v;
    graf_real ny = y + st * (graf_real)u + ct * (graf_real)v;
    if (!up) zzline_(&cx, &cy, &nx, &ny);
    cx = nx;
    cy = ny;
  }
}

// Draws `text` from the baseline origin (x, y) with advance `w` along the
// angle a, character by character; returns nothing, the pen is left at
// the end.
void draw_run(const std::string &text, graf_real x, graf_real y, graf_real w, graf_real a) {
  const graf_real dx = w * std::cos(a), dy = w * std::sin(a);
  const graf_real ct = dx * 0.1666667f, st = dy * 0.1666667f;
  for (char c : text) {
    draw_char(c, x, y, ct, st);
    x += dx;
    y += dy;
  }
  zzzplt_.penx = x;
  zzzplt_.peny = y;
}

// Codes: ^{...} superscript, _{...} subscript, \c the character c itself.
// A ^ or _ not followed by { is an ordinary character.
std::vector<Run> split_runs(const char *text, graf_int n) {
  std::vector<Run> runs(1, Run{0, ""});
  int level = 0;
  for (graf_int i = 0; i < n; i++) {
    const char c = text[i];
    if (c == '\\' && i + 1 < n) {
      runs.back().text += text[++i];
    } else if ((c == '^' || c == '_') && level == 0 && i + 1 < n && text[i + 1] == '{') {
      level = c == '^' ? 1 : -1;
      runs.push_back(Run{level, ""});
      i++;
    } else if (c == '}' && level != 0) {
      level = 0;
      runs.push_back(Run{0, ""});
    } else {
      runs.back().text += c;
    }
  }
  return runs;
}

graf_int resolved_size(graf_int code) {
  static const graf_int sizes[4] = {8, 12, 16, 24};
  return code <= 0 ? 8 : (code < 4 ? sizes[code] : code);
}

const graf_real kScriptScale = 0.6f;

}  // namespace

/* pwritf_: as pwrit_ (libgraf.h), the text possibly holding the codes
 * ^{...} (superscript), _{...} (subscript) and \c (c itself).  Scripts are
 * drawn at 60 % size, raised or lowered by half a capital's height.  Every
 * printable character is drawn: those the stroke font leaves blank
 * (! " # $ % & ' : ; < > ? @ \ ^ ` { | } ~) and the square brackets get
 * strokes of their own.  A text without codes or such characters is drawn
 * by pwrit_ as it stands.  Returns 0. */
extern "C" int pwritf_(const graf_real *x, const graf_real *y, const char *text,
                       const graf_int *nchar, const graf_int *size, const graf_int *angle,
                       const graf_int *justify, graf_int text_len) {
  graf_int n = *nchar < 0 ? -*nchar : *nchar;
  if (n == 999) n = (graf_int)strnlen(text, 999);
  if (!memchr(text, '^', n) && !memchr(text, '_', n) && !memchr(text, '\\', n) &&
      !needs_extra_glyphs(text, n))
    return pwrit_(x, y, text, nchar, size, angle, justify, text_len);

  std::vector<Run> runs;
  try {
    runs = split_runs(text, n);
  } catch (...) {  // out of memory: the text as it stands
    return pwrit_(x, y, text, nchar, size, angle, justify, text_len);
  }
  const graf_int main_size = resolved_size(*size);
  graf_int script_size = (graf_int)std::lround(kScriptScale * (graf_real)main_size);
  if (script_size < 4) script_size = 4;
  double advances = 0.0;  // the text's length in main advances
  for (const Run &r : runs)
    advances += (double)r.text.size() * (r.level ? (double)script_size / main_size : 1.0);

  const graf_real w = (graf_real)main_size / 1000.0f * (zzzplt_.pgxhi - zzzplt_.pgxlo);
  const graf_real a = (graf_real)*angle * (graf_real)M_PI / 180.0f;
  const graf_real dx = w * std::cos(a), dy = w * std::sin(a);
  graf_real px = *x, py = *y;
  if (*nchar > 0) zzphys_(&px, &py);
  if (*justify != -2) {
    px += (7.0f / 12.0f) * dy;
    py -= (7.0f / 12.0f) * dx;
    const graf_real back = *justify == 1   ? (graf_real)advances
                           : *justify == 0 ? (graf_real)(advances / 2.0)
                                           : 0.0f;
    px -= back * dx;
    py -= back * dy;
  }
  const graf_int baseline = -2;
  for (const Run &r : runs) {
    if (r.text.empty()) continue;
    const graf_real shift = (graf_real)r.level * (7.0f / 12.0f);  // half a capital
    graf_real rx = px - shift * dy, ry = py + shift * dx;
    const graf_int rsize = r.level ? script_size : main_size;
    if (needs_extra_glyphs(r.text.data(), (graf_int)r.text.size())) {
      const graf_real rw = (graf_real)rsize / 1000.0f * (zzzplt_.pgxhi - zzzplt_.pgxlo);
      draw_run(r.text, rx, ry, rw, a);
    } else {
      const graf_int count = -(graf_int)r.text.size();
      pwrit_(&rx, &ry, r.text.c_str(), &count, &rsize, angle, &baseline, (graf_int)r.text.size());
    }
    const graf_real scale = r.level ? (graf_real)script_size / (graf_real)main_size : 1.0f;
    px += (graf_real)r.text.size() * scale * dx;
    py += (graf_real)r.text.size() * scale * dy;
  }
  zzzplt_.penx = px;
  zzzplt_.peny = py;
  return 0;
}
