// Sampling of a function of two variables onto a new float image.
#include "libvolcore.h"

/* mri_float_func: new nx*ny float image, element i + nx*j =
 * func((float)i*dx + xbot, (float)j*dy + ybot), in single precision.
 * The caller releases it with mri_free; NULL when func is NULL or the
 * image cannot be made (non-positive size, no memory). */
extern "C" MRI_image *mri_float_func(int nx, int ny, float xbot, float ybot, float dx, float dy,
                                     float (*func)(float, float)) {
  if (func == nullptr) return nullptr;
  MRI_image *im = mri_new(nx, ny, MRI_KIND_FLOAT);
  if (im == nullptr) return nullptr;
  auto *v = static_cast<float *>(mri_data_pointer(im));
  for (int j = 0; j < ny; ++j) {
    const float y = static_cast<float>(j) * dy + ybot;
    for (int i = 0; i < nx; ++i) v[i + nx * j] = func(static_cast<float>(i) * dx + xbot, y);
  }
  return im;
}
