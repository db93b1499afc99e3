// thd_edit.cpp -- making, editing and releasing dataset records.
#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "thd_private.h"

namespace {

bool valid_kind(int kind) { return mri_kind_size(kind) > 0; }

// Replace sub-brick image i by an empty image of the given shape and kind.
bool reset_brick(THD_datablock *dblk, int i, int nx, int ny, int nz, int kind) {
  MRI_image *fresh = mri_new_vol_empty(nx, ny, nz, kind);
  if (fresh == nullptr) return false;
  mri_free(IMARR_SUBIM(dblk->brick, i));
  IMARR_SUBIM(dblk->brick, i) = fresh;
  return true;
}

void drop_statistics(THD_datablock *dblk) {
  std::free(dblk->stat_min);
  std::free(dblk->stat_max);
  dblk->stat_min = dblk->stat_max = nullptr;
}

// Direction (+1 / -1) of an orientation code along the right-anterior-
// superior axes, and which of those axes it lies on.
int ras_sign(int code) {
  static const int sign[6] = {-1, +1, +1, -1, +1, -1};
  return (code >= 0 && code < 6) ? sign[code] : 1;
}
int body_axis(int code) { return (code >= 0 && code < 6) ? code / 2 : 0; }

bool set_nvals(THD_dataset *ds, int nvals) {
  THD_datablock *dblk = ds->dblk;
  if (nvals < 1) return false;
  int kind = dblk->nvals > 0 ? IMARR_SUBIM(dblk->brick, 0)->kind : MRI_float;
  while (dblk->nvals > nvals) {
    mri_free(IMARR_SUBIM(dblk->brick, dblk->nvals - 1));
    dblk->brick->num = --dblk->nvals;
  }
  while (dblk->nvals < nvals) {
    MRI_image *im = mri_new_vol_empty(DSET_NX(ds), DSET_NY(ds), DSET_NZ(ds), kind);
    if (im == nullptr || ADDTO_IMARR(dblk->brick, im) != 0) {
      mri_free(im);
      return false;
    }
    ++dblk->nvals;
  }
  drop_statistics(dblk);
  return true;
}

bool set_grid(THD_dataset *ds, const THD_ivec3 &n) {
  if (n.ijk[0] < 1 || n.ijk[1] < 1 || n.ijk[2] < 1) return false;
  if ((int64_t)n.ijk[0] * n.ijk[1] * n.ijk[2] > 2147483647) return false;
  THD_datablock *dblk = ds->dblk;
  for (int i = 0; i < dblk->nvals; ++i)
    if (!reset_brick(dblk, i, n.ijk[0], n.ijk[1], n.ijk[2], IMARR_SUBIM(dblk->brick, i)->kind))
      return false;
  ds->daxes->nxx = n.ijk[0];
  ds->daxes->nyy = n.ijk[1];
  ds->daxes->nzz = n.ijk[2];
  ds->daxes->xyz_code = 0;  // the file's mapping no longer applies
  drop_statistics(dblk);
  return true;
}

bool set_steps(THD_dataset *ds, const THD_fvec3 &d) {
  for (float v : d.xyz)
    if (!std::isfinite(v) || v == 0.0f) return false;
  ds->daxes->xxdel = d.xyz[0];
  ds->daxes->yydel = d.xyz[1];
  ds->daxes->zzdel = d.xyz[2];
  ds->daxes->xyz_code = 0;
  return true;
}

bool set_kind_all(THD_dataset *ds, int kind) {
  if (!valid_kind(kind)) return false;
  THD_datablock *dblk = ds->dblk;
  for (int i = 0; i < dblk->nvals; ++i)
    if (IMARR_SUBIM(dblk->brick, i)->kind != kind &&
        !reset_brick(dblk, i, DSET_NX(ds), DSET_NY(ds), DSET_NZ(ds), kind))
      return false;
  drop_statistics(dblk);
  return true;
}

}  // namespace

