// Process-wide note of the voxel and time index being worked on.
#include "libvolcore.h"

namespace {

int stored_ijk = -1;
int stored_tin = -1;

}  // namespace

/* KOVA_store_dset_index: overwrite both stored indices. */
extern "C" void KOVA_store_dset_index(int ijk, int tin) {
  stored_ijk = ijk;
  stored_tin = tin;
}

/* KOVA_needs_dset_ijk / _tin: the stored indices, -1 before any store. */
extern "C" int KOVA_needs_dset_ijk(void) { return stored_ijk; }
extern "C" int KOVA_needs_dset_tin(void) { return stored_tin; }
