// Which sub-bricks of a datablock are loaded, or could be loaded.
#include "libvolcore.h"

namespace {

bool valid_datablock(const THD_datablock *datablk) {
  return datablk != nullptr && datablk->type == THD_DATABLOCK_CODE && datablk->brick != nullptr;
}

// Image of sub-brick i; NULL past the array's images in use.
const MRI_image *brick_image(const THD_datablock *datablk, int i) {
  return i < datablk->brick->num ? datablk->brick->imarr[i] : nullptr;
}

bool loaded(const MRI_image *im) { return im != nullptr && mri_data_pointer(im) != nullptr; }

bool loadable(const MRI_image *im) {
  return im != nullptr && (mri_data_pointer(im) != nullptr ||
                           (im->ondisk_code == MRI_ONDISK_FILE && im->fname != nullptr));
}

}  // namespace

/* THD_count_databricks: sub-bricks with an image holding voxels; -1 for
 * an invalid datablock. */
extern "C" int THD_count_databricks(const THD_datablock *datablk) {
  if (!valid_datablock(datablk)) return -1;
  int count = 0;
  for (int i = 0; i < datablk->brick_count; ++i)
    if (loaded(brick_image(datablk, i))) ++count;
  return count;
}

/* THD_count_potential_databricks: sub-bricks loaded or readable on demand
 * from their on-disk file; -1 for an invalid datablock. */
extern "C" int THD_count_potential_databricks(const THD_datablock *datablk) {
  if (!valid_datablock(datablk)) return -1;
  int count = 0;
  for (int i = 0; i < datablk->brick_count; ++i)
    if (loadable(brick_image(datablk, i))) ++count;
  return count;
}

/* THD_subset_loaded: 1 when every listed sub-brick is loaded; 0 for an
 * invalid dataset, an empty list, or any entry out of range or unloaded. */
extern "C" int THD_subset_loaded(const THD_dataset *dset, int nlist, const int *list) {
  if (dset == nullptr || dset->type < 0 || dset->type > 3 || dset->view_idx < 0 ||
      dset->view_idx >= get_nspaces())
    return 0;
  const THD_datablock *datablk = dset->datablk;
  if (datablk == nullptr || datablk->type != THD_DATABLOCK_CODE || list == nullptr || nlist <= 0)
    return 0;
  for (int k = 0; k < nlist; ++k) {
    int i = list[k];
    if (i < 0 || i >= datablk->brick_count || datablk->brick == nullptr) return 0;
    if (!loaded(brick_image(datablk, i))) return 0;
  }
  return 1;
}
