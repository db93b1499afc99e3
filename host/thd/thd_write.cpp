// thd_write.cpp -- writing a dataset as NIfTI-1.
//
// The header record is built by the NIfTI library from a nifti_image; the
// bytes go out through checked writes to temporary files in the target
// folder, which are put in place only when everything has been written and
// flushed to disk.  A pair that replaces an existing one goes in by steps
// that can all be undone: the old files are moved aside, the new ones moved
// in, and only then are the old ones removed.  A failure at any step removes
// the temporary files and puts the old files back, so an existing dataset
// is never left half-replaced.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kova_outfile.h"
#include "nifti2_io.h"
#include "thd_private.h"

namespace thd {
FileOps file_ops = {::rename, ::unlink, ::write};

int datatype_of_kind(int kind) {
  switch (kind) {
    case MRI_KIND_BYTE: return DT_UINT8;
    case MRI_KIND_SHORT: return DT_INT16;
    case MRI_KIND_INT: return DT_INT32;
    default: return DT_FLOAT32;
  }
}
}  // namespace thd

namespace {

int g_overwrite = 0;

void write_error(const std::string &name, const char *why) {
  std::fprintf(stderr, "** THD_write_3dim_dataset: cannot write '%s': %s\n", name.c_str(), why);
}

// The header extensions that follow the 4-byte extension flag: the
// sub-brick labels as one plain-text extension, or nothing.
std::string make_extensions(const THD_datablock *datablk) {
  const std::string text = thd::labels_text(datablk);
  if (text.empty()) return "";
  const size_t size = (8 + text.size() + 15) / 16 * 16;
  std::string ext(size, '\0');
  const int32_t head[2] = {static_cast<int32_t>(size), NIFTI_ECODE_COMMENT};
  std::memcpy(&ext[0], head, sizeof head);
  std::memcpy(&ext[8], text.data(), text.size());
  return ext;
}

nifti_dmat44 dmat_of(const float m[3][4]) {
  nifti_dmat44 a;
  std::memset(&a, 0, sizeof a);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) a.m[r][c] = m[r][c];
  a.m[3][3] = 1.0;
  return a;
}

// The voxel-to-world mappings: the file's own qform and sform, each with
// its code, while the grid is as read; else one axis-aligned mapping from
// the orientation, steps and origins, given as both.
void set_mappings(const THD_axes *ax, nifti_image *nim) {
  float aligned[3][4];
  thd::affine_from_axes(ax, aligned);
  const bool as_read = ax->xyz_code > 0 && (ax->qform_code > 0 || ax->sform_code > 0);
  nim->qform_code =
      as_read ? ax->qform_code : (ax->xyz_code > 0 ? ax->xyz_code : NIFTI_XFORM_SCANNER_ANAT);
  nim->sform_code = as_read ? ax->sform_code : nim->qform_code;
  const float(*q)[4] = as_read ? ax->qto_xyz : (ax->xyz_code > 0 ? ax->to_xyz : aligned);
  const float(*sf)[4] = as_read ? ax->sto_xyz : q;
  if (nim->qform_code > 0) {
    nim->qto_xyz = dmat_of(q);
    double qfac = 1.0;
    nifti_dmat44_to_quatern(nim->qto_xyz, &nim->quatern_b, &nim->quatern_c, &nim->quatern_d,
                            &nim->qoffset_x, &nim->qoffset_y, &nim->qoffset_z, nullptr, nullptr,
                            nullptr, &qfac);
    nim->qfac = qfac;
  }
  if (nim->sform_code > 0) nim->sto_xyz = dmat_of(sf);
}

// The time unit a step is written in, and the step in that unit.
int time_unit_of(const THD_datablock *datablk, double *step) {
  *step = datablk->time_step;
  switch (datablk->time_units) {
    case NIFTI_UNITS_MSEC: *step *= 1e3; return NIFTI_UNITS_MSEC;
    case NIFTI_UNITS_USEC: *step *= 1e6; return NIFTI_UNITS_USEC;
    default: return NIFTI_UNITS_SEC;
  }
}