namespace thd {

int64_t brick_bytes(const THD_datablock *dblk) {
  int64_t total = 0;
  for (int i = 0; i < dblk->nvals; ++i) {
    const MRI_image *im = IMARR_SUBIM(dblk->brick, i);
    total += (int64_t)im->nvox * im->pixel_size;
  }
  return total;
}

THD_dataset *new_dataset_record(int nx, int ny, int nz, int nvals, int kind) {
  if (nvals < 1 || !valid_kind(kind)) return nullptr;
  if (nx < 1 || ny < 1 || nz < 1 || (int64_t)nx * ny * nz > 2147483647) return nullptr;
  auto *ds = static_cast<THD_dataset *>(std::calloc(1, sizeof(THD_dataset)));
  auto *ax = static_cast<THD_axes *>(std::calloc(1, sizeof(THD_axes)));
  auto *dblk = static_cast<THD_datablock *>(std::calloc(1, sizeof(THD_datablock)));
  auto *dk = static_cast<THD_diskloc *>(std::calloc(1, sizeof(THD_diskloc)));
  MRI_imarr *arr = mri_imarr_new();
  if (ds == nullptr || ax == nullptr || dblk == nullptr || dk == nullptr || arr == nullptr) {
    std::free(ds);
    std::free(ax);
    std::free(dblk);
    std::free(dk);
    mri_imarr_free(arr, 1);
    return nullptr;
  }
  ds->type = HEAD_ANAT_TYPE;
  ds->view_type = 0;
  ds->daxes = ax;
  ds->dblk = dblk;
  ax->nxx = nx;
  ax->nyy = ny;
  ax->nzz = nz;
  ax->xxdel = ax->yydel = ax->zzdel = 1.0f;
  ax->xxorient = ORI_R2L_TYPE;
  ax->yyorient = ORI_A2P_TYPE;
  ax->zzorient = ORI_I2S_TYPE;
  dblk->type = DATABLOCK_TYPE;
  dblk->brick = arr;
  dblk->malloc_type = DATABLOCK_MEM_MALLOC;
  dblk->diskptr = dk;
  dk->byte_order = 1;
  dk->storage_form = THD_STORAGE_PAIR;
  dk->file_kind = kind;
  std::strcpy(dk->directory_name, "./");
  for (int i = 0; i < nvals; ++i) {
    MRI_image *im = mri_new_vol_empty(nx, ny, nz, kind);
    if (im == nullptr || ADDTO_IMARR(arr, im) != 0) {
      mri_free(im);
      THD_delete_3dim_dataset(ds, 0);
      return nullptr;
    }
    dblk->nvals = i + 1;
  }
  dblk->total_bytes = brick_bytes(dblk);
  return ds;
}

void affine_from_axes(const THD_axes *ax, float m[3][4]) {
  const int codes[3] = {ax->xxorient, ax->yyorient, ax->zzorient};
  const float steps[3] = {ax->xxdel, ax->yydel, ax->zzdel};
  const float orgs[3] = {ax->xxorg, ax->yyorg, ax->zzorg};
  std::memset(m, 0, sizeof(float) * 12);
  for (int i = 0; i < 3; ++i) {
    int b = body_axis(codes[i]);
    m[b][i] = ras_sign(codes[i]) * std::fabs(steps[i]);
    // Origins are kept in right-to-left, anterior-to-posterior,
    // inferior-to-superior terms.
    m[b][3] = (b < 2 ? -1.0f : 1.0f) * orgs[i];
  }
}

}  // namespace thd

extern "C" THD_dataset *THD_new_dataset(THD_ivec3 nxyz, const THD_fvec3 *steps, int nvals,
                                        int kind) {
  THD_dataset *ds = thd::new_dataset_record(nxyz.ijk[0], nxyz.ijk[1], nxyz.ijk[2], nvals, kind);
  if (ds != nullptr && steps != nullptr && !set_steps(ds, *steps)) {
    THD_delete_3dim_dataset(ds, 0);
    return nullptr;
  }
  return ds;
}

extern "C" THD_dataset *EDIT_empty_copy(const THD_dataset *src) {
  if (!ISVALID_DSET(src) || src->daxes == nullptr || !ISVALID_DATABLOCK(src->dblk) ||
      src->dblk->nvals < 1)
    return nullptr;
  const THD_datablock *sb = src->dblk;
  THD_dataset *ds = thd::new_dataset_record(DSET_NX(src), DSET_NY(src), DSET_NZ(src), sb->nvals,
                                            IMARR_SUBIM(sb->brick, 0)->kind);
  if (ds == nullptr) return nullptr;
  ds->type = src->type;
  ds->view_type = src->view_type;
  ds->idcode = src->idcode;
  *ds->daxes = *src->daxes;
  if (sb->diskptr != nullptr) *ds->dblk->diskptr = *sb->diskptr;
  ds->dblk->nommap = sb->nommap;
  for (int i = 1; i < sb->nvals; ++i) {
    const MRI_image *im = IMARR_SUBIM(sb->brick, i);
    if (im->kind != IMARR_SUBIM(ds->dblk->brick, i)->kind &&
        !reset_brick(ds->dblk, i, DSET_NX(ds), DSET_NY(ds), DSET_NZ(ds), im->kind)) {
      THD_delete_3dim_dataset(ds, 0);
      return nullptr;
    }
  }
  ds->dblk->total_bytes = thd::brick_bytes(ds->dblk);
  return ds;
}

