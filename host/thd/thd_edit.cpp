// thd_edit.cpp -- making, editing and releasing dataset records.
#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "thd_private.h"

namespace {

// A kind is accepted only when mri_kind_size gives it a positive byte size; the constructor, the
// kind setters and brick substitution all use this one test.
bool valid_kind(int kind) { return mri_kind_size(kind) > 0; }

// Replace sub-brick image i by an empty image of the given shape and kind.
bool reset_brick(THD_datablock *datablk, int i, int nx, int ny, int nz, int kind) {
  // The new image is made before the old one is touched, so a failed allocation returns false and
  // leaves the sub-brick exactly as it was.
  MRI_image *fresh = mri_new_volume_empty(nx, ny, nz, kind);
  if (fresh == nullptr) return false;
  // If the old voxels lie inside the file mapping, detach_mapped clears the image's pointer so
  // those mapped pages are not handed to mri_free.
  thd::detach_mapped(datablk, IMA_IMAGE(datablk->brick, i));
  mri_free(IMA_IMAGE(datablk->brick, i));
  IMA_IMAGE(datablk->brick, i) = fresh;
  return true;
}

// The per-sub-brick range arrays are dropped after every change to shape, count, kind or voxels,
// so a stale range is never read; THD_load_statistics rebuilds them.
void drop_statistics(THD_datablock *datablk) {
  std::free(datablk->stat_min);
  std::free(datablk->stat_max);
  datablk->stat_min = datablk->stat_max = nullptr;
}

// Direction (+1 / -1) of an orientation code along the right-anterior-
// superior axes, and which of those axes it lies on.
int ras_sign(int code) {
  // Codes come in pairs per body axis, so code / 2 picks the axis and the table picks the sign;
  // for example, code 3 gives axis 1 and sign -1, and a code outside 0..5 falls back to sign +1 on
  // axis 0.
  static const int sign[6] = {-1, +1, +1, -1, +1, -1};
  return (code >= 0 && code < 6) ? sign[code] : 1;
}
int body_axis(int code) { return (code >= 0 && code < 6) ? code / 2 : 0; }

// Labels are resized before any brick changes, so a failure there leaves the dataset untouched;
// new sub-bricks take brick 0's kind, or float when there are none.
bool set_nvals(THD_dataset *ds, int brick_count) {
  THD_datablock *datablk = ds->datablk;
  if (brick_count < 1) return false;
  int kind = datablk->brick_count > 0 ? IMA_IMAGE(datablk->brick, 0)->kind : MRI_KIND_FLOAT;
  if (!thd::resize_labels(datablk, datablk->brick_count, brick_count)) return false;
  while (datablk->brick_count > brick_count) {
    thd::detach_mapped(datablk, IMA_IMAGE(datablk->brick, datablk->brick_count - 1));
    mri_free(IMA_IMAGE(datablk->brick, datablk->brick_count - 1));
    // The array's own count is kept equal to brick_count after each removal.
    datablk->brick->num = --datablk->brick_count;
  }
  while (datablk->brick_count < brick_count) {
    MRI_image *im = mri_new_volume_empty(DSREC_NX(ds), DSREC_NY(ds), DSREC_NZ(ds), kind);
    if (im == nullptr || IMA_ADD(datablk->brick, im) != 0) {
      mri_free(im);
      // If growth fails partway, the labels are cut back to the bricks that exist; for example,
      // growing from 2 to 5 and failing on the fourth leaves 3 bricks and 3 label slots.
      thd::resize_labels(datablk, brick_count, datablk->brick_count);  // shrinking cannot fail
      return false;
    }
    ++datablk->brick_count;
  }
  drop_statistics(datablk);
  return true;
}

// Each size must be at least 1 and the voxel count must fit in 32 bits; 2048 x 2048 x 2048 is 2^33
// and is refused. Every brick is replaced by an empty image of its own kind, so all voxel values
// are lost.
bool set_grid(THD_dataset *ds, const THD_int3 &n) {
  if (n.ijk[0] < 1 || n.ijk[1] < 1 || n.ijk[2] < 1) return false;
  if ((int64_t)n.ijk[0] * n.ijk[1] * n.ijk[2] > 2147483647) return false;
  THD_datablock *datablk = ds->datablk;
  for (int i = 0; i < datablk->brick_count; ++i)
    if (!reset_brick(datablk, i, n.ijk[0], n.ijk[1], n.ijk[2], IMA_IMAGE(datablk->brick, i)->kind))
      return false;
  ds->axes_rec->grid_nx = n.ijk[0];
  ds->axes_rec->grid_ny = n.ijk[1];
  ds->axes_rec->grid_nz = n.ijk[2];
  ds->axes_rec->xyz_code = 0;  // the file's mapping no longer applies
  drop_statistics(datablk);
  return true;
}

// A step must be finite and nonzero; a negative step is accepted.
bool set_steps(THD_dataset *ds, const THD_float3 &d) {
  for (float v : d.xyz)
    if (!std::isfinite(v) || v == 0.0f) return false;
  ds->axes_rec->step_x = d.xyz[0];
  ds->axes_rec->step_y = d.xyz[1];
  ds->axes_rec->step_z = d.xyz[2];
  ds->axes_rec->xyz_code = 0;
  return true;
}

// Only bricks whose kind differs are replaced, so bricks already of that kind keep their voxels.
bool set_kind_all(THD_dataset *ds, int kind) {
  if (!valid_kind(kind)) return false;
  THD_datablock *datablk = ds->datablk;
  for (int i = 0; i < datablk->brick_count; ++i)
    if (IMA_IMAGE(datablk->brick, i)->kind != kind &&
        !reset_brick(datablk, i, DSREC_NX(ds), DSREC_NY(ds), DSREC_NZ(ds), kind))
      return false;
  drop_statistics(datablk);
  return true;
}

// What the values are: a NIfTI intent code (0..32767) and a name that
// fits the header's 16-byte field.
bool set_intent(THD_datablock *datablk, int code, const char *name, std::string &why) {
  // A null name counts as empty and clears the stored name.
  if (code < 0 || code > 32767) {
    why = "intent code " + std::to_string(code) + " is not 0 to 32767";
    return false;
  }
  const size_t n = name != nullptr ? std::strlen(name) : 0;
  // The name must leave room for a terminating zero, so a 16-byte field holds at most 15
  // characters.
  if (n >= sizeof datablk->intent_name) {
    why = "intent name '" + std::string(name) + "' is longer than 15 characters";
    return false;
  }
  datablk->intent_code = code;
  // The whole field is zeroed first, so no bytes of a longer old name are left after the new
  // terminator.
  std::memset(datablk->intent_name, 0, sizeof datablk->intent_name);
  if (n > 0) std::memcpy(datablk->intent_name, name, n);
  return true;
}

}  // namespace

