// Axis projection masks: per axis, which lines of a volume hold anything.
#include <climits>
#include <cstdlib>

#include "libvolcore.h"

namespace {

// A new record with zeroed masks, or NULL for bad sizes (non-positive, or
// nx*ny*nz*voxel_bytes above INT_MAX) or exhausted memory.
Tmask *new_tmask(int nx, int ny, int nz, int voxel_bytes) {
  if (nx <= 0 || ny <= 0 || nz <= 0) return nullptr;
  long long total = static_cast<long long>(nx) * ny;
  if (total > INT_MAX || (total *= nz) > INT_MAX || total * voxel_bytes > INT_MAX) return nullptr;
  auto *tm = static_cast<Tmask *>(std::calloc(1, sizeof(Tmask)));
  if (tm == nullptr) return nullptr;
  tm->sizes[0] = ny * nz;
  tm->sizes[1] = nz * nx;
  tm->sizes[2] = nx * ny;
  for (int k = 0; k < 3; ++k) {
    tm->masks[k] = static_cast<unsigned char *>(std::calloc(static_cast<size_t>(tm->sizes[k]), 1));
    if (tm->masks[k] == nullptr) {
      free_Tmask(tm);
      return nullptr;
    }
  }
  return tm;
}

// Mark the three masks for every voxel that `filled(voxel index)` says is
// non-empty.
template <typename Filled>
Tmask *build(int nx, int ny, int nz, const unsigned char *vol, int voxel_bytes, Filled filled) {
  if (vol == nullptr) return nullptr;
  Tmask *tm = new_tmask(nx, ny, nz, voxel_bytes);
  if (tm == nullptr) return nullptr;
  unsigned char *m0 = tm->masks[0], *m1 = tm->masks[1], *m2 = tm->masks[2];
  int ijk = 0;
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x, ++ijk)
        if (filled(vol, ijk)) {
          m1[z + nz * x] = 1;
          m0[y + ny * z] = 1;
          m2[x + nx * y] = 1;
        }
  return tm;
}

}  // namespace

/* create_Tmask_byte: masks of an nx*ny*nz byte volume (non-empty: byte != 0).
 * New record released with free_Tmask; NULL on bad input. */
extern "C" Tmask *create_Tmask_byte(int nx, int ny, int nz, const unsigned char *vol) {
  return build(nx, ny, nz, vol, 1, [](const unsigned char *v, int i) { return v[i] != 0; });
}

/* create_Tmask_rgba: masks of an nx*ny*nz volume of 4-byte colour voxels
 * (non-empty: opacity byte, the fourth, != 0). */
extern "C" Tmask *create_Tmask_rgba(int nx, int ny, int nz, const unsigned char *vol) {
  return build(nx, ny, nz, vol, 4, [](const unsigned char *v, int i) {
    return v[4 * static_cast<size_t>(i) + 3] != 0;
  });
}

/* free_Tmask: release masks and record; NULL ignored. */
extern "C" void free_Tmask(Tmask *tm) {
  if (tm == nullptr) return;
  for (int k = 0; k < 3; ++k) std::free(tm->masks[k]);
  std::free(tm);
}