extern "C" int EDIT_dset_items(THD_dataset *dset, ...) {
  va_list ap;
  va_start(ap, dset);
  int refused = 0;
  const bool ok = ISVALID_DSET(dset) && dset->daxes != nullptr && ISVALID_DATABLOCK(dset->dblk);
  for (;;) {
    int code = va_arg(ap, int);
    if (code == EDIT_ITEM_END) break;
    bool done = false;
    switch (code) {
      case EDIT_ITEM_PREFIX: {
        const char *p = va_arg(ap, const char *);
        done = ok && thd::apply_prefix(dset->dblk->diskptr, p) &&
               thd::update_file_names(dset->dblk->diskptr, dset->view_type);
        break;
      }
      case EDIT_ITEM_NVALS: {
        int n = va_arg(ap, int);
        done = ok && set_nvals(dset, n);
        break;
      }
      case EDIT_ITEM_NXYZ: {
        THD_ivec3 n = va_arg(ap, THD_ivec3);
        done = ok && set_grid(dset, n);
        break;
      }
      case EDIT_ITEM_XYZDEL: {
        THD_fvec3 d = va_arg(ap, THD_fvec3);
        done = ok && set_steps(dset, d);
        break;
      }
      case EDIT_ITEM_DATUM_ALL: {
        int kind = va_arg(ap, int);
        done = ok && set_kind_all(dset, kind);
        break;
      }
      default:
        std::fprintf(stderr, "** EDIT_dset_items: unknown item code %d\n", code);
        va_end(ap);
        return refused + 1;
    }
    if (!done) {
      std::fprintf(stderr, "** EDIT_dset_items: item %d refused\n", code);
      ++refused;
    }
  }
  va_end(ap);
  if (ok) dset->dblk->total_bytes = thd::brick_bytes(dset->dblk);
  return refused;
}

extern "C" int EDIT_substitute_brick(THD_dataset *dset, int ival, int kind, void *data) {
  if (!ISVALID_DSET(dset) || !ISVALID_DATABLOCK(dset->dblk) || ival < 0 ||
      ival >= dset->dblk->nvals || !valid_kind(kind))
    return -1;
  THD_datablock *dblk = dset->dblk;
  MRI_image *im = IMARR_SUBIM(dblk->brick, ival);
  if (im->kind != kind && !reset_brick(dblk, ival, im->nx, im->ny, im->nz, kind)) return -1;
  im = IMARR_SUBIM(dblk->brick, ival);
  if (data == nullptr) {
    data = std::calloc(static_cast<size_t>(im->nvox), static_cast<size_t>(im->pixel_size));
    if (data == nullptr) return -1;
  }
  mri_fix_data_pointer(data, im);
  std::free(im->fname);
  im->fname = nullptr;
  im->fondisk = MRI_ONDISK_NONE;
  dblk->total_bytes = thd::brick_bytes(dblk);
  drop_statistics(dblk);
  return 0;
}

namespace {
template <typename T>
void min_max(const T *v, int n, float *lo, float *hi) {
  T a = v[0], b = v[0];
  for (int i = 1; i < n; ++i) {
    if (v[i] < a) a = v[i];
    if (v[i] > b) b = v[i];
  }
  *lo = static_cast<float>(a);
  *hi = static_cast<float>(b);
}
}  // namespace

extern "C" void THD_load_statistics(THD_dataset *dset) {
  if (!ISVALID_DSET(dset) || !ISVALID_DATABLOCK(dset->dblk) || dset->dblk->nvals < 1) return;
  THD_datablock *dblk = dset->dblk;
  drop_statistics(dblk);
  size_t n = static_cast<size_t>(dblk->nvals);
  dblk->stat_min = static_cast<float *>(std::calloc(n, sizeof(float)));
  dblk->stat_max = static_cast<float *>(std::calloc(n, sizeof(float)));
  if (dblk->stat_min == nullptr || dblk->stat_max == nullptr) {
    drop_statistics(dblk);
    return;
  }
  for (int i = 0; i < dblk->nvals; ++i) {
    const MRI_image *im = IMARR_SUBIM(dblk->brick, i);
    const void *v = mri_data_pointer(im);
    float *lo = dblk->stat_min + i, *hi = dblk->stat_max + i;
    if (v == nullptr || im->nvox < 1) continue;
    switch (im->kind) {
      case MRI_byte: min_max(static_cast<const uint8_t *>(v), im->nvox, lo, hi); break;
      case MRI_short: min_max(static_cast<const int16_t *>(v), im->nvox, lo, hi); break;
      case MRI_int: min_max(static_cast<const int32_t *>(v), im->nvox, lo, hi); break;
      case MRI_float: min_max(static_cast<const float *>(v), im->nvox, lo, hi); break;
      default: break;
    }
  }
}

extern "C" void THD_delete_3dim_dataset(THD_dataset *dset, int kill_files) {
  if (dset == nullptr) return;
  THD_datablock *dblk = dset->dblk;
  if (dblk != nullptr) {
    if (kill_files && dblk->diskptr != nullptr) {
      if (dblk->diskptr->header_name[0]) unlink(dblk->diskptr->header_name);
      if (dblk->diskptr->brick_name[0]) unlink(dblk->diskptr->brick_name);
    }
    if (dblk->brick != nullptr) FREE_IMARR(dblk->brick);
    drop_statistics(dblk);
    std::free(dblk->diskptr);
    std::free(dblk);
  }
  std::free(dset->daxes);
  std::free(dset);
}
