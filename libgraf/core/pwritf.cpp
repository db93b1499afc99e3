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
 * drawn at 60 % size, raised or lowered by half a capital's height.  A text
 * without codes is drawn by pwrit_ as it stands.  Returns 0. */
extern "C" int pwritf_(const graf_real *x, const graf_real *y, const char *text,
                       const graf_int *nchar, const graf_int *size, const graf_int *angle,
                       const graf_int *justify, graf_int text_len) {
  graf_int n = *nchar < 0 ? -*nchar : *nchar;
  if (n == 999) n = (graf_int)strnlen(text, 999);
  if (!memchr(text, '^', n) && !memchr(text, '_', n) && !memchr(text, '\\', n))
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
    const graf_int count = -(graf_int)r.text.size();
    pwrit_(&rx, &ry, r.text.c_str(), &count, &rsize, angle, &baseline, (graf_int)r.text.size());
    const graf_real scale = r.level ? (graf_real)script_size / (graf_real)main_size : 1.0f;
    px += (graf_real)r.text.size() * scale * dx;
    py += (graf_real)r.text.size() * scale * dy;
  }
  zzzplt_.penx = px;
  zzzplt_.peny = py;
  return 0;
}
