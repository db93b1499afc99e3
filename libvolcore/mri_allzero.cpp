// All-zero test and non-zero counts of an image.
#include <cstddef>

#include "libvolcore.h"

namespace {

// Voxels of `im` as floats: the image itself when float, else a new copy
// (returned in *copy for the caller to free).  NULL when no copy can be made.
const float *float_voxels(const MRI_image *im, MRI_image **copy) {
  *copy = nullptr;
  if (im->kind == MRI_KIND_FLOAT) return static_cast<const float *>(mri_data_pointer(im));
  *copy = mri_to_float(im);
  return *copy == nullptr ? nullptr : static_cast<const float *>(mri_data_pointer(*copy));
}

}  // namespace

/* mri_allzero: 1 when every voxel byte is zero (a float -0.0 is not), or
 * the image or its voxels are missing; else 0. */
extern "C" int mri_allzero(const MRI_image *im) {
  const auto *b = static_cast<const unsigned char *>(mri_data_pointer(im));
  if (b == nullptr) return 1;
  size_t nbytes = static_cast<size_t>(im->nvox > 0 ? im->nvox : 0) *
                  static_cast<size_t>(im->pixel_size > 0 ? im->pixel_size : 0);
  for (size_t i = 0; i < nbytes; ++i)
    if (b[i] != 0) return 0;
  return 1;
}

/* mri_nonzero_count_inmask: voxels with mask[i] != 0 (every voxel when mask
 * is NULL) whose float value compares unequal to 0 (NaN counts, -0.0 not).
 * 0 for a missing or all-zero image. */
extern "C" int mri_nonzero_count_inmask(const MRI_image *im, const unsigned char *mask) {
  if (mri_allzero(im)) return 0;
  MRI_image *copy = nullptr;
  const float *v = float_voxels(im, &copy);
  int count = 0;
  if (v != nullptr)
    for (int i = 0; i < im->nvox; ++i)
      if ((mask == nullptr || mask[i] != 0) && v[i] != 0.0f) ++count;
  mri_free(copy);
  return count;
}

/* mri_nonzero_count: voxels whose float value is not 0 (NaN counts). */
extern "C" int mri_nonzero_count(const MRI_image *im) {
  return mri_nonzero_count_inmask(im, nullptr);
}
