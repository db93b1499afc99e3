// graf_private.h -- shared by the library's modules only.
#ifndef KOVA_GRAF_PRIVATE_H
#define KOVA_GRAF_PRIVATE_H

#include "libgraf.h"
#include "plotcore.h"

// Character size code to thousandths of the page width: 0 or less 8, 1 12,
// 2 16, 3 24, 4 or more itself.
graf_int graf_size_from_code(graf_int code);

// Stroke font: index of 128 1-based program starts into 494 (u, v) pairs.
extern const unsigned short graf_stroke_index[128];
extern const unsigned char graf_stroke_pairs[494][2];

// Draws an axis line from p1 to p2 along x (vertical == false) or y, at
// `at` across.
void graf_axis_line(bool vertical, graf_real p1, graf_real p2, graf_real at);

// Draws the tick at `pos` along a horizontal (vertical == false) or vertical
// axis through `at`, from the axis by `len`.
void graf_tick(bool vertical, graf_real pos, graf_real at, graf_real len);

// The colour-name table: 681 names with their bytes, in the order of the
// colour database they come from.
struct graf_named_colour {
  const char *name;
  unsigned char r, g, b;
};
extern const graf_named_colour graf_colour_table[];
extern const int graf_colour_count;

#endif