namespace thd {

bool set_prefix(THD_dataset *ds, const char *pname, std::string &why) {
  // The work is done on a copy of the disk location, so a refused name or a path that would be too
  // long leaves the dataset unchanged.
  THD_diskloc named = *ds->datablk->diskloc_rec;
  int view = -1;
  if (!thd::apply_prefix(&named, pname, &view, why)) return false;
  // A view named in the file name, as in "x.aligned.hdr", wins; otherwise the dataset keeps its
  // current view.
  if (view < 0) view = ds->view_idx;
  if (!thd::update_file_names(&named, view)) {
    why = "the file names would be too long";
    return false;
  }
  *ds->datablk->diskloc_rec = named;
  ds->view_idx = view;
  return true;
}

// Each brick adds nvox times pixel_size in 64-bit arithmetic; for example, 3 float bricks of 64 x
// 64 x 30 give 3 x 122880 x 4 = 1474560 bytes.
int64_t brick_bytes(const THD_datablock *datablk) {
  int64_t total = 0;
  for (int i = 0; i < datablk->brick_count; ++i) {
    const MRI_image *im = IMA_IMAGE(datablk->brick, i);
    total += (int64_t)im->nvox * im->pixel_size;
  }
  return total;
}

THD_dataset *new_dataset_record(int nx, int ny, int nz, int brick_count, int kind) {
  if (brick_count < 1 || !valid_kind(kind)) return nullptr;
  if (nx < 1 || ny < 1 || nz < 1 || (int64_t)nx * ny * nz > 2147483647) return nullptr;
  auto *ds = static_cast<THD_dataset *>(std::calloc(1, sizeof(THD_dataset)));
  auto *ax = static_cast<THD_axes *>(std::calloc(1, sizeof(THD_axes)));
  auto *datablk = static_cast<THD_datablock *>(std::calloc(1, sizeof(THD_datablock)));
  auto *dk = static_cast<THD_diskloc *>(std::calloc(1, sizeof(THD_diskloc)));
  MRI_imarr *arr = mri_imarr_new();
  // If any of the five allocations fails, all of them are released; free of a null pointer does
  // nothing.
  if (ds == nullptr || ax == nullptr || datablk == nullptr || dk == nullptr || arr == nullptr) {
    std::free(ds);
    std::free(ax);
    std::free(datablk);
    std::free(dk);
    mri_imarr_free(arr, 1);
    return nullptr;
  }
  ds->type = THD_TYPE_ANAT;
  ds->view_idx = 0;
  ds->axes_rec = ax;
  ds->datablk = datablk;
  ax->grid_nx = nx;
  ax->grid_ny = ny;
  ax->grid_nz = nz;
  // The defaults are unit steps, a fixed orientation, an in-memory store, a header/data pair and
  // the current folder.
  ax->step_x = ax->step_y = ax->step_z = 1.0f;
  ax->orient_x = THD_AXIS_RL;
  ax->orient_y = THD_AXIS_AP;
  ax->orient_z = THD_AXIS_IS;
  datablk->type = THD_DATABLOCK_CODE;
  datablk->brick = arr;
  datablk->storage_mode = THD_STORE_MALLOC;
  datablk->diskloc_rec = dk;
  dk->byte_order = 1;
  dk->storage_form = THD_STORAGE_PAIR;
  dk->file_kind = kind;
  dk->file_datatype = thd::datatype_of_kind(kind);
  std::strcpy(dk->directory_name, "./");
  for (int i = 0; i < brick_count; ++i) {
    MRI_image *im = mri_new_volume_empty(nx, ny, nz, kind);
    if (im == nullptr || IMA_ADD(arr, im) != 0) {
      mri_free(im);
      // Once the records are linked, cleanup goes through THD_delete_dataset, which frees only the
      // bricks counted so far.
      THD_delete_dataset(ds, 0);
      return nullptr;
    }
    // brick_count is raised only after the image is in the array, so cleanup never touches an
    // image that was not added.
    datablk->brick_count = i + 1;
  }
  datablk->total_bytes = brick_bytes(datablk);
  return ds;
}

// Grid axis i fills column i in the row of its body axis b, and row b's translation holds that
// axis's origin, negated for the first two body axes; for example, code 3 with step 2.5 and origin
// 10 gives m[1][0] = -2.5 and m[1][3] = -10.
void affine_from_axes(const THD_axes *ax, float m[3][4]) {
  const int codes[3] = {ax->orient_x, ax->orient_y, ax->orient_z};
  const float steps[3] = {ax->step_x, ax->step_y, ax->step_z};
  const float orgs[3] = {ax->origin_x, ax->origin_y, ax->origin_z};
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

extern "C" THD_dataset *THD_new_dataset(THD_int3 nxyz, const THD_float3 *steps, int brick_count,
                                        int kind) {
  THD_dataset *ds =
      thd::new_dataset_record(nxyz.ijk[0], nxyz.ijk[1], nxyz.ijk[2], brick_count, kind);
  // Steps are optional; if they are given and refused, the new record is deleted and null is
  // returned.
  if (ds != nullptr && steps != nullptr && !set_steps(ds, *steps)) {
    THD_delete_dataset(ds, 0);
    return nullptr;
  }
  return ds;
}

extern "C" THD_dataset *EDIT_empty_copy(const THD_dataset *src) {
  if (!ISVALID_DSET(src) || src->axes_rec == nullptr || !ISVALID_DATABLOCK(src->datablk) ||
      src->datablk->brick_count < 1)
    return nullptr;
  const THD_datablock *sb = src->datablk;
  // Every brick starts with brick 0's kind; geometry, disk location, timing, intent and labels are
  // copied after that, but no voxels are copied.
  THD_dataset *ds = thd::new_dataset_record(DSREC_NX(src), DSREC_NY(src), DSREC_NZ(src),
                                            sb->brick_count, IMA_IMAGE(sb->brick, 0)->kind);
  if (ds == nullptr) return nullptr;
  ds->type = src->type;
  ds->view_idx = src->view_idx;
  ds->idcode = src->idcode;
  *ds->axes_rec = *src->axes_rec;
  // The disk location is copied whole, so until a new prefix is set the copy carries the source's
  // header and data paths.
  if (sb->diskloc_rec != nullptr) *ds->datablk->diskloc_rec = *sb->diskloc_rec;
  ds->datablk->map_off = sb->map_off;
  ds->datablk->time_step = sb->time_step;
  ds->datablk->time_units = sb->time_units;
  ds->datablk->intent_code = sb->intent_code;
  std::memcpy(ds->datablk->intent_name, sb->intent_name, sizeof ds->datablk->intent_name);
  for (int i = 0; i < sb->brick_count; ++i) {
    const char *label = THD_brick_label(src, i);
    if (label != nullptr && EDIT_brick_label(ds, i, label) != 0) {
      THD_delete_dataset(ds, 0);
      return nullptr;
    }
  }
  // The loop starts at 1 because brick 0 already has the right kind; any other brick whose kind
  // differs is replaced.
  for (int i = 1; i < sb->brick_count; ++i) {
    const MRI_image *im = IMA_IMAGE(sb->brick, i);
    if (im->kind != IMA_IMAGE(ds->datablk->brick, i)->kind &&
        !reset_brick(ds->datablk, i, DSREC_NX(ds), DSREC_NY(ds), DSREC_NZ(ds), im->kind)) {
      THD_delete_dataset(ds, 0);
      return nullptr;
    }
  }
  ds->datablk->total_bytes = thd::brick_bytes(ds->datablk);
  return ds;
}

// The arguments are a list of item codes, each followed by its own arguments, ending with
// EDIT_ITEM_END. Items are applied in order, and a refused item is reported and counted while the
// rest still run.
extern "C" int EDIT_dset_items(THD_dataset *dset, ...) {
  va_list ap;
  va_start(ap, dset);
  int refused = 0;
  std::string why;
  // Validity is checked once; for an invalid dataset every item still reads its arguments, so the
  // list stays in step, and every item is refused.
  const bool ok =
      ISVALID_DSET(dset) && dset->axes_rec != nullptr && ISVALID_DATABLOCK(dset->datablk);
  for (;;) {
    int code = va_arg(ap, int);
    if (code == EDIT_ITEM_END) break;
    bool done = false;
    switch (code) {
      case EDIT_ITEM_PREFIX: {
        const char *p = va_arg(ap, const char *);
        done = ok && thd::set_prefix(dset, p, why);
        break;
      }
      case EDIT_ITEM_NVALS: {
        int n = va_arg(ap, int);
        done = ok && set_nvals(dset, n);
        break;
      }
      case EDIT_ITEM_NXYZ: {
        // Grid sizes and steps are passed by value as whole structures, not as pointers.
        THD_int3 n = va_arg(ap, THD_int3);
        done = ok && set_grid(dset, n);
        break;
      }
      case EDIT_ITEM_XYZDEL: {
        THD_float3 d = va_arg(ap, THD_float3);
        done = ok && set_steps(dset, d);
        break;
      }
      case EDIT_ITEM_TIME_STEP: {
        // A float passed through the list is promoted to double; the range check keeps the
        // narrowing to float finite.
        double step = va_arg(ap, double);
        done = ok && std::isfinite(step) && step >= 0.0 && step <= 3.4e38;
        if (done) dset->datablk->time_step = static_cast<float>(step);
        break;
      }
      case EDIT_ITEM_INTENT: {
        const int intent = va_arg(ap, int);
        const char *name = va_arg(ap, const char *);
        done = ok && set_intent(dset->datablk, intent, name, why);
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
        // An unknown code stops the scan, because the types of the arguments after it cannot be
        // known; it counts as one more refusal.
        return refused + 1;
    }
    if (!done) {
      if (why.empty())
        std::fprintf(stderr, "** EDIT_dset_items: item %d refused\n", code);
      else
        std::fprintf(stderr, "** EDIT_dset_items: item %d refused: %s\n", code, why.c_str());
      // why is cleared so the next refused item is not reported with this item's reason.
      why.clear();
      ++refused;
    }
  }
  va_end(ap);
  // The byte total is recomputed once at the end, because count, grid or kind may have changed.
  if (ok) dset->datablk->total_bytes = thd::brick_bytes(dset->datablk);
  return refused;
}

extern "C" int EDIT_substitute_brick(THD_dataset *dset, int ival, int kind, void *data) {
  if (!ISVALID_DSET(dset) || !ISVALID_DATABLOCK(dset->datablk) || ival < 0 ||
      ival >= dset->datablk->brick_count || !valid_kind(kind))
    return -1;
  THD_datablock *datablk = dset->datablk;
  MRI_image *im = IMA_IMAGE(datablk->brick, ival);
  // The kind is changed first when needed, keeping the brick's shape; the pointer is then fetched
  // again because reset_brick replaced the image.
  if (im->kind != kind && !reset_brick(datablk, ival, im->nx, im->ny, im->nz, kind)) return -1;
  im = IMA_IMAGE(datablk->brick, ival);
  // With no data given, a zero-filled buffer of the brick's size is allocated.
  if (data == nullptr) {
    data = std::calloc(static_cast<size_t>(im->nvox), static_cast<size_t>(im->pixel_size));
    if (data == nullptr) return -1;
  }
  thd::detach_mapped(datablk, im);
  mri_set_data(data, im);
  // Clearing the file name and marking the image as not on disk records that these voxels no
  // longer come from the data file.
  std::free(im->fname);
  im->fname = nullptr;
  im->ondisk_code = MRI_ONDISK_NONE;
  datablk->total_bytes = thd::brick_bytes(datablk);
  drop_statistics(datablk);
  return 0;
}

namespace {
template <typename T>
void min_max(const T *v, int n, float *lo, float *hi) {
  // v[0] is read unconditionally, so n must be at least 1; the caller skips empty bricks.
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
  if (!ISVALID_DSET(dset) || !ISVALID_DATABLOCK(dset->datablk) || dset->datablk->brick_count < 1)
    return;
  THD_datablock *datablk = dset->datablk;
  drop_statistics(datablk);
  size_t n = static_cast<size_t>(datablk->brick_count);
  // calloc starts every range at 0,0, which is what bricks without data, empty bricks and kinds
  // not listed below keep.
  datablk->stat_min = static_cast<float *>(std::calloc(n, sizeof(float)));
  datablk->stat_max = static_cast<float *>(std::calloc(n, sizeof(float)));
  if (datablk->stat_min == nullptr || datablk->stat_max == nullptr) {
    drop_statistics(datablk);
    return;
  }
  for (int i = 0; i < datablk->brick_count; ++i) {
    const MRI_image *im = IMA_IMAGE(datablk->brick, i);
    const void *v = mri_data_pointer(im);
    float *lo = datablk->stat_min + i, *hi = datablk->stat_max + i;
    if (v == nullptr || im->nvox < 1) continue;
    switch (im->kind) {
      case MRI_KIND_BYTE: min_max(static_cast<const uint8_t *>(v), im->nvox, lo, hi); break;
      case MRI_KIND_SHORT: min_max(static_cast<const int16_t *>(v), im->nvox, lo, hi); break;
      case MRI_KIND_INT: min_max(static_cast<const int32_t *>(v), im->nvox, lo, hi); break;
      case MRI_KIND_FLOAT: min_max(static_cast<const float *>(v), im->nvox, lo, hi); break;
      default: break;
    }
  }
}

extern "C" void THD_delete_dataset(THD_dataset *dset, int kill_files) {
  if (dset == nullptr) return;
  THD_datablock *datablk = dset->datablk;
  if (datablk != nullptr) {
    if (kill_files && datablk->diskloc_rec != nullptr) {
      // Header and data paths are removed only when set; for a single file both name the same
      // path.
      if (datablk->diskloc_rec->header_path[0]) unlink(datablk->diskloc_rec->header_path);
      if (datablk->diskloc_rec->data_path[0]) unlink(datablk->diskloc_rec->data_path);
    }
    // Labels are dropped while brick_count still gives the label array's length.
    thd::drop_labels(datablk);
    // Unloading first detaches mapped voxel pointers and unmaps the file before IMA_FREE releases
    // the images.
    THD_unload_datablock(datablk);
    if (datablk->brick != nullptr) IMA_FREE(datablk->brick);
    drop_statistics(datablk);
    std::free(datablk->diskloc_rec);
    std::free(datablk);
  }
  std::free(dset->axes_rec);
  std::free(dset);
}
