// pluto_session.cpp -- the viewer's sessions: reading a folder of
// datasets, finding datasets by name or identifier, checking new
// prefixes, taking in new datasets and following renamed files.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "pluto.h"
#include "pluto_private.h"
#include "uniq.h"

namespace {

// Counts PLUTO_add_dset failures; PLUTO_failure_count reports it.
int g_failures = 0;

bool ends_with(const std::string &s, const std::string &tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// lstat is used, so even a dangling symbolic link counts as taken.
bool path_taken(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// An out-of-range sess_index falls back to the first session.
THD_session *current_session() {
  THD_session_list *ssl = GLOBAL_library.sslist;
  if (ssl == nullptr || ssl->session_count <= 0) return nullptr;
  int i = GLOBAL_library.sess_index;
  if (i < 0 || i >= ssl->session_count) i = 0;
  return ssl->session_arr[i];
}

// An empty session folder means "."; the result always ends in '/'.
std::string session_folder() {
  THD_session *sess = current_session();
  std::string dir = (sess != nullptr && sess->session_dir[0] != '\0') ? sess->session_dir : ".";
  if (dir.back() != '/') dir += '/';
  return dir;
}

// View index named by the tail ".VIEW" of `stem` (which loses it), or -1.
int strip_view(std::string &stem) {
  // The first view whose ".NAME" tail matches wins, and some stem must remain. With a view named
  // X, "brain.X" becomes "brain", while ".X" alone is left as it is.
  for (int v = 0; v < get_nspaces(); ++v) {
    const std::string tail = std::string(".") + THD_view_name(v);
    if (ends_with(stem, tail) && stem.size() > tail.size()) {
      stem.resize(stem.size() - tail.size());
      return v;
    }
  }
  return -1;
}

// The row of the dataset with that prefix, or -1 if there is none.
int row_of_prefix(THD_session *sess, const std::string &prefix) {
  THD_find_result f = THD_dset_in_session(FIND_NAME, prefix.c_str(), sess);
  return f.dset != nullptr ? f.dset_index : -1;
}

const char *kind_name(int kind) {
  static const char *const names[] = {"byte", "short", "int", "float"};
  // Kind values outside 0..3 are reported as "unknown".
  return (kind >= 0 && kind < 4) ? names[kind] : "unknown";
}

// Float and int voxels share the 32-bit bit; any other kind maps to PLUGIN_KIND_OTHER.
int kind_bit(int kind) {
  switch (kind) {
    case MRI_KIND_BYTE: return PLUGIN_KIND_BYTE;
    case MRI_KIND_SHORT: return PLUGIN_KIND_SHORT;
    case MRI_KIND_FLOAT:
    case MRI_KIND_INT: return PLUGIN_KIND_32BIT;
    default: return PLUGIN_KIND_OTHER;
  }
}

// Follow a data file renamed under another compression suffix.
void follow_data_file(THD_diskloc *dk) {
  std::string data = dk->data_path;
  // Nothing is done while the recorded file still exists.
  if (data.empty() || path_taken(data)) return;
  // The ".gz" suffix is toggled: "a.img.gz" is tried as "a.img", and "a.img" as "a.img.gz".
  std::string other = ends_with(data, ".gz") ? data.substr(0, data.size() - 3) : data + ".gz";
  // The new path and its terminator must fit in data_path.
  if (!path_taken(other) || other.size() >= THD_NAME_MAX) return;
  std::memcpy(dk->data_path, other.c_str(), other.size() + 1);
  dk->compressed = COMPRESS_filecode(other.c_str()) >= 0;
}

// The folder's canonical path, or the text itself when it has none.
std::string canonical(const std::string &dir) {
  // realpath fails for a folder that does not exist, and then the raw texts are compared.
  char *real = realpath(dir.c_str(), nullptr);
  if (real == nullptr) return dir;
  std::string out = real;
  std::free(real);
  return out;
}

}  // namespace

namespace pluto {

bool in_session_folder(const std::string &name, std::string &folder) {
  folder = session_folder();
  const size_t slash = name.rfind('/');
  // A bare file name counts as being in the session folder.
  if (slash == std::string::npos) return true;
  // "/x" has folder "/".
  const std::string dir = slash == 0 ? "/" : name.substr(0, slash);
  return canonical(dir) == canonical(folder);
}

}  // namespace pluto

extern "C" int PLUTO_open_session(const char *dir) {
  // A null or empty folder means the current directory.
  if (dir == nullptr || *dir == '\0') dir = ".";
  DIR *dp = opendir(dir);
  if (dp == nullptr) {
    std::fprintf(stderr, "** cannot read session folder '%s': %s\n", dir, std::strerror(errno));
    return -1;
  }
  // Header files of pairs, and single files; hidden names are skipped.
  std::vector<std::string> headers;
  while (struct dirent *e = readdir(dp)) {
    std::string name = e->d_name;
    // This skips hidden files as well as "." and "..".
    if (name[0] == '.') continue;
    for (const char *ext : {".hdr", ".nii", ".nii.gz"})
      if (ends_with(name, ext) && name.size() > std::strlen(ext)) {
        headers.push_back(name);
        break;
      }
  }
  closedir(dp);
  // Sorting makes the rows come out in the same order whatever order readdir gives.
  std::sort(headers.begin(), headers.end());
  if (GLOBAL_library.sslist == nullptr) GLOBAL_library.sslist = THD_new_session_list();
  THD_session *sess = THD_new_session(dir);
  if (GLOBAL_library.sslist == nullptr || sess == nullptr ||
      THD_session_list_add(GLOBAL_library.sslist, sess) != 0) {
    THD_free_session(sess);
    std::fprintf(stderr, "** out of memory reading session '%s'\n", dir);
    return -1;
  }
  // The newly read session becomes the current one.
  GLOBAL_library.sess_index = GLOBAL_library.sslist->session_count - 1;
  std::string folder = dir;
  if (folder.back() != '/') folder += '/';
  int count = 0;
  for (const std::string &h : headers) {
    std::string prefix;
    int view = 0;
    if (ends_with(h, ".hdr")) {
      prefix = h.substr(0, h.size() - 4);
      view = strip_view(prefix);
      // A ".hdr" file without a view tail is left out.
      if (view < 0) continue;  // not a dataset pair of a view
    } else {
      // A single file belongs to the first view under its bare name.
      prefix = h.substr(0, h.size() - (ends_with(h, ".gz") ? 7 : 4));
    }
    THD_dataset *ds = THD_open_dataset((folder + h).c_str());
    if (ds == nullptr) continue;  // the library said why
    ds->view_idx = view;
    // Every dataset read gets a fresh identifier, replacing any it had.
    UNIQ_idcode_fill(ds->idcode.str);
    const int row = row_of_prefix(sess, prefix);
    // Another view of a known prefix fills that row's empty cell. A new prefix, or a cell already
    // taken, adds the dataset through THD_session_add_dset.
    if (row >= 0 && sess->dset_rows[row][view] == nullptr) {
      sess->dset_rows[row][view] = ds;
    } else if (THD_session_add_dset(sess, ds) < 0) {
      THD_delete_dataset(ds, 0);
      continue;
    }
    ++count;
  }
  // The count of datasets placed in the session; -1 comes only from an unreadable folder or a
  // failed session setup.
  return count;
}

extern "C" void PLUTO_close_sessions(void) {
  THD_session_list *ssl = GLOBAL_library.sslist;
  if (ssl == nullptr) return;
  for (int s = 0; s < ssl->session_count; ++s) {
    THD_session *sess = ssl->session_arr[s];
    for (int r = 0; r < sess->row_count; ++r)
      for (int v = 0; v < THD_VIEWS_MAX; ++v) THD_delete_dataset(sess->dset_rows[r][v], 0);
  }
  THD_free_session_list(ssl, 1);
  GLOBAL_library.sslist = nullptr;
  // Leaves no session, so current_session() gives null until one is opened again.
  GLOBAL_library.sess_index = 0;
}

extern "C" const char *PLUTO_dataset_name(const THD_dataset *dset) {
  // The static buffer means each call overwrites the text the previous call returned.
  static char buf[THD_NAME_MAX + 16];
  if (dset == nullptr || dset->datablk == nullptr || dset->datablk->diskloc_rec == nullptr)
    return "(none)";
  const char *view = THD_view_name(dset->view_idx);
  std::snprintf(buf, sizeof buf, "%s.%s", dset->datablk->diskloc_rec->prefix,
                view != nullptr ? view : "?");
  return buf;
}

extern "C" THD_dataset *PLUTO_dataset_by_name(const char *name) {
  THD_session *sess = current_session();
  if (sess == nullptr || name == nullptr || *name == '\0') return nullptr;
  std::string stem = name, folder;
  // Names whose folder is not the session folder give null.
  if (!pluto::in_session_folder(stem, folder)) return nullptr;
  const size_t slash = stem.rfind('/');
  if (slash != std::string::npos) stem = stem.substr(slash + 1);
  // At most one file ending is removed.
  for (const char *ext : {".hdr", ".img.gz", ".img", ".nii.gz", ".nii"}) {
    if (ends_with(stem, ext)) {
      stem.resize(stem.size() - std::strlen(ext));
      break;
    }
  }
  const int view = strip_view(stem);
  const int row = row_of_prefix(sess, stem);
  if (row < 0) return nullptr;
  // With an explicit view, only that cell is used, even if it is empty.
  if (view >= 0) return get_session_dset(sess, row, view);
  // Otherwise the current view is tried first, then each view in order, until one holds a dataset.
  THD_dataset *ds = get_session_dset(sess, row, GLOBAL_library.view_index);
  for (int v = 0; ds == nullptr && v < get_nspaces(); ++v) ds = get_session_dset(sess, row, v);
  return ds;
}

extern "C" int PLUTO_dataset_fits(const THD_dataset *dset, const int masks[3], char *why,
                                  size_t whylen) {
  if (!ISVALID_DSET(dset) || !ISVALID_DATABLOCK(dset->datablk) || dset->datablk->brick_count < 1) {
    pluto::say(why, whylen, "not a valid dataset");
    return 0;
  }
  const int t = dset->type;
  // masks[0] screens anatomical types and masks[1] the rest. ANAT and FUNC need bit 1 and other
  // types need bit 2, so ANAT_GENERIC is tested as bit 2 of masks[0].
  const int kind_mask = (t == THD_TYPE_ANAT || t == THD_TYPE_ANAT_GENERIC) ? masks[0] : masks[1];
  const int kind_bit_of_type = (t == THD_TYPE_ANAT || t == THD_TYPE_FUNC) ? 1 : 2;
  if ((kind_mask & kind_bit_of_type) == 0) {
    pluto::say(why, whylen, "datasets of type code %d are not accepted", t);
    return 0;
  }
  const int nvals = dset->datablk->brick_count;
  // masks[2] holds both the shape bits and the voxel-kind bits.
  const int shape = nvals == 1 ? PLUGIN_SHAPE_ONE : PLUGIN_SHAPE_SERIES;
  if ((masks[2] & shape) == 0) {
    if (shape == PLUGIN_SHAPE_ONE)
      pluto::say(why, whylen, "it has 1 sub-brick; a time series is needed");
    else
      pluto::say(why, whylen, "it has %d sub-bricks; a single sub-brick is needed", nvals);
    return 0;
  }
  // Only the first sub-brick's kind is checked.
  const int kind = DSREC_BRICK_KIND(dset, 0);
  if ((masks[2] & kind_bit(kind)) == 0) {
    pluto::say(why, whylen, "voxels of kind %s are not accepted", kind_name(kind));
    return 0;
  }
  return 1;
}

extern "C" THD_dataset *PLUTO_find_dset(const BPT_idcode *id) {
  THD_session_list *ssl = GLOBAL_library.sslist;
  // An empty identifier never matches; sessions are searched in order and the first hit is
  // returned.
  if (id == nullptr || id->str[0] == '\0' || ssl == nullptr) return nullptr;
  for (int s = 0; s < ssl->session_count; ++s) {
    THD_find_result f = THD_dset_in_session(FIND_IDCODE, id, ssl->session_arr[s]);
    if (f.dset != nullptr) return f.dset;
  }
  return nullptr;
}

namespace {

// Why s cannot name a new dataset in the current session; "" when it can.
std::string prefix_problem(const char *s) {
  // The checks run in order, and the first failing one gives the reason.
  if (s == nullptr || s[0] == '\0') return "the prefix is empty";
  const size_t n = std::strlen(s);
  if (n > 200) return "the prefix is longer than 200 characters";
  std::string shown = s;
  bool bad_byte = false;
  for (char &ch : shown) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // Blanks and '/' make the name bad but are shown as they are; only control and non-ASCII bytes
    // are shown as '?'.
    if (c <= ' ' || c >= 127 || c == '/') bad_byte = true;
    if (c < ' ' || c >= 127) ch = '?';
  }
  const std::string p = s;
  shown = "'" + shown + "'";
  // ".", ".." and hidden names (which sessions skip) are no dataset names.
  if (p[0] == '.') return shown + " starts with '.'";
  if (bad_byte) return shown + " holds a blank, a '/' or a byte that is not printable";
  // For example, "out.nii" is refused.
  for (const char *ext : {".hdr", ".img", ".nii", ".gz"})
    if (ends_with(p, ext)) return shown + " ends with '" + ext + "', a dataset file ending";
  THD_session_list *ssl = GLOBAL_library.sslist;
  // Every session is checked for the prefix, but files are checked only in the current session's
  // folder.
  for (int i = 0; ssl != nullptr && i < ssl->session_count; ++i)
    if (row_of_prefix(ssl->session_arr[i], p) >= 0)
      return "dataset " + shown + " exists in the session";
  const std::string base = session_folder() + p;
  std::vector<std::string> files;
  // This covers a header for each view plus both single-file forms.
  for (int v = 0; v < get_nspaces(); ++v) files.push_back(base + "." + THD_view_name(v) + ".hdr");
  files.push_back(base + ".nii");
  files.push_back(base + ".nii.gz");
  for (const std::string &f : files)
    if (path_taken(f)) return "the file '" + f + "' exists";
  return "";
}

}  // namespace

// Returns 1 when the prefix is usable.
extern "C" int PLUTO_prefix_ok(const char *s) { return prefix_problem(s).empty() ? 1 : 0; }

extern "C" const char *PLUTO_prefix_refusal(const char *s, const char *heading) {
  // The returned text stays valid only until the next refusal overwrites this static string.
  static std::string box;
  const std::string why = prefix_problem(s);
  if (why.empty()) return nullptr;
  const std::string head = heading != nullptr ? heading : "Output Prefix is illegal";
  // The star lines are as wide as the longer of heading and reason: a 24-character heading with a
  // 30-character reason gets 30 stars.
  const std::string stars(std::max(head.size(), why.size()), '*');
  box = stars + "\n" + head + "\n" + why + "\n" + stars;
  return box.c_str();
}

extern "C" int PLUTO_add_dset(PLUGIN_interface *p, THD_dataset *dset, int action_code) {
  (void)p;
  (void)action_code;  // the dataset is stored the same way for every action
  THD_session *sess = current_session();
  if (dset == nullptr || sess == nullptr) {
    std::fprintf(stderr, "** PLUTO_add_dset: %s\n",
                 dset == nullptr ? "no dataset to add" : "no session");
    // On failure the dataset is deleted here, so the caller must not use it after a -1.
    THD_delete_dataset(dset, 0);
    ++g_failures;
    return -1;
  }
  // An existing identifier is kept.
  if (dset->idcode.str[0] == '\0') UNIQ_idcode_fill(dset->idcode.str);
  const int overwrite = THD_get_overwrite();
  // Overwriting is turned off for this one write, and the earlier setting is restored whatever the
  // write returns.
  THD_set_overwrite(0);
  const int written = THD_write_3dim_dataset(session_folder().c_str(), nullptr, dset, 1);
  THD_set_overwrite(overwrite);
  // A failed write and a failed session add are handled alike.
  if (!written || THD_session_add_dset(sess, dset) < 0) {
    std::fprintf(stderr, "** PLUTO_add_dset: dataset '%s' not added to the session\n",
                 PLUTO_dataset_name(dset));
    THD_delete_dataset(dset, 0);
    ++g_failures;
    return -1;
  }
  return 0;
}

extern "C" int PLUTO_failure_count(void) { return g_failures; }

// Each dataset's data file is checked and repointed if it was renamed between its compressed and
// plain names.
extern "C" void PLUTO_fixup_names(void) {
  THD_session_list *ssl = GLOBAL_library.sslist;
  for (int s = 0; ssl != nullptr && s < ssl->session_count; ++s) {
    THD_session *sess = ssl->session_arr[s];
    for (int r = 0; r < sess->row_count; ++r)
      for (int v = 0; v < THD_VIEWS_MAX; ++v) {
        THD_dataset *ds = sess->dset_rows[r][v];
        if (ds != nullptr && ds->datablk != nullptr && ds->datablk->diskloc_rec != nullptr)
          follow_data_file(ds->datablk->diskloc_rec);
      }
  }
}
