// Release of a datablock's loaded voxels.
#include "thd_session.h"

extern "C" int THD_purge_datablock(THD_datablock *datablk, int mem_type) {
  if (datablk == nullptr || datablk->type != THD_DATABLOCK_CODE || datablk->brick == nullptr)
    return 0;
  // THD_STORE_ANY skips the mode check; a datablock held in any other mode is left loaded and the
  // call returns 0.
  if (mem_type != THD_STORE_ANY && mem_type != datablk->storage_mode) return 0;
  int released = 0;
  // The count stops at whichever of brick_count and the image array's num is smaller, and it is
  // taken before unloading: 1 only when some image still held voxels.
  for (int i = 0; i < datablk->brick_count && i < datablk->brick->num; ++i) {
    MRI_image *im = datablk->brick->imarr[i];
    if (im != nullptr && mri_data_pointer(im) != nullptr) released = 1;
  }
  THD_unload_datablock(datablk);
  return released;
}
