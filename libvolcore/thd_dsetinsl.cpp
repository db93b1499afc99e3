// Finding a dataset in a list of sessions.
#include "libvolcore.h"

/* THD_dset_in_sessionlist: search session `index` first (when in range),
 * then the others in order; a hit carries its session index.  Invalid list:
 * all indices -1; a miss: the last search's result (dataset NULL). */
extern "C" THD_find_result THD_dset_in_sessionlist(int find_type, const void *target,
                                                   THD_session_list *ssl, int index) {
  THD_find_result res = {0, 0, 0, nullptr};
  if (ssl == nullptr || ssl->type != THD_SESSIONLIST_CODE || ssl->session_count <= 0 ||
      ssl->session_arr == nullptr) {
    res.sess_index = res.dset_index = res.view_index = -1;
    return res;
  }
  if (index >= 0 && index < ssl->session_count) {
    res = THD_dset_in_session(find_type, target, ssl->session_arr[index]);
    if (res.dset != nullptr) {
      res.sess_index = index;
      return res;
    }
  }
  for (int is = 0; is < ssl->session_count; ++is) {
    if (is == index) continue;
    res = THD_dset_in_session(find_type, target, ssl->session_arr[is]);
    if (res.dset != nullptr) {
      res.sess_index = is;
      return res;
    }
  }
  return res;
}
