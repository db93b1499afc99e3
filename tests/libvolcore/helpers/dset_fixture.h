// A small in-memory dataset for the helper tests: records made by hand the
// way the dataset library lays them out, released on destruction.
#ifndef KOVA_TEST_DSET_FIXTURE_H
#define KOVA_TEST_DSET_FIXTURE_H

#include <cstdio>
#include <cstring>
#include <string>

#include "libvolcore.h"

namespace helpers_test {

struct TestDataset {
  THD_dataset ds{};
  THD_datablock datablk{};
  THD_diskloc disk{};
  THD_axes axes{};

  // brick_count sub-bricks of nx*ny*nz floats; loaded says which hold voxels.
  explicit TestDataset(int brick_count = 0, int nvox = 8, bool loaded = true) {
    ds.type = THD_TYPE_ANAT;
    ds.view_idx = 0;
    ds.datablk = &datablk;
    ds.axes_rec = &axes;
    datablk.type = THD_DATABLOCK_CODE;
    datablk.brick_count = brick_count;
    datablk.brick = mri_imarr_new();
    datablk.storage_mode = THD_STORE_MALLOC;
    datablk.diskloc_rec = &disk;
    for (int i = 0; i < brick_count; ++i)
      mri_imarr_add(datablk.brick, loaded ? mri_new_volume(nvox, 1, 1, MRI_KIND_FLOAT)
                                          : mri_new_volume_empty(nvox, 1, 1, MRI_KIND_FLOAT));
    datablk.total_bytes = 4LL * nvox * brick_count;
    axes.grid_nx = nvox;
    axes.grid_ny = axes.grid_nz = 1;
  }
  ~TestDataset() { IMA_FREE(datablk.brick); }
  TestDataset(const TestDataset &) = delete;
  TestDataset &operator=(const TestDataset &) = delete;

  MRI_image *brick(int i) { return IMA_IMAGE(datablk.brick, i); }
  void unload(int i) { mri_set_data(nullptr, brick(i)); }
  void set_ondisk(int i, const char *fname) {
    brick(i)->fname = strdup(fname);
    brick(i)->ondisk_code = MRI_ONDISK_FILE;
  }
  void set_prefix(const std::string &prefix) {
    std::snprintf(disk.prefix, sizeof disk.prefix, "%s", prefix.c_str());
  }
  std::string code() const { return std::string(ds.idcode.str, BPT_IDSIZE); }
};

}  // namespace helpers_test

#endif
