// KOVA_suck_file: a whole file as one NUL-terminated text.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kova_text.h"

namespace {

constexpr size_t kFirstChunk = 64 * 1024;

// Read everything from fd into a growing buffer.  `hint` is the expected
// size (0 when unknown).  Returns the text or NULL.
char *read_all(int fd, size_t hint) {
  size_t cap = hint + 1 > kFirstChunk ? hint + 1 : kFirstChunk;
  size_t len = 0;
  char *buf = static_cast<char *>(std::malloc(cap));
  if (buf == nullptr) return nullptr;
  for (;;) {
    if (len + 1 >= cap) {
      if (cap > (static_cast<size_t>(-1) >> 2)) break;
      char *bigger = static_cast<char *>(std::realloc(buf, cap * 2));
      if (bigger == nullptr) break;
      buf = bigger;
      cap *= 2;
    }
    ssize_t got = read(fd, buf + len, cap - 1 - len);
    if (got == 0) {
      buf[len] = '\0';
      return buf;
    }
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    len += static_cast<size_t>(got);
  }
  std::free(buf);
  return nullptr;
}

}  // namespace

/* KOVA_suck_file
 *   path  in   file to read (not changed)
 *   returns a new text owned by the caller (free), or NULL when the file
 *   cannot be read.  Directories and devices other than pipes are refused. */
extern "C" char *KOVA_suck_file(const char *path) {
  if (path == nullptr || *path == '\0') return nullptr;
  int fd;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  struct stat sb;
  char *text = nullptr;
  if (fstat(fd, &sb) == 0 && (S_ISREG(sb.st_mode) || S_ISFIFO(sb.st_mode)))
    text = read_all(fd, S_ISREG(sb.st_mode) ? static_cast<size_t>(sb.st_size) : 0);
  close(fd);
  return text;
}
