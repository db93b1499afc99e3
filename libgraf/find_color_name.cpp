// find_color_name: a colour text to red, green and blue fractions.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "graf_private.h"

namespace {

void store(float *r, float *g, float *b, float rv, float gv, float bv) {
  *r = rv;
  *g = gv;
  *b = bv;
}

// "RGB:r?g?b" (prefix in any case); true and the fractions when all three
// values are 0 or more.
bool rgb_form(const char *text, float *r, float *g, float *b) {
  if (strncasecmp(text, "rgb:", 4) != 0) return false;
  float v[3] = {-1.0f, -1.0f, -1.0f};
  char sep1, sep2;
  sscanf(text + 4, "%f%c%f%c%f", &v[0], &sep1, &v[1], &sep2, &v[2]);
  bool above_one = false;
  for (float &x : v) {
    if (!(x >= 0.0f)) return false;
    if (x > 255.0f) x = 255.0f;
    if (x > 1.0f) above_one = true;
  }
  if (above_one)
    for (float &x : v) x /= 255.0f;
  store(r, g, b, v[0], v[1], v[2]);
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The hexadecimal number of up to `width` characters at s; a character
// that is not a digit ends it (no digits: 0).
int hex_value(const char *s, int width) {
  int v = 0;
  for (int i = 0; i < width; i++) {
    const int d = hex_digit(s[i]);
    if (d < 0) break;
    v = 16 * v + d;
  }
  return v;
}

// "#rrggbb" (7 or more characters) or "#rgb" (4 to 6).
bool hash_form(const char *text, float *r, float *g, float *b) {
  const size_t len = strlen(text);
  if (text[0] != '#' || len < 4) return false;
  if (len >= 7)
    store(r, g, b, hex_value(text + 1, 2) / 255.0f, hex_value(text + 3, 2) / 255.0f,
          hex_value(text + 5, 2) / 255.0f);
  else
    store(r, g, b, hex_value(text + 1, 1) / 15.0f, hex_value(text + 2, 1) / 15.0f,
          hex_value(text + 3, 1) / 15.0f);
  return true;
}

}  // namespace

/* find_color_name: text in; r, g, b out (fractions 0..1).  Tries, in this
 * order, "RGB:" with three values 0..1 or 0..255 (capped at 255), "#"
 * with two or one hexadecimal digits per colour, and the colour names
 * (letter case ignored).  Returns 0, or the table position of the name
 * found; -1 for a null or empty text, a null result pointer or an unknown
 * colour, leaving r, g, b unchanged. */
extern "C" int find_color_name(const char *text, float *r, float *g, float *b) {
  if (!text || !*text || !r || !g || !b) return -1;
  if (rgb_form(text, r, g, b) || hash_form(text, r, g, b)) return 0;
  for (int i = 0; i < graf_colour_count; i++) {
    const graf_named_colour &c = graf_colour_table[i];
    if (strcasecmp(text, c.name) == 0) {
      store(r, g, b, c.r / 255.0f, c.g / 255.0f, c.b / 255.0f);
      return i;
    }
  }
  return -1;
}
