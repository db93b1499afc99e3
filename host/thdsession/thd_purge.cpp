// Release of a datablock's loaded voxels.
#include "thd_session.h"

extern "C" int THD_purge_datablock(THD_datablock *dblk, int mem_type) {
  if (dblk == nullptr || dblk->type != DATABLOCK_TYPE || dblk->brick == nullptr) return 0;
  if (mem_type != DATABLOCK_MEM_ANY && mem_type != dblk->malloc_type) return 0;
  int released = 0;
  for (int i = 0; i < dblk->nvals && i < dblk->brick->num; ++i) {
    MRI_image *im = dblk->brick->imarr[i];
    if (im == nullptr || mri_data_pointer(im) == nullptr) continue;
    mri_fix_data_pointer(nullptr, im);
    released = 1;
  }
  return released;
}
