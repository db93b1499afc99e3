// Split of a volume into its z-slices.
#include <cstdlib>

#include "libvolcore.h"
#include "mri_cut.h"

namespace {

constexpr int kFirstSlots = 32;

// Grow `arr` to trunc(1.1 * slots + 32) slots, the new ones NULL.
bool grow(MRI_imarr *arr) {
  int nall = static_cast<int>(1.1 * arr->nall + 32);
  void *p = std::realloc(arr->imarr, sizeof(MRI_image *) * static_cast<size_t>(nall));
  if (p == nullptr) return false;
  arr->imarr = static_cast<MRI_image **>(p);
  for (int i = arr->nall; i < nall; ++i) arr->imarr[i] = nullptr;
  arr->nall = nall;
  return true;
}

}  // namespace

/* mri_to_imarr: new array holding the nz slices of `im` (each a new nx*ny
 * image of im's kind), 32 slots to start, grown to trunc(1.1*slots + 32)
 * when full.  The caller releases it with IMA_FREE.  NULL for a NULL
 * image or exhausted memory (slices made so far are released). */
extern "C" MRI_imarr *mri_to_imarr(const MRI_image *im) {
  if (im == nullptr) return nullptr;
  auto *arr = static_cast<MRI_imarr *>(std::calloc(1, sizeof(MRI_imarr)));
  if (arr == nullptr) return nullptr;
  arr->imarr = static_cast<MRI_image **>(std::calloc(kFirstSlots, sizeof(MRI_image *)));
  if (arr->imarr == nullptr) {
    std::free(arr);
    return nullptr;
  }
  arr->nall = kFirstSlots;
  for (int z = 0; z < im->nz; ++z) {
    MRI_image *slice = mri_cut_3D(im, 0, im->nx - 1, 0, im->ny - 1, z, z);
    if (slice == nullptr || (z == arr->nall && !grow(arr))) {
      mri_free(slice);
      IMA_FREE(arr);
      return nullptr;
    }
    arr->imarr[z] = slice;
    arr->num = z + 1;
  }
  return arr;
}
