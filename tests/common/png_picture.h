// png_picture.h -- a PNG file read into 8-bit RGB pixels (libpng).
#ifndef KOVA_PNG_PICTURE_H
#define KOVA_PNG_PICTURE_H

#include <string>
#include <vector>

struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;  // row by row from the top, 3 bytes a pixel
  const unsigned char *at(int col, int row) const { return &rgb[3 * ((size_t)row * width + col)]; }
};

// False when the file is missing or not a readable PNG.
bool read_png(const std::string &path, Picture *pic);

#endif
