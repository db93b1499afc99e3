// pluto_tsfim.cpp -- one value per voxel from each voxel's time series,
// through a plug-in's per-voxel function, into a new dataset.
//
// Voxels are taken in blocks: the block's series are gathered from the
// sub-bricks with sequential reads, then each series is detrended and
// handed to the function.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pluto.h"

namespace {

const int kBlock = 256;  // voxels gathered at a time

void tsfim_error(const THD_dataset *dset, const char *why) {
  std::fprintf(stderr, "** PLUTO_4D_to_typed_fim: dataset '%s': %s\n", PLUTO_dataset_name(dset),
               why);
}

template <typename T>
void gather_kind(const void *brick, int64_t v0, int count, float *dst, int stride) {
  const T *src = static_cast<const T *>(brick) + v0;
  for (int j = 0; j < count; ++j) dst[static_cast<size_t>(j) * stride] = static_cast<float>(src[j]);
}

// Values of voxels v0 .. v0+count-1 of one sub-brick into dst[j*stride].
void gather(const MRI_image *im, int64_t v0, int count, float *dst, int stride) {
  const void *brick = mri_data_pointer(im);
  switch (im->kind) {
    case MRI_KIND_BYTE: gather_kind<uint8_t>(brick, v0, count, dst, stride); break;
    case MRI_KIND_SHORT: gather_kind<int16_t>(brick, v0, count, dst, stride); break;
    case MRI_KIND_INT: gather_kind<int32_t>(brick, v0, count, dst, stride); break;
    default: gather_kind<float>(brick, v0, count, dst, stride); break;
  }
}

// Sum of the squared distances of the point indices 0..n-1 from their
// middle: the same for every voxel.
double index_spread(int n) {
  const double mid = 0.5 * (n - 1);
  double sxx = 0.0;
  for (int i = 0; i < n; ++i) sxx += (i - mid) * (i - mid);
  return sxx;
}

// Remove the mean and the least-squares line (over the point index) from
// x[0..n-1]; the mean and the slope per step come back.  sxx is
// index_spread(n).
void detrend(float *x, int n, double sxx, double *mean, double *slope) {
  const double mid = 0.5 * (n - 1);
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += x[i];
  const double m = sum / n;
  double sxy = 0.0;
  for (int i = 0; i < n; ++i) sxy += (i - mid) * (x[i] - m);
  const double b = sxx > 0.0 ? sxy / sxx : 0.0;
  for (int i = 0; i < n; ++i) x[i] = static_cast<float>(x[i] - m - b * (i - mid));
  *mean = m;
  *slope = b;
}

// The results in the asked-for kind when every one fits it exactly, else
// as they are (floats).  Returns the kind used; *data is replaced.
int fit_results(float **data, int64_t nvox, int datum) {
  double lo = 0, hi = 0;
  switch (datum) {
    case MRI_KIND_BYTE: lo = 0, hi = 255; break;
    case MRI_KIND_SHORT: lo = -32768, hi = 32767; break;
    case MRI_KIND_INT: lo = -2147483648.0, hi = 2147483647.0; break;
    default: return MRI_KIND_FLOAT;
  }
  const float *f = *data;
  for (int64_t i = 0; i < nvox; ++i)
    if (!(f[i] >= lo && f[i] <= hi && f[i] == std::floor(f[i]))) return MRI_KIND_FLOAT;
  void *out = std::malloc(static_cast<size_t>(nvox) * static_cast<size_t>(mri_kind_size(datum)));
  if (out == nullptr) return MRI_KIND_FLOAT;
  for (int64_t i = 0; i < nvox; ++i) {
    if (datum == MRI_KIND_BYTE)
      static_cast<uint8_t *>(out)[i] = static_cast<uint8_t>(f[i]);
    else if (datum == MRI_KIND_SHORT)
      static_cast<int16_t *>(out)[i] = static_cast<int16_t>(f[i]);
    else
      static_cast<int32_t *>(out)[i] = static_cast<int32_t>(f[i]);
  }
  std::free(*data);
  *data = static_cast<float *>(out);
  return datum;
}

}  // namespace

extern "C" THD_dataset *PLUTO_4D_to_typed_fim(THD_dataset *dset, const char *prefix, int datum,
                                              int ignore, int detrend_on, PLUTO_tsfunc func,
                                              void *user) {
  if (!ISVALID_DSET(dset) || !ISVALID_DATABLOCK(dset->datablk) || dset->axes_rec == nullptr) {
    std::fprintf(stderr, "** PLUTO_4D_to_typed_fim: no valid input dataset\n");
    return nullptr;
  }
  if (func == nullptr || prefix == nullptr || *prefix == '\0' || mri_kind_size(datum) == 0) {
    tsfim_error(dset, "bad prefix, voxel kind or function");
    return nullptr;
  }
  const int nvals = dset->datablk->brick_count;
  if (ignore < 0) ignore = 0;
  const int nuse = nvals - ignore;
  if (nuse < 2) {
    char why[128];
    std::snprintf(why, sizeof why, "%d time points; ignoring %d leaves fewer than 2", nvals,
                  ignore);
    tsfim_error(dset, why);
    return nullptr;
  }
  if (!THD_load_datablock(dset->datablk)) {
    tsfim_error(dset, "cannot load its voxels");
    return nullptr;
  }
  const int64_t nvox = DSREC_NVOX(dset);
  auto *result = static_cast<float *>(std::malloc(static_cast<size_t>(nvox) * sizeof(float)));
  THD_dataset *out = EDIT_empty_copy(dset);
  std::vector<float> block;
  bool ok = result != nullptr && out != nullptr;
  if (ok) {
    try {
      block.resize(static_cast<size_t>(kBlock) * static_cast<size_t>(nuse));
    } catch (...) {
      ok = false;
    }
  }
  ok = ok && EDIT_dset_items(out, EDIT_ITEM_NVALS, 1, EDIT_ITEM_DATUM_ALL, MRI_KIND_FLOAT,
                             EDIT_ITEM_PREFIX, prefix, EDIT_ITEM_END) == 0;
  if (!ok) {
    tsfim_error(dset, "out of memory or bad prefix");
    std::free(result);
    THD_delete_dataset(out, 0);
    return nullptr;
  }
  std::memset(&out->idcode, 0, sizeof out->idcode);
  const double dt = 1.0, t0 = ignore * dt;
  func(t0, dt, static_cast<int>(nvox), nullptr, 0.0, 0.0, user, nullptr);
  const double sxx = index_spread(nuse);
  for (int64_t v0 = 0; v0 < nvox; v0 += kBlock) {
    const int count = static_cast<int>(nvox - v0 < kBlock ? nvox - v0 : kBlock);
    for (int t = 0; t < nuse; ++t)
      gather(DSREC_BRICK(dset, ignore + t), v0, count, block.data() + t, nuse);
    for (int j = 0; j < count; ++j) {
      float *x = block.data() + static_cast<size_t>(j) * nuse;
      double mean = 0.0, slope = 0.0;
      if (detrend_on) detrend(x, nuse, sxx, &mean, &slope);
      float value = 0.0f;
      func(t0, dt, nuse, x, mean, slope, user, &value);
      result[v0 + j] = value;
    }
  }
  func(t0, dt, 0, nullptr, 0.0, 0.0, user, nullptr);
  const int kind = fit_results(&result, nvox, datum);
  if (EDIT_substitute_brick(out, 0, kind, result) != 0) {
    tsfim_error(dset, "out of memory");
    std::free(result);
    THD_delete_dataset(out, 0);
    return nullptr;
  }
  return out;
}
