// Identifier codes: new unique codes, and codes re-derived from a file's
// absolute path.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "libvolcore.h"
#include "thd_session.h"
#include "uniq.h"

namespace {

constexpr int kPrefixLen = 3;

bool valid_dataset(const THD_dataset *ds) {
  return ds != nullptr && ds->type >= 0 && ds->type <= 3 && ds->view_idx >= 0 &&
         ds->view_idx < get_nspaces() && ds->datablk != nullptr &&
         ds->datablk->type == THD_DATABLOCK_CODE;
}

}  // namespace

/* BPT_new_idcode: a new record; code from UNIQ_idcode_fill, date the local
 * time as the 24-character date text without its newline. */
extern "C" BPT_idcode BPT_new_idcode(void) {
  BPT_idcode id;
  std::memset(&id, 0, sizeof id);
  UNIQ_idcode_fill(id.str);
  time_t now = time(nullptr);
  char buf[64];
  // ctime_r writes the same text as ctime, without the shared buffer.
  if (ctime_r(&now, buf) != nullptr) {
    // At most 47 characters; byte 47 stays zero.
    size_t len = strnlen(buf, BPT_IDDATE - 1);
    std::memcpy(id.date, buf, len);
    if (len > 0 && id.date[len - 1] == '\n') id.date[len - 1] = '\0';
  }
  return id;
}

/* BPT_hash_idcode: positions 3..30 of dset's code from UNIQ_hashcode of the
 * resolved path (the given path when it does not resolve), zero-filled
 * when the hash is short; position 31 zeroed; prefix and date kept. */
extern "C" void BPT_hash_idcode(const char *path, THD_dataset *dset) {
  if (path == nullptr || path[0] == '\0' || !valid_dataset(dset)) return;
  char *resolved = realpath(path, nullptr);
  char *hash = UNIQ_hashcode(resolved != nullptr ? resolved : path);
  std::free(resolved);
  if (hash == nullptr) return;
  // At most 28 characters from position 3 of the hash; the positions it
  // does not reach, and position 31, become zero bytes.
  size_t hlen = std::strlen(hash);
  size_t ncopy = hlen > kPrefixLen ? hlen - kPrefixLen : 0;
  if (ncopy > BPT_IDSIZE - 1 - kPrefixLen) ncopy = BPT_IDSIZE - 1 - kPrefixLen;
  std::memset(dset->idcode.str + kPrefixLen, 0, BPT_IDSIZE - kPrefixLen);
  if (ncopy > 0) std::memcpy(dset->idcode.str + kPrefixLen, hash + kPrefixLen, ncopy);
  std::free(hash);
}
