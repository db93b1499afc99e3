// thd_private.h -- helpers shared by the dataset library's sources.
#ifndef KOVA_THD_PRIVATE_H
#define KOVA_THD_PRIVATE_H

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "kova_outfile.h"
#include "thd_dataset.h"

namespace thd {

bool ends_with(const std::string &s, const char *tail);
// Strips a trailing ".VIEW" from `stem`; the view's index, or -1 (stem
// unchanged).
int strip_view(std::string &stem);
bool file_exists(const std::string &path);

// Copy `text` into a fixed name field; false (field unchanged) when it
// does not fit.
bool set_name(char *field, const std::string &text);

// Split a prefix that may hold a folder and a NIfTI file ending into the
// disk record: folder, bare prefix, storage form, compression.  A pair's
// file name that carries a view ("x.native.hdr") sets *view to it (else
// *view = -1).  False (record unchanged, `why` set) for an empty name, a
// folder or an over-long name.
bool apply_prefix(THD_diskloc *dk, const char *pname, int *view, std::string &why);
// Name the dataset `pname` through apply_prefix and update_file_names
// (a view carried by the name becomes the dataset's view).  False, the
// dataset unchanged and `why` set, when the name is refused.
bool set_prefix(THD_dataset *ds, const char *pname, std::string &why);
// Header and data file paths from folder, prefix, view, form, compression.
bool update_file_names(THD_diskloc *dk, int view);

// New dataset record with axes, datablock, disk record and brick_count empty
// sub-bricks of nx*ny*nz voxels of `kind`; NULL on bad arguments or no
// memory.
THD_dataset *new_dataset_record(int nx, int ny, int nz, int brick_count, int kind);
// Total bytes of all sub-bricks, from the images.
int64_t brick_bytes(const THD_datablock *datablk);

// Memory-mapped voxels (thd_open.cpp).  mappable: the data file holds the
// voxels as they are kept in memory (not compressed, this machine's byte
// order, no scaling, aligned) and the datablock allows mapping.
// detach_mapped: when im's voxels lie in the datablock's mapping, forget
// them (the mapping stays) and return true; before an image's voxels are
// replaced or the image released.
bool mappable(const THD_datablock *datablk);
bool detach_mapped(THD_datablock *datablk, MRI_image *im);

// Sub-brick labels (thd_labels.cpp).  drop_labels releases them all;
// resize_labels follows a change of the sub-brick count (false: no
// memory, labels as they were); labels_text is the text of the header
// extension that stores them ("" when there are none); labels_from_text
// sets the labels of `dset` from such a text and ignores any other.
void drop_labels(THD_datablock *datablk);
bool resize_labels(THD_datablock *datablk, int old_count, int new_count);
std::string labels_text(const THD_datablock *datablk);
void labels_from_text(THD_dataset *dset, const char *data, size_t size);

// The NIfTI datatype a voxel kind is written as (and read without
// conversion): uint8, int16, int32, float32.
int datatype_of_kind(int kind);

// Axis-aligned (i,j,k) -> (x,y,z) mapping from the orientation codes,
// steps and origins of the axes.
void affine_from_axes(const THD_axes *ax, float m[3][4]);

// The file calls by which a dataset is put in place on disk.  Tests swap
// them to make any single step fail; nothing else changes them.
struct FileOps {
  int (*rename)(const char *from, const char *to);
  int (*unlink)(const char *path);
  ssize_t (*write)(int fd, const void *data, size_t bytes);
};
extern FileOps file_ops;

// Holds SIGINT, SIGTERM and SIGHUP back for its lifetime (temporary files
// of a write are removed on those signals: kova_outfile.h).
class SignalHold {
 public:
  SignalHold() { KOVA_outfile_hold_signals(&saved_); }
  ~SignalHold() { KOVA_outfile_release_signals(&saved_); }
  SignalHold(const SignalHold &) = delete;
  SignalHold &operator=(const SignalHold &) = delete;

 private:
  sigset_t saved_;
};

}  // namespace thd

#endif
