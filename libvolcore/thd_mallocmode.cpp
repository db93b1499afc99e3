// Choice of how a datablock's voxels are held: ordinary memory or a
// memory-mapped file.
#include "kova_util.h"
#include "libvolcore.h"

namespace {

constexpr long long kMapFrom = 1000000;  // bytes from which mode 6 maps

int no_mapping = 0;     // KOVA_NOMMAP, re-read on every call
int native_order = -1;  // byte-order code of this machine, once known

}  // namespace

/* THD_force_malloc_type: settle datablk's storage mode from the request
 * (2, 4, or 6 = either), the data file's compression and byte order, the
 * KOVA_NOMMAP switch and the datablock's own no-mapping flag; purge loaded
 * voxels when the mode changes.  Invalid datablock: module state only. */
extern "C" void THD_force_malloc_type(THD_datablock *datablk, int mem_type) {
  no_mapping = KOVA_yesenv("KOVA_NOMMAP");
  if (native_order < 0) native_order = mri_short_order();
  if (datablk == nullptr || datablk->type != THD_DATABLOCK_CODE) return;

  int mode = mem_type;
  if (mode == THD_STORE_ANY)
    mode = datablk->total_bytes > kMapFrom - 1 ? THD_STORE_MMAP : THD_STORE_MALLOC;

  THD_diskloc *disk = datablk->diskloc_rec;
  if (disk != nullptr) {
    if (COMPRESS_filecode(disk->data_path) >= 0 && mode == THD_STORE_MMAP) mode = THD_STORE_MALLOC;
    if (disk->byte_order <= 0)
      disk->byte_order = native_order;
    else if (disk->byte_order != native_order && mode == THD_STORE_MMAP)
      mode = THD_STORE_MALLOC;
  }
  if (mode == THD_STORE_MMAP && no_mapping) mode = THD_STORE_MALLOC;
  if (datablk->map_off) mode = THD_STORE_MALLOC;

  if (mode != datablk->storage_mode) {
    THD_purge_datablock(datablk, datablk->storage_mode);
    datablk->storage_mode = mode;
  }
}