// The 348-byte header record, made by the NIfTI library; `ext_bytes` of
// extensions follow the extension flag.
bool make_header(const THD_dataset *ds, size_t ext_bytes, nifti_1_header *hdr) {
  const THD_axes *ax = ds->axes_rec;
  const THD_datablock *datablk = ds->datablk;
  const int kind = IMA_IMAGE(datablk->brick, 0)->kind;
  const int64_t dims[8] = {datablk->brick_count > 1 ? 4 : 3,
                           ax->grid_nx,
                           ax->grid_ny,
                           ax->grid_nz,
                           datablk->brick_count,
                           1,
                           1,
                           1};
  nifti_image *nim = nifti_make_new_nim(dims, thd::datatype_of_kind(kind), 0);
  if (nim == nullptr) return false;
  nim->dx = nim->pixdim[1] = std::fabs(ax->step_x);
  nim->dy = nim->pixdim[2] = std::fabs(ax->step_y);
  nim->dz = nim->pixdim[3] = std::fabs(ax->step_z);
  nim->xyz_units = NIFTI_UNITS_MM;
  if (datablk->brick_count > 1 && datablk->time_step > 0.0f) {
    double step = 0.0;
    nim->time_units = time_unit_of(datablk, &step);
    nim->dt = nim->pixdim[4] = step;
  } else if (datablk->brick_count > 1) {
    // Sub-bricks that are not time points: no step, no time unit.
    nim->dt = nim->pixdim[4] = 0.0;
  }
  if (datablk->intent_code != 0) {
    nim->intent_code = datablk->intent_code;
    std::memcpy(nim->intent_name, datablk->intent_name, sizeof nim->intent_name);
    nim->intent_name[sizeof nim->intent_name - 1] = '\0';
  }
  set_mappings(ax, nim);
  nim->scl_slope = 1.0;
  nim->scl_inter = 0.0;
  if (datablk->stat_min != nullptr && datablk->stat_max != nullptr) {
    float lo = datablk->stat_min[0], hi = datablk->stat_max[0];
    for (int i = 1; i < datablk->brick_count; ++i) {
      if (datablk->stat_min[i] < lo) lo = datablk->stat_min[i];
      if (datablk->stat_max[i] > hi) hi = datablk->stat_max[i];
    }
    nim->cal_min = lo;
    nim->cal_max = hi;
  }
  const bool single = datablk->diskloc_rec->storage_form == THD_STORAGE_SINGLE;
  nim->nifti_type = single ? NIFTI_FTYPE_NIFTI1_1 : NIFTI_FTYPE_NIFTI1_2;
  nim->iname_offset = single ? 352 + static_cast<int>(ext_bytes) : 0;
  const bool ok = nifti_convert_nim2n1hdr(nim, hdr) == 0;
  nifti_image_free(nim);
  return ok;
}

// A new empty file named after `final_name` in its folder, "." + base +
// `tag` + six random characters, that a signal leaves alone; "" on failure.
std::string make_hidden(const std::string &final_name, const char *tag, int *fd) {
  char name[PATH_MAX];
  *fd = KOVA_outfile_hidden(final_name.c_str(), tag, name, sizeof name);
  return *fd < 0 ? "" : name;
}

// A temporary file beside `final_name`, with the mode the final file is to
// have, removed should a signal end the process before it is put in place
// (drop_temp removes it otherwise); "" on failure.
std::string make_temp(const std::string &final_name, int *fd) {
  char name[PATH_MAX];
  *fd = KOVA_outfile_temp(final_name.c_str(), ".", name, sizeof name);
  return *fd < 0 ? "" : name;
}

// Remove a temporary file that was not put in place (none: "").
void drop_temp(const std::string &name, bool remove) {
  if (!name.empty()) KOVA_outfile_discard(name.c_str(), remove ? 1 : 0);
}

