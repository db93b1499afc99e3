// Choice of how a datablock's voxels are held: ordinary memory or a
// memory-mapped file.
#include "kova_util.h"
#include "libvolcore.h"

namespace {

constexpr long long kMapFrom = 1000000;  // bytes from which mode 6 maps

int no_mapping = 0;     // KOVA_NOMMAP, re-read on every call
int native_order = -1;  // byte-order code of this machine, once known

}  // namespace

/* THD_force_malloc_type: settle dblk's storage mode from the request
 * (2, 4, or 6 = either), the data file's compression and byte order, the
 * KOVA_NOMMAP switch and the datablock's own no-mapping flag; purge loaded
 * voxels when the mode changes.  Invalid datablock: module state only. */
extern "C" void THD_force_malloc_type(THD_datablock *dblk, int mem_type) {
  no_mapping = KOVA_yesenv("KOVA_NOMMAP");
  if (native_order < 0) native_order = mri_short_order();
  if (dblk == nullptr || dblk->type != DATABLOCK_TYPE) return;

  int mode = mem_type;
  if (mode == DATABLOCK_MEM_ANY)
    mode = dblk->total_bytes > kMapFrom - 1 ? DATABLOCK_MEM_MMAP : DATABLOCK_MEM_MALLOC;

  THD_diskloc *disk = dblk->diskptr;
  if (disk != nullptr) {
    if (COMPRESS_filecode(disk->brick_name) >= 0 && mode == DATABLOCK_MEM_MMAP) mode = DATABLOCK_MEM_MALLOC;
    if (disk->byte_order <= 0)
      disk->byte_order = native_order;
    else if (disk->byte_order != native_order && mode == DATABLOCK_MEM_MMAP)
      mode = DATABLOCK_MEM_MALLOC;
  }
  if (mode == DATABLOCK_MEM_MMAP && no_mapping) mode = DATABLOCK_MEM_MALLOC;
  if (dblk->nommap) mode = DATABLOCK_MEM_MALLOC;

  if (mode != dblk->malloc_type) {
    THD_purge_datablock(dblk, dblk->malloc_type);
    dblk->malloc_type = mode;
  }
}
