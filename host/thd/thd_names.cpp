// thd_names.cpp -- view spaces, file names of a dataset, compression codes.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "thd_private.h"

namespace {
// A view's index is its position in this list, which is the value stored in view_idx.
const char *const kViewNames[] = {"native", "aligned", "standard"};
const int kViews = 3;
}  // namespace

extern "C" int get_nspaces(void) { return kViews; }

extern "C" const char *THD_view_name(int view) {
  return (view >= 0 && view < kViews) ? kViewNames[view] : nullptr;
}

namespace thd {

bool ends_with(const std::string &s, const char *tail) {
  size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

bool file_exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool set_name(char *field, const std::string &text) {
  // The text plus its terminating zero must fit within THD_NAME_MAX; otherwise the field is left
  // untouched.
  if (text.size() >= THD_NAME_MAX) return false;
  std::memcpy(field, text.c_str(), text.size() + 1);
  return true;
}

// The name's last part denotes a folder: empty after a slash, "." or "..".
bool names_folder(const std::string &p) {
  const size_t slash = p.rfind('/');
  const std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
  return last.empty() || last == "." || last == "..";
}

// Strip a trailing ".VIEW" from `stem`; the view's index, or -1.
int strip_view(std::string &stem) {
  for (int v = 0; v < kViews; ++v) {
    const std::string tail = std::string(".") + kViewNames[v];
    // The stem must keep something before the tail, so ".native" on its own is not stripped.
    if (ends_with(stem, tail.c_str()) && stem.size() > tail.size()) {
      stem.resize(stem.size() - tail.size());
      return v;
    }
  }
  return -1;
}

bool apply_prefix(THD_diskloc *dk, const char *pname, int *view, std::string &why) {
  *view = -1;
  // The name must be non-empty and shorter than THD_NAME_MAX, and its last part must not be a
  // folder.
  if (pname == nullptr || *pname == '\0') {
    why = "the name is empty";
    return false;
  }
  std::string p(pname);
  if (p.size() >= THD_NAME_MAX) {
    why = "the name is too long (" + std::to_string(p.size()) + " characters)";
    return false;
  }
  if (names_folder(p)) {
    why = "'" + p + "' names a folder, not a dataset";
    return false;
  }
  std::string dir;
  size_t slash = p.rfind('/');
  if (slash != std::string::npos) {
    dir = p.substr(0, slash + 1);
    p = p.substr(slash + 1);
  }
  int form = THD_STORAGE_PAIR;
  // Plain data files unless the name asks for compression: every NIfTI
  // reader knows a plain pair.
  int gz = 0;
  int named_view = -1;
  struct Ending {
    const char *text;
    int form;
    int gz;
  };
  static const Ending endings[] = {{".nii.gz", THD_STORAGE_SINGLE, 1},
                                   {".nii", THD_STORAGE_SINGLE, 0},
                                   {".img.gz", THD_STORAGE_PAIR, 1},
                                   {".hdr", THD_STORAGE_PAIR, 0},
                                   {".img", THD_STORAGE_PAIR, 0}};
  // Endings are tried in table order, so ".nii.gz" is matched before ".nii". For example,
  // "d/x.aligned.img.gz" gives directory "d/", prefix "x", a compressed pair and view 1.
  for (const Ending &e : endings) {
    if (ends_with(p, e.text) && p.size() > std::strlen(e.text)) {
      p.resize(p.size() - std::strlen(e.text));
      form = e.form;
      gz = e.gz;
      // A pair's file name carries the view: "x.native.hdr" is dataset x.
      if (form == THD_STORAGE_PAIR) named_view = strip_view(p);
      break;
    }
  }
  // Stripping an ending can leave a folder name: "..nii" becomes ".".
  if (p == "." || p == "..") {
    why = "'" + std::string(pname) + "' names a folder, not a dataset";
    return false;
  }
  if (p[0] == '.') {
    why = "'" + p + "' is a hidden name (it starts with '.'), which sessions do not list";
    return false;
  }
  // With no folder in the name, the existing directory is kept; the return values are not checked
  // because the prefix is already shorter than the limit.
  if (!dir.empty()) set_name(dk->directory_name, dir);
  set_name(dk->prefix, p);
  dk->storage_form = form;
  dk->compressed = gz;
  *view = named_view;
  return true;
}

bool update_file_names(THD_diskloc *dk, int view) {
  std::string base = std::string(dk->directory_name) + dk->prefix;
  std::string head, data;
  // A single file uses one path for both header and data; a pair puts the view in both names, for
  // example "./x.native.hdr" and "./x.native.img.gz".
  if (dk->storage_form == THD_STORAGE_SINGLE) {
    head = data = base + (dk->compressed ? ".nii.gz" : ".nii");
  } else {
    const char *vname = THD_view_name(view);
    if (vname == nullptr) return false;
    head = base + "." + vname + ".hdr";
    data = base + "." + vname + (dk->compressed ? ".img.gz" : ".img");
  }
  // Both lengths are checked before either field is written, so a failure leaves the record
  // unchanged.
  if (head.size() >= THD_NAME_MAX || data.size() >= THD_NAME_MAX) return false;
  set_name(dk->header_path, head);
  set_name(dk->data_path, data);
  return true;
}

}  // namespace thd

extern "C" int COMPRESS_filecode(const char *fname) {
  if (fname == nullptr || *fname == '\0') return COMPRESS_NOFILE;
  std::string name(fname);
  // If the exact name is missing, the same name with ".gz" added is tried.
  if (!thd::file_exists(name)) {
    name += ".gz";
    if (!thd::file_exists(name)) return COMPRESS_NOFILE;
  }
  FILE *fp = std::fopen(name.c_str(), "rb");
  if (fp == nullptr) return COMPRESS_NONE;
  unsigned char magic[2] = {0, 0};
  size_t got = std::fread(magic, 1, 2, fp);
  std::fclose(fp);
  // A file whose first two bytes are the gzip magic counts as gzip, and a file that cannot be
  // opened counts as uncompressed.
  return (got == 2 && magic[0] == 0x1f && magic[1] == 0x8b) ? COMPRESS_GZIP : COMPRESS_NONE;
}