struct Move {
  std::string from, to;
};

// Undo put_in_place: remove the new files moved in, move the old ones back.
void undo_moves(const std::vector<std::string> &placed, const std::vector<Move> &aside) {
  for (const std::string &p : placed) thd::file_ops.unlink(p.c_str());
  for (const Move &m : aside) {
    if (thd::file_ops.rename(m.to.c_str(), m.from.c_str()) != 0)
      std::fprintf(stderr, "** THD_write_3dim_dataset: the old '%s' is kept as '%s': %s\n",
                   m.from.c_str(), m.to.c_str(), std::strerror(errno));
  }
}

// Move the written files `fresh` (temporary name -> final name) into place,
// replacing the files `old` that exist.  One file replacing itself is one
// rename.  Otherwise the old files are moved aside first, the new ones
// moved in, and the old ones removed last; a failure before that undoes
// every step done, so the old files stay whole.  False with `why` set on
// failure (the temporary files are then the caller's to remove).
bool put_in_place(const std::vector<Move> &fresh, const std::vector<std::string> &old,
                  std::string &why) {
  std::vector<Move> aside;
  const bool simple =
      fresh.size() == 1 && (old.empty() || (old.size() == 1 && old[0] == fresh[0].to));
  for (const std::string &o : old) {
    struct stat st;
    if (simple || lstat(o.c_str(), &st) != 0) continue;
    int fd = -1;
    std::string keep = make_hidden(o, ".old.", &fd);
    if (keep.empty() || thd::file_ops.rename(o.c_str(), keep.c_str()) != 0) {
      why = "cannot move the old '" + o + "' aside: " + std::strerror(errno);
      if (!keep.empty()) {
        close(fd);
        unlink(keep.c_str());
      }
      undo_moves({}, aside);
      return false;
    }
    close(fd);
    aside.push_back({o, keep});
  }
  std::vector<std::string> placed;
  for (const Move &m : fresh) {
    if (thd::file_ops.rename(m.from.c_str(), m.to.c_str()) != 0) {
      why = "cannot move '" + m.to + "' into place: " + std::strerror(errno);
      undo_moves(placed, aside);
      return false;
    }
    placed.push_back(m.to);
  }
  // The new dataset is complete: an old copy that cannot be removed is
  // only reported.
  for (const Move &m : aside)
    if (thd::file_ops.unlink(m.to.c_str()) != 0)
      std::fprintf(stderr, "** THD_write_3dim_dataset: cannot remove the old copy '%s': %s\n",
                   m.to.c_str(), std::strerror(errno));
  return true;
}

// The other compression of a pair's data file.
std::string other_compression(const std::string &data) {
  return thd::ends_with(data, ".gz") ? data.substr(0, data.size() - 3) : data + ".gz";
}

// Writes to one file: plain, or gzip through zlib.  Every step checked.
class Sink {
 public:
  Sink(int fd, bool gz) : fd_(fd) {
    if (gz) {
      int dup_fd = dup(fd);
      gz_ = dup_fd >= 0 ? gzdopen(dup_fd, "wb6") : nullptr;
      if (gz_ == nullptr) {
        if (dup_fd >= 0) close(dup_fd);
        ok_ = false;
      }
    }
  }
  bool put(const void *data, size_t bytes) {
    const auto *p = static_cast<const unsigned char *>(data);
    while (ok_ && bytes > 0) {
      size_t chunk = bytes > (size_t(1) << 30) ? (size_t(1) << 30) : bytes;
      ssize_t done;
      if (gz_ != nullptr) {
        done = gzwrite(gz_, p, static_cast<unsigned>(chunk));
        if (done <= 0) ok_ = false;
      } else {
        done = thd::file_ops.write(fd_, p, chunk);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) ok_ = false;
      }
      if (!ok_) break;
      p += done;
      bytes -= static_cast<size_t>(done);
    }
    return ok_;
  }
  // Finish the stream, flush to disk and close; false on any failure.
  bool finish() {
    if (gz_ != nullptr) {
      if (gzclose(gz_) != Z_OK) ok_ = false;
      gz_ = nullptr;
    }
    if (fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) ok_ = false;
    if (close(fd_) != 0) ok_ = false;
    fd_ = -1;
    return ok_;
  }
  ~Sink() {
    if (gz_ != nullptr) gzclose(gz_);
    if (fd_ >= 0) close(fd_);
  }

 private:
  int fd_;
  gzFile gz_ = nullptr;
  bool ok_ = true;
};

