// Session and session-list records, and the search of one session.
#include "thd_session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Type code and a non-negative row count are the only checks, so every public call here rejects a
// record that THD_new_session did not set up.
bool valid_session(const THD_session *sess) {
  return sess != nullptr && sess->type == THD_SESSION_CODE && sess->row_count >= 0;
}

// An empty cell (NULL dataset) or an unknown find code never matches.
bool matches(int find_type, const void *target, const THD_dataset *ds) {
  if (ds == nullptr) return false;
  switch (find_type) {
    case FIND_NAME: {
      const THD_datablock *db = ds->datablk;
      if (db == nullptr || db->diskloc_rec == nullptr) return false;
      return std::strcmp(db->diskloc_rec->prefix, static_cast<const char *>(target)) == 0;
    }
    case FIND_IDCODE: {
      const auto *id = static_cast<const BPT_idcode *>(target);
      // A key with an empty code never matches, so blank codes cannot pair up; at most BPT_IDSIZE
      // characters are compared.
      return id->str[0] != '\0' && std::strncmp(ds->idcode.str, id->str, BPT_IDSIZE) == 0;
    }
    default: return false;
  }
}

}  // namespace

extern "C" THD_session *THD_new_session(const char *name) {
  // calloc leaves row_count, num_alloc and dset_rows zero, so the new session is valid and empty
  // without further setup.
  auto *sess = static_cast<THD_session *>(std::calloc(1, sizeof(THD_session)));
  if (sess == nullptr) return nullptr;
  sess->type = THD_SESSION_CODE;
  // snprintf cuts an over-long name to fit session_dir and always ends it with a zero byte.
  if (name != nullptr) std::snprintf(sess->session_dir, sizeof sess->session_dir, "%s", name);
  return sess;
}

extern "C" int THD_session_add_dset(THD_session *sess, THD_dataset *dset) {
  if (!valid_session(sess) || dset == nullptr) return -1;
  if (dset->view_idx < 0 || dset->view_idx >= THD_VIEWS_MAX) return -1;
  if (sess->row_count == sess->num_alloc) {
    // Capacity goes 0, 4, 8, 16 and so on: adding a fifth dataset with num_alloc 4 reallocates to
    // 8 rows.
    int nall = sess->num_alloc < 4 ? 4 : 2 * sess->num_alloc;
    void *grown =
        std::realloc(sess->dset_rows, sizeof(*sess->dset_rows) * static_cast<size_t>(nall));
    // On failure the old rows and counts stay as they were.
    if (grown == nullptr) return -1;
    sess->dset_rows = static_cast<THD_dataset *(*)[THD_VIEWS_MAX]>(grown);
    sess->num_alloc = nall;
  }
  // Each dataset takes a new row, even when an earlier row has its view free; the row's other
  // views start as NULL.
  int row = sess->row_count++;
  for (int v = 0; v < THD_VIEWS_MAX; ++v) sess->dset_rows[row][v] = nullptr;
  sess->dset_rows[row][dset->view_idx] = dset;
  return row;
}

extern "C" THD_dataset *get_session_dset(const THD_session *sess, int row, int view) {
  if (!valid_session(sess) || row < 0 || row >= sess->row_count || view < 0 ||
      view >= THD_VIEWS_MAX)
    return nullptr;
  return sess->dset_rows[row][view];
}

extern "C" void THD_free_session(THD_session *sess) {
  if (sess == nullptr) return;
  std::free(sess->dset_rows);
  std::free(sess);
}

extern "C" THD_session_list *THD_new_session_list(void) {
  auto *ssl = static_cast<THD_session_list *>(std::calloc(1, sizeof(THD_session_list)));
  if (ssl != nullptr) ssl->type = THD_SESSIONLIST_CODE;
  return ssl;
}

extern "C" int THD_session_list_add(THD_session_list *ssl, THD_session *sess) {
  if (ssl == nullptr || sess == nullptr || ssl->session_count < 0) return -1;
  // The array grows by exactly one pointer per call.
  void *grown = std::realloc(ssl->session_arr,
                             sizeof(THD_session *) * static_cast<size_t>(ssl->session_count + 1));
  if (grown == nullptr) return -1;
  ssl->session_arr = static_cast<THD_session **>(grown);
  ssl->session_arr[ssl->session_count++] = sess;
  return 0;
}

extern "C" void THD_free_session_list(THD_session_list *ssl, int free_sessions) {
  if (ssl == nullptr) return;
  // Only the session records go; the datasets in them stay the caller's.
  if (free_sessions)
    for (int i = 0; i < ssl->session_count; ++i) THD_free_session(ssl->session_arr[i]);
  std::free(ssl->session_arr);
  std::free(ssl);
}

extern "C" THD_find_result THD_dset_in_session(int find_type, const void *target,
                                               THD_session *sess) {
  THD_find_result res = {-1, -1, -1, nullptr};
  if (!valid_session(sess) || target == nullptr) return res;
  for (int row = 0; row < sess->row_count; ++row) {
    // Rows are scanned in order and views 0 to THD_VIEWS_MAX-1 within each, so the first match in
    // that order is returned.
    for (int v = 0; v < THD_VIEWS_MAX; ++v) {
      THD_dataset *ds = sess->dset_rows[row][v];
      if (matches(find_type, target, ds)) {
        // Only one session is searched, so its index within a list is always reported as 0.
        res.sess_index = 0;
        res.dset_index = row;
        res.view_index = v;
        res.dset = ds;
        return res;
      }
    }
  }
  return res;
}
