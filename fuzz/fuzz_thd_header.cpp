// Fuzz the dataset header reader: any bytes as a single NIfTI file or as a
// header/data pair, opened and (when of a sane size) loaded.  A dataset
// that opens has a sane grid; one that loads has every sub-brick's voxels,
// all readable; nothing may crash or read out of bounds.
//
// Input: byte 0 chooses the form (even: one .nii file; odd: a pair, the
// header file taking 348 + 16 * (byte 1 % 64) bytes and the data file the
// rest); the remaining bytes are the files.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "thd_dataset.h"

namespace {

std::string g_dir;

void put(const std::string &path, const uint8_t *data, size_t size) {
  FILE *fp = fopen(path.c_str(), "wb");
  if (fp == NULL) abort();
  if (size > 0 && fwrite(data, 1, size, fp) != size) abort();
  fclose(fp);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char tmpl[] = "/tmp/fuzz_thd.XXXXXX";
  const char *dir = mkdtemp(tmpl);
  if (dir == NULL) abort();
  g_dir = dir;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const bool pair = data[0] & 1;
  const size_t head = 348 + 16 * static_cast<size_t>(data[1] % 64);
  data += 2;
  size -= 2;
  std::string name;
  const std::string nii = g_dir + "/d.nii", hdr = g_dir + "/d.native.hdr",
                    img = g_dir + "/d.native.img";
  unlink(nii.c_str());
  unlink(hdr.c_str());
  unlink(img.c_str());
  if (pair) {
    const size_t h = size < head ? size : head;
    put(hdr, data, h);
    put(img, data + h, size - h);
    name = hdr;
  } else {
    put(nii, data, size);
    name = nii;
  }
  static FILE *devnull = fopen("/dev/null", "w");
  FILE *saved = stderr;
  stderr = devnull;  // refusals are expected
  THD_dataset *ds = THD_open_dataset(name.c_str());
  if (ds != NULL) {
    if (DSREC_NX(ds) < 1 || DSREC_NY(ds) < 1 || DSREC_NZ(ds) < 1 || DSREC_BRICK_COUNT(ds) < 1)
      __builtin_trap();
    const int64_t bytes = DSREC_NVOX(ds) * DSREC_BRICK_COUNT(ds) * 4;
    if (bytes <= (int64_t(1) << 26) && THD_load_datablock(ds->datablk)) {
      unsigned sum = 0;
      for (int i = 0; i < DSREC_BRICK_COUNT(ds); ++i) {
        const MRI_image *im = DSREC_BRICK(ds, i);
        const unsigned char *v = static_cast<const unsigned char *>(mri_data_pointer(im));
        if (v == NULL) __builtin_trap();
        for (int64_t k = 0; k < int64_t(im->nvox) * im->pixel_size; ++k) sum += v[k];
      }
      if (sum == 0xdeadbeef) fputc(' ', devnull);
    }
    THD_delete_dataset(ds, 0);
  }
  stderr = saved;
  return 0;
}