bool write_bricks(Sink &out, const THD_datablock *datablk) {
  for (int i = 0; i < datablk->brick_count; ++i) {
    const MRI_image *im = IMA_IMAGE(datablk->brick, i);
    if (!out.put(mri_data_pointer(im), static_cast<size_t>(im->nvox) * im->pixel_size))
      return false;
  }
  return true;
}

// The files a dataset of this disk record occupies: header, data file and
// the data file under its other compression.
std::vector<std::string> dataset_files(const THD_diskloc *dk) {
  std::vector<std::string> files = {dk->header_path};
  if (std::strcmp(dk->data_path, dk->header_path) != 0) files.push_back(dk->data_path);
  if (dk->storage_form == THD_STORAGE_PAIR) files.push_back(other_compression(dk->data_path));
  return files;
}

// Whether the dataset's files may be written: a name taken by anything
// but a regular file or a symbolic link is refused even when overwriting;
// any name taken at all (a dangling link too) is refused unless
// overwriting is on.  False after a message naming the file and why.
bool may_write_over(const THD_diskloc *dk) {
  std::string taken;
  for (const std::string &f : dataset_files(dk)) {
    struct stat st;
    if (lstat(f.c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
      const std::string why = std::string("it exists and is ") + KOVA_outfile_refusal(f.c_str());
      write_error(f, why.c_str());
      return false;
    }
    if (taken.empty()) taken = f;
  }
  if (taken.empty() || g_overwrite) return true;
  if (taken == dk->header_path)
    std::fprintf(stderr,
                 "** THD_write_3dim_dataset: dataset '%s' already exists; not overwritten\n",
                 dk->header_path);
  else
    std::fprintf(stderr,
                 "** THD_write_3dim_dataset: cannot write '%s': the file '%s' already exists "
                 "(no header of it); not overwritten\n",
                 dk->header_path, taken.c_str());
  return false;
}

// Check that the dataset can be written as it stands.
bool writable(const THD_dataset *ds, int write_brick) {
  const THD_datablock *datablk = ds->datablk;
  const std::string name = datablk->diskloc_rec->prefix;
  if (name.empty()) {
    write_error("(no prefix)", "the dataset has no prefix");
    return false;
  }
  const int kind = IMA_IMAGE(datablk->brick, 0)->kind;
  for (int i = 0; i < datablk->brick_count; ++i) {
    const MRI_image *im = IMA_IMAGE(datablk->brick, i);
    if (im->kind != kind || mri_kind_size(im->kind) == 0) {
      write_error(name, "sub-bricks differ in voxel kind");
      return false;
    }
    if (write_brick && mri_data_pointer(im) == nullptr) {
      write_error(name, "a sub-brick has no voxels in memory");
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" void THD_set_overwrite(int on) { g_overwrite = on != 0; }
extern "C" int THD_get_overwrite(void) { return g_overwrite; }

extern "C" int THD_write_3dim_dataset(const char *sname, const char *pname, THD_dataset *dset,
                                      int write_brick) {
  if (!ISVALID_DSET(dset) || dset->axes_rec == nullptr || !ISVALID_DATABLOCK(dset->datablk) ||
      dset->datablk->diskloc_rec == nullptr || dset->datablk->brick_count < 1) {
    std::fprintf(stderr, "** THD_write_3dim_dataset: not a valid dataset\n");
    return 0;
  }
  THD_diskloc *dk = dset->datablk->diskloc_rec;
  if (sname != nullptr && *sname != '\0') {
    std::string dir(sname);
    if (dir.back() != '/') dir += '/';
    if (!thd::set_name(dk->directory_name, dir)) {
      write_error(dir, "folder name too long");
      return 0;
    }
  }
  std::string why;
  if (pname != nullptr && !thd::set_prefix(dset, pname, why)) {
    write_error(pname, why.c_str());
    return 0;
  }
  const int method = THD_get_write_compression();
  if (method >= COMPRESS_GZIP && method <= COMPRESS_COMPRESS &&
      dk->storage_form == THD_STORAGE_PAIR)
    dk->compressed = 1;
  if (!writable(dset, write_brick)) return 0;
  if (!thd::update_file_names(dk, dset->view_idx)) {
    write_error(dk->prefix, "file name too long or bad view");
    return 0;
  }
  const std::string head = dk->header_path, data = dk->data_path;
  const bool single = dk->storage_form == THD_STORAGE_SINGLE;
  if (!may_write_over(dk)) return 0;
  const std::string ext = make_extensions(dset->datablk);
  nifti_1_header hdr;
  if (ext.size() > (size_t(1) << 24) || !make_header(dset, ext.size(), &hdr)) {
    write_error(head, "out of memory");
    return 0;
  }
  int hfd = -1, dfd = -1;
  std::string htmp = make_temp(head, &hfd);
  if (htmp.empty()) {
    write_error(head, std::strerror(errno));
    return 0;
  }
  bool ok = true;
  std::string dtmp;
  {
    Sink h(hfd, single && dk->compressed);
    ok = h.put(&hdr, sizeof hdr);
    const char flag[4] = {ext.empty() ? '\0' : '\1', 0, 0, 0};
    if (single || !ext.empty())
      ok = ok && h.put(flag, sizeof flag) && h.put(ext.data(), ext.size());
    if (single) ok = ok && write_bricks(h, dset->datablk);
    ok = h.finish() && ok;
  }
  if (ok && !single && write_brick) {
    dtmp = make_temp(data, &dfd);
    if (dtmp.empty()) {
      ok = false;
    } else {
      Sink d(dfd, dk->compressed != 0);
      ok = write_bricks(d, dset->datablk);
      ok = d.finish() && ok;
    }
  }
  if (!ok) why = errno != 0 ? std::strerror(errno) : "write failed";
  if (ok) {
    // Data first: a header never names data that is not there.  The other
    // compression of the data file would be stale and goes with the old.
    std::vector<Move> fresh;
    std::vector<std::string> old = {head};
    if (!dtmp.empty()) {
      fresh.push_back({dtmp, data});
      old.push_back(data);
      old.push_back(other_compression(data));
    }
    fresh.push_back({htmp, head});
    thd::SignalHold hold;
    ok = put_in_place(fresh, old, why);
    if (ok) {
      drop_temp(htmp, false);
      drop_temp(dtmp, false);
    }
  }
  if (!ok) {
    write_error(head, why.c_str());
    drop_temp(htmp, true);
    drop_temp(dtmp, true);
    return 0;
  }
  for (int i = 0; i < dset->datablk->brick_count && write_brick; ++i) {
    MRI_image *im = DSREC_BRICK(dset, i);
    std::free(im->fname);
    im->fname = strdup(data.c_str());
    im->ondisk_code = im->fname != nullptr ? MRI_ONDISK_FILE : MRI_ONDISK_NONE;
  }
  dk->data_offset = single ? 352 + static_cast<int64_t>(ext.size()) : 0;
  dk->file_kind = IMA_IMAGE(dset->datablk->brick, 0)->kind;
  dk->file_datatype = thd::datatype_of_kind(dk->file_kind);
  dk->file_swapped = 0;
  dk->byte_order = 1;
  dk->scl_slope = dk->scl_inter = 0.0f;
  return 1;
}
