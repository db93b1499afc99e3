// Image records: creation, release, kind conversion and transposition.
#include "mri_image.h"

#include <climits>
#include <cstdlib>
#include <cstring>

// Besides sizing voxels, a 0 here marks an unknown kind, which new_record rejects.
extern "C" int mri_kind_size(int kind) {
  switch (kind) {
    case MRI_KIND_BYTE: return 1;
    case MRI_KIND_SHORT: return 2;
    case MRI_KIND_INT: return 4;
    case MRI_KIND_FLOAT: return 4;
    default: return 0;
  }
}

namespace {

MRI_image *new_record(int nx, int ny, int nz, int kind) {
  int psize = mri_kind_size(kind);
  if (nx <= 0 || ny <= 0 || nz <= 0 || psize == 0) return nullptr;
  // The product is formed in 64 bits so an overflowing size is caught; for example, 2000 * 2000 *
  // 2000 = 8e9 exceeds INT_MAX and gives NULL.
  long long nvox = static_cast<long long>(nx) * ny * nz;
  if (nvox > INT_MAX) return nullptr;
  // calloc leaves im and fname NULL and ondisk_code 0, so mri_free works on a record that never
  // gets voxels.
  auto *im = static_cast<MRI_image *>(std::calloc(1, sizeof(MRI_image)));
  if (im == nullptr) return nullptr;
  im->nx = nx;
  im->ny = ny;
  im->nz = nz;
  im->nvox = static_cast<int>(nvox);
  im->pixel_size = psize;
  im->kind = kind;
  im->dx = im->dy = im->dz = 1.0f;
  return im;
}

template <typename T>
void widen_to_float(const T *src, float *dst, int n) {
  for (int i = 0; i < n; ++i) dst[i] = static_cast<float>(src[i]);
}

}  // namespace

extern "C" MRI_image *mri_new_volume_empty(int nx, int ny, int nz, int kind) {
  return new_record(nx, ny, nz, kind);
}

extern "C" MRI_image *mri_new_volume(int nx, int ny, int nz, int kind) {
  MRI_image *im = new_record(nx, ny, nz, kind);
  if (im == nullptr) return nullptr;
  // Voxels are zeroed; if their allocation fails, the bare record is released so nothing leaks.
  im->im = std::calloc(static_cast<size_t>(im->nvox), static_cast<size_t>(im->pixel_size));
  if (im->im == nullptr) {
    std::free(im);
    return nullptr;
  }
  return im;
}

extern "C" MRI_image *mri_new(int nx, int ny, int kind) { return mri_new_volume(nx, ny, 1, kind); }

// Releases the voxels, the file-name copy and the record; both inner pointers may be NULL.
extern "C" void mri_free(MRI_image *im) {
  if (im == nullptr) return;
  std::free(im->im);
  std::free(im->fname);
  std::free(im);
}

extern "C" void *mri_data_pointer(const MRI_image *im) { return im == nullptr ? nullptr : im->im; }

extern "C" void mri_set_data(void *data, MRI_image *im) {
  if (im == nullptr) return;
  // When data is already the current array it is not freed, so setting the same array again leaves
  // it valid.
  if (im->im != data) std::free(im->im);
  im->im = data;
}

extern "C" MRI_image *mri_to_float(const MRI_image *im) {
  if (im == nullptr || im->im == nullptr) return nullptr;
  MRI_image *out = mri_new_volume(im->nx, im->ny, im->nz, MRI_KIND_FLOAT);
  if (out == nullptr) return nullptr;
  // Only the voxel sizes carry over; the copy has no fname and ondisk_code stays 0.
  out->dx = im->dx;
  out->dy = im->dy;
  out->dz = im->dz;
  auto *dst = static_cast<float *>(out->im);
  switch (im->kind) {
    case MRI_KIND_BYTE: widen_to_float(static_cast<const uint8_t *>(im->im), dst, im->nvox); break;
    case MRI_KIND_SHORT: widen_to_float(static_cast<const int16_t *>(im->im), dst, im->nvox); break;
    case MRI_KIND_INT: widen_to_float(static_cast<const int32_t *>(im->im), dst, im->nvox); break;
    case MRI_KIND_FLOAT:
      std::memcpy(dst, im->im, sizeof(float) * static_cast<size_t>(im->nvox));
      break;
    // An unknown kind discards the already allocated output.
    default: mri_free(out); return nullptr;
  }
  return out;
}

extern "C" MRI_image *mri_transpose(const MRI_image *im) {
  if (im == nullptr || im->im == nullptr || im->nz != 1) return nullptr;
  MRI_image *out = mri_new(im->ny, im->nx, im->kind);
  if (out == nullptr) return nullptr;
  const size_t ps = static_cast<size_t>(im->pixel_size);
  const auto *src = static_cast<const unsigned char *>(im->im);
  auto *dst = static_cast<unsigned char *>(out->im);
  // Source voxel (x, y) at x + y*nx goes to output (y, x) at y + x*ny; with nx 3 and ny 2, source
  // offset 1 (x 1, y 0) lands at output offset 2.
  for (int y = 0; y < im->ny; ++y)
    for (int x = 0; x < im->nx; ++x)
      std::memcpy(dst + (static_cast<size_t>(y) + static_cast<size_t>(x) * im->ny) * ps,
                  src + (static_cast<size_t>(x) + static_cast<size_t>(y) * im->nx) * ps, ps);
  return out;
}

// The zeroed array has num and nall 0 and a NULL imarr, so the first realloc in mri_imarr_add acts
// as malloc.
extern "C" MRI_imarr *mri_imarr_new(void) {
  return static_cast<MRI_imarr *>(std::calloc(1, sizeof(MRI_imarr)));
}

extern "C" int mri_imarr_add(MRI_imarr *arr, MRI_image *im) {
  if (arr == nullptr) return -1;
  if (arr->num == arr->nall) {
    // Capacity grows 4, 8, 16, and so on; if realloc fails, the array is unchanged and the caller
    // still owns im.
    int nall = arr->nall < 4 ? 4 : 2 * arr->nall;
    void *grown = std::realloc(arr->imarr, sizeof(MRI_image *) * static_cast<size_t>(nall));
    if (grown == nullptr) return -1;
    arr->imarr = static_cast<MRI_image **>(grown);
    arr->nall = nall;
  }
  arr->imarr[arr->num++] = im;
  return 0;
}

extern "C" void mri_imarr_free(MRI_imarr *arr, int free_images) {
  if (arr == nullptr) return;
  if (free_images)
    for (int i = 0; i < arr->num; ++i) mri_free(arr->imarr[i]);
  std::free(arr->imarr);
  std::free(arr);
}
