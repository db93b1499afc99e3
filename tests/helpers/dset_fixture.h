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
  THD_datablock dblk{};
  THD_diskloc disk{};
  THD_axes axes{};

  // nvals sub-bricks of nx*ny*nz floats; loaded says which hold voxels.
  explicit TestDataset(int nvals = 0, int nvox = 8, bool loaded = true) {
    ds.type = HEAD_ANAT_TYPE;
    ds.view_type = 0;
    ds.dblk = &dblk;
    ds.daxes = &axes;
    dblk.type = DATABLOCK_TYPE;
    dblk.nvals = nvals;
    dblk.brick = mri_imarr_new();
    dblk.malloc_type = DATABLOCK_MEM_MALLOC;
    dblk.diskptr = &disk;
    for (int i = 0; i < nvals; ++i)
      mri_imarr_add(dblk.brick, loaded ? mri_new_vol(nvox, 1, 1, MRI_float)
                                       : mri_new_vol_empty(nvox, 1, 1, MRI_float));
    dblk.total_bytes = 4LL * nvox * nvals;
    axes.nxx = nvox;
    axes.nyy = axes.nzz = 1;
  }
  ~TestDataset() { FREE_IMARR(dblk.brick); }
  TestDataset(const TestDataset &) = delete;
  TestDataset &operator=(const TestDataset &) = delete;

  MRI_image *brick(int i) { return IMARR_SUBIM(dblk.brick, i); }
  void unload(int i) { mri_fix_data_pointer(nullptr, brick(i)); }
  void set_ondisk(int i, const char *fname) {
    brick(i)->fname = strdup(fname);
    brick(i)->fondisk = MRI_ONDISK_FILE;
  }
  void set_prefix(const std::string &prefix) {
    std::snprintf(disk.prefix, sizeof disk.prefix, "%s", prefix.c_str());
  }
  std::string code() const { return std::string(ds.idcode.str, MCW_IDSIZE); }
};

}  // namespace helpers_test

#endif
