// vplug_dsname -- viewer plug-in: give a dataset of the session a new
// prefix, in memory and on disk, in every view it exists in.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <sys/stat.h>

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

bool usable_view(const THD_dataset *ds) {
  return ds != nullptr && ds->type >= 0 && ds->type <= 3 && ds->view_idx >= 0 &&
         ds->view_idx < get_nspaces() && ds->datablk != nullptr &&
         ds->datablk->type == THD_DATABLOCK_CODE && ds->datablk->diskloc_rec != nullptr;
}

bool taken(const char *path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

// Plain fixed-size texts only: the plug-in uses nothing but the C library
// and what the viewer provides.
const size_t kPath = THD_NAME_MAX + 8;
const char *const kSuffixes[] = {".gz", ".bz2", ".Z"};
const int kMaxViews = 8;

struct Move {
  char from[kPath], to[kPath];
};

// Everything a rename will do, planned before anything moves.
struct Plan {
  THD_dataset *ds[kMaxViews];
  THD_diskloc before[kMaxViews];  // each view's disk record as it was
  int views;
  Move moves[2 * kMaxViews];
  int nmoves;
  char data_targets[kMaxViews][kPath];  // new data file names
  int ndata;
  char why[2 * kPath + 128];
};

// Copy a path into a field of kPath bytes (paths of a disk record are
// shorter than THD_NAME_MAX).
void set_path(char *field, const char *path) {
  const size_t n = strnlen(path, kPath - 1);
  memmove(field, path, n);
  field[n] = '\0';
}

void add_move(Plan *plan, const char *from, const char *to) {
  Move *m = &plan->moves[plan->nmoves++];
  set_path(m->from, from);
  set_path(m->to, to);
}

// The name without a compression suffix, into out.
void plain_name(const char *path, char *out, size_t outlen) {
  snprintf(out, outlen, "%s", path);
  const size_t n = strlen(out);
  for (const char *suf : kSuffixes) {
    const size_t k = strlen(suf);
    if (n > k && strcmp(out + n - k, suf) == 0) {
      out[n - k] = '\0';
      return;
    }
  }
}

// Plan the files of one view: the header when it exists under its exact
// name, the data file under whatever compression suffix it has.  The
// view's record already holds the new names.
bool plan_view(Plan *plan, const THD_diskloc *old, const THD_diskloc *now) {
  if (THD_is_file(old->header_path)) add_move(plan, old->header_path, now->header_path);
  if (strcmp(old->data_path, old->header_path) == 0) return true;  // a single file
  set_path(plan->data_targets[plan->ndata++], now->data_path);
  const int code = COMPRESS_filecode(old->data_path);
  if (code == COMPRESS_NOFILE) return true;
  char *from = COMPRESS_add_suffix(old->data_path, code);
  char *to = COMPRESS_add_suffix(now->data_path, code);
  const bool ok = from != nullptr && to != nullptr;
  if (ok) add_move(plan, from, to);
  free(from);
  free(to);
  return ok;
}

// Check that the planned moves can all be made: every target name, and
// each new data file under any compression suffix, is free, and the
// folders let files be renamed.  False with plan->why set.
bool plan_possible(Plan *plan) {
  for (int i = 0; i < plan->nmoves; ++i)
    if (taken(plan->moves[i].to)) {
      snprintf(plan->why, sizeof plan->why, "'%s' already exists", plan->moves[i].to);
      return false;
    }
  for (int i = 0; i < plan->ndata; ++i) {
    char base[kPath], name[kPath + 8];
    plain_name(plan->data_targets[i], base, sizeof base);
    for (int k = -1; k < 3; ++k) {
      snprintf(name, sizeof name, "%s%s", base, k < 0 ? "" : kSuffixes[k]);
      if (taken(name)) {
        snprintf(plan->why, sizeof plan->why, "'%s' already exists", name);
        return false;
      }
    }
  }
  for (int i = 0; i < plan->nmoves; ++i) {
    char dir[kPath];
    snprintf(dir, sizeof dir, "%s", plan->moves[i].from);
    char *slash = strrchr(dir, '/');
    if (slash == nullptr)
      snprintf(dir, sizeof dir, ".");
    else if (slash == dir)
      slash[1] = '\0';
    else
      *slash = '\0';
    if (access(dir, W_OK | X_OK) != 0) {
      snprintf(plan->why, sizeof plan->why, "cannot rename files in '%s': %s", dir,
               strerror(errno));
      return false;
    }
  }
  return true;
}

// Make the moves in order; on a failure move back the ones made.  False
// with plan->why set.
bool make_moves(Plan *plan) {
  for (int i = 0; i < plan->nmoves; ++i) {
    const Move &m = plan->moves[i];
    if (rename_no_replace(m.from, m.to) == 0) continue;
    snprintf(plan->why, sizeof plan->why, "cannot rename '%s' to '%s': %s", m.from, m.to,
             strerror(errno));
    for (int k = i - 1; k >= 0; --k)
      if (rename_no_replace(plan->moves[k].to, plan->moves[k].from) != 0)
        fprintf(stderr, "** RENAME_main: '%s' could not be moved back to '%s': %s\n",
                plan->moves[k].to, plan->moves[k].from, strerror(errno));
    return false;
  }
  return true;
}

const char *RENAME_main(PLUGIN_interface *p) {
  if (p == nullptr) return kNullInput;
  get_optiontag_from_PLUGIN_interface(p);
  THD_dataset *dset = PLUTO_find_dset(get_idcode_from_PLUGIN_interface(p));
  if (dset == nullptr) return kBadDataset;
  get_optiontag_from_PLUGIN_interface(p);
  const char *prefix = get_string_from_PLUGIN_interface(p);
  if (const char *refusal = PLUTO_prefix_refusal(prefix, "RENAME_main:bad prefix")) return refusal;

  THD_find_result where =
      THD_dset_in_sessionlist(FIND_IDCODE, &dset->idcode, GLOBAL_library.sslist, -1);
  THD_session *sess = (where.sess_index >= 0 && GLOBAL_library.sslist != nullptr)
                          ? GLOBAL_library.sslist->session_arr[where.sess_index]
                          : nullptr;
  // Every file of every view is planned and checked before anything
  // moves: a rename that cannot complete changes nothing, on disk or in
  // memory.
  static Plan plan;
  memset(&plan, 0, sizeof plan);
  bool ok = true;
  for (int v = 0; v < get_nspaces() && v < kMaxViews && ok; ++v) {
    THD_dataset *ds = get_session_dset(sess, where.dset_index, v);
    if (!usable_view(ds)) continue;
    THD_diskloc *dk = ds->datablk->diskloc_rec;
    const int k = plan.views++;
    plan.ds[k] = ds;
    plan.before[k] = *dk;
    // A single file keeps its form under the new prefix.
    char named[kPath];
    snprintf(named, sizeof named, "%s%s", prefix,
             dk->storage_form != THD_STORAGE_SINGLE ? "" : (dk->compressed ? ".nii.gz" : ".nii"));
    ok = EDIT_dset_items(ds, EDIT_ITEM_PREFIX, named, EDIT_ITEM_END) == 0 &&
         plan_view(&plan, &plan.before[k], dk);
    if (!ok) snprintf(plan.why, sizeof plan.why, "the new file names cannot be made");
  }
  ok = ok && plan_possible(&plan) && make_moves(&plan);
  if (!ok) {
    for (int k = 0; k < plan.views; ++k) *plan.ds[k]->datablk->diskloc_rec = plan.before[k];
    fprintf(stderr, "** RENAME_main: nothing renamed: %s\n", plan.why);
    return kRenameFailed;
  }
  PLUTO_fixup_names();
  return nullptr;
}

}  // namespace

VPLUG_EXPORT PLUGIN_interface *PLUGIN_init(int ncall) {
  PLUGIN_interface *p =
      vplug_new_interface(ncall, kLabel, kTag, "Dataset Renaming", kHelp, RENAME_main,
                          "Rename a Dataset", "A:kovacontrol:dset", "Rename+Keep", "Rename+Close");
  if (p == nullptr) return nullptr;
  add_option_to_PLUGIN_interface(p, "Input", "Input", 1);
  add_dataset_to_PLUGIN_interface(p, "Dataset", 8191, 4095, 7951);
  add_option_to_PLUGIN_interface(p, "Output", "Output", 1);
  add_string_to_PLUGIN_interface(p, "Prefix", 0, nullptr, 19);
  return p;
}
