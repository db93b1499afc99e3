/*
 * Decodes a PNG file with libpng's simplified read API into a Picture's packed 8-bit RGB bytes.
 */
#include "png_picture.h"

#include <png.h>

#include <cstring>

bool read_png(const std::string &path, Picture *pic) {
  png_image img;
  memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
  img.format = PNG_FORMAT_RGB;
  pic->width = (int)img.width;
  pic->height = (int)img.height;
  pic->rgb.resize(PNG_IMAGE_SIZE(img));
  // Row stride 0 lets libpng use the packed stride that PNG_IMAGE_SIZE assumed.
  const bool ok = png_image_finish_read(&img, nullptr, pic->rgb.data(), 0, nullptr) != 0;
  png_image_free(&img);
  return ok;
}
