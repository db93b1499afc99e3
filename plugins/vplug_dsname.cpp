// vplug_dsname -- viewer plug-in: give a dataset of the session a new
// prefix, in memory and on disk, in every view it exists in.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <X11/Intrinsic.h>

#include "libvolcore.h"
#include "vplug_common.h"

namespace {

const char *const kLabel = "Dataset Rename";
const char *const kTag = "DATASETRENAME";

const char *const kHelp =
    " Purpose: Renaming a dataset from within KOVA\n"
    " Inputs:\n"
    " Dataset   = A dataset in the current session.\n"
    " Prefix    = New filename prefix.\n"
    " N.B.: All views containing this dataset's\n"
    "       children and/or parents will be affected\n"
    "       affected by this operation.";

const char *const kNullInput =
    "***********************\nRENAME_main: NULL input\n***********************";
const char *const kBadDataset =
    "******************************\nRENAME_main:bad input dataset\n******************************";
const char *const kBadPrefix =
    "***********************\nRENAME_main:bad prefix\n***********************";
const char *const kRenameFailed =
    "***********************************************\n"
    "RENAME_main: some file rename operations failed\n"
    "***********************************************";

// Rename that never replaces: an existing target is a failure.  0 or -1.
int rename_no_replace(const char *from, const char *to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // No exclusive rename on this file system: a hard link fails on an
  // existing target in the same way.
  if (link(from, to) != 0) return -1;
  if (unlink(from) != 0) {
    unlink(to);
    return -1;
  }
  return 0;
}

char *xt_copy(const char *s) {
  const size_t n = strlen(s) + 1;
  char *out = XtMalloc(static_cast<Cardinal>(n));
  memcpy(out, s, n);
  return out;
}

// The compressed form of a data file keeps its suffix under the new name.
int rename_data_file(const char *old_path, const char *new_path) {
  const int code = COMPRESS_filecode(old_path);
  if (code == COMPRESS_NOFILE) return 0;
  char *from = COMPRESS_add_suffix(old_path, code);
  char *to = COMPRESS_add_suffix(new_path, code);
  const int rc = (from != nullptr && to != nullptr) ? rename_no_replace(from, to) : -1;
  free(from);
  free(to);
  return rc;
}

bool usable_view(const THD_dataset *ds) {
  return ds != nullptr && ds->type >= 0 && ds->type <= 3 && ds->view_idx >= 0 && ds->view_idx < get_nspaces() &&
         ds->datablk != nullptr && ds->datablk->type == THD_DATABLOCK_CODE;
}

const char *RENAME_main(PLUGIN_interface *p) {
  if (p == nullptr) return kNullInput;
  get_optiontag_from_PLUGIN_interface(p);
  THD_dataset *dset = PLUTO_find_dset(get_idcode_from_PLUGIN_interface(p));
  if (dset == nullptr) return kBadDataset;
  get_optiontag_from_PLUGIN_interface(p);
  const char *prefix = get_string_from_PLUGIN_interface(p);
  if (!PLUTO_prefix_ok(prefix)) return kBadPrefix;

  THD_find_result where = THD_dset_in_sessionlist(FIND_IDCODE, &dset->idcode, GLOBAL_library.sslist, -1);
  THD_session *sess = (where.sess_index >= 0 && GLOBAL_library.sslist != nullptr)
                          ? GLOBAL_library.sslist->session_arr[where.sess_index]
                          : nullptr;
  if (get_nspaces() <= 0) {
    PLUTO_fixup_names();
    return nullptr;
  }
  int errors = 0;
  for (int v = 0; v < get_nspaces(); ++v) {
    THD_dataset *ds = get_session_dset(sess, where.dset_index, v);
    if (!usable_view(ds)) continue;
    THD_diskloc *dk = ds->datablk->diskloc_rec;
    char *old_header = xt_copy(dk->header_path);
    char *old_data = xt_copy(dk->data_path);
    EDIT_dset_items(ds, EDIT_ITEM_PREFIX, prefix, EDIT_ITEM_END);
    if (THD_is_file(old_header)) errors += rename_no_replace(old_header, dk->header_path);
    errors += rename_data_file(old_data, dk->data_path);
    XtFree(old_header);
    XtFree(old_data);
  }
  PLUTO_fixup_names();
  return errors != 0 ? kRenameFailed : nullptr;
}

}  // namespace

VPLUG_EXPORT PLUGIN_interface *PLUGIN_init(int ncall) {
  PLUGIN_interface *p = vplug_new_interface(ncall, kLabel, kTag, "Dataset Renaming", kHelp, RENAME_main,
                                             "Rename a Dataset", "A:kovacontrol:dset", "Rename+Keep", "Rename+Close");
  if (p == nullptr) return nullptr;
  add_option_to_PLUGIN_interface(p, "Input", "Input", 1);
  add_dataset_to_PLUGIN_interface(p, "Dataset", 8191, 4095, 7951);
  add_option_to_PLUGIN_interface(p, "Output", "Output", 1);
  add_string_to_PLUGIN_interface(p, "Prefix", 0, nullptr, 19);
  return p;
}
