// Copy of an inclusive sub-block of a 3-D image.
#include "mri_cut.h"

#include <cstring>

extern "C" MRI_image *mri_cut_3D(const MRI_image *im, int x0, int x1, int y0, int y1, int z0,
                                 int z1) {
  if (im == nullptr || mri_data_pointer(im) == nullptr) return nullptr;
  // Ranges are inclusive, so x0 == x1 takes a single column; every range must lie inside the
  // image.
  if (x0 < 0 || x1 < x0 || x1 >= im->nx) return nullptr;
  if (y0 < 0 || y1 < y0 || y1 >= im->ny) return nullptr;
  if (z0 < 0 || z1 < z0 || z1 >= im->nz) return nullptr;
  MRI_image *out = mri_new_volume(x1 - x0 + 1, y1 - y0 + 1, z1 - z0 + 1, im->kind);
  if (out == nullptr) return nullptr;
  out->dx = im->dx;
  out->dy = im->dy;
  out->dz = im->dz;
  const size_t ps = static_cast<size_t>(im->pixel_size);
  // Each x-run is contiguous in both images, so one memcpy of this many bytes copies it.
  const size_t row = ps * static_cast<size_t>(out->nx);
  const auto *src = static_cast<const unsigned char *>(mri_data_pointer(im));
  auto *dst = static_cast<unsigned char *>(mri_data_pointer(out));
  for (int z = z0; z <= z1; ++z)
    for (int y = y0; y <= y1; ++y) {
      // Byte offset of voxel (x0, y, z) by x + nx*(y + ny*z); size_t keeps large volumes from
      // overflowing int.
      size_t from = (static_cast<size_t>(x0) +
                     static_cast<size_t>(im->nx) *
                         (static_cast<size_t>(y) + static_cast<size_t>(im->ny) * z)) *
                    ps;
      std::memcpy(dst, src + from, row);
      // The output is filled strictly in order because its runs follow the same z, then y order.
      dst += row;
    }
  return out;
}
