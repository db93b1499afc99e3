// Count of the voxels of a float image inside a closed value range.
#include "libvolcore.h"

/* mri_counter: voxels v of float image `im` with bot <= v <= top (NaN never
 * counts); -1 for a NULL or non-float image, missing voxels, or bot > top;
 * 0 when the image has no voxels. */
extern "C" int mri_counter(const MRI_image *im, float bot, float top) {
  if (im == nullptr || bot > top || im->kind != MRI_KIND_FLOAT) return -1;
  const auto *v = static_cast<const float *>(mri_data_pointer(im));
  if (v == nullptr) return -1;
  if (im->nvox <= 0) return 0;
  int count = 0;
  for (int i = 0; i < im->nvox; ++i)
    if (v[i] >= bot && v[i] <= top) ++count;
  return count;
}
