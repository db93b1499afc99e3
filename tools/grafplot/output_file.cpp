// Output files of grafplot; see output_file.h.
#include "output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace grafplot {

namespace {

// Temporaries to remove on a signal.  The handler only reads these slots;
// the strings are owned here and released with the registration.
constexpr int kSlots = 4;
// Each slot holds a strdup'd path or null; slots are changed only while SignalsHeld blocks SIGINT,
// SIGTERM and SIGHUP, so the handler sees either the old value or the new one.
char *volatile temporaries[kSlots];
// Process id of a running helper to stop on a signal; 0 means none.
volatile pid_t helper = 0;

// Stops the helper, unlinks every registered temporary, then restores the default action and
// re-raises, so the process still ends by the same signal.
void on_signal(int sig) {
  const int saved = errno;
  if (helper > 0) kill(helper, SIGTERM);
  for (int i = 0; i < kSlots; i++)
    if (temporaries[i]) unlink(temporaries[i]);
  signal(sig, SIG_DFL);
  errno = saved;
  raise(sig);
}

// Takes the first free slot; false when strdup fails or all four slots are in use, and the copy is
// then freed.
bool register_temp(const std::string &path) {
  char *copy = strdup(path.c_str());
  if (!copy) return false;
  SignalsHeld held;
  for (int i = 0; i < kSlots; i++)
    if (!temporaries[i]) {
      temporaries[i] = copy;
      return true;
    }
  free(copy);
  return false;
}

// Clears every slot equal to path, so a duplicate registration is released too.
void unregister_temp(const std::string &path) {
  SignalsHeld held;
  for (int i = 0; i < kSlots; i++)
    if (temporaries[i] && path == temporaries[i]) {
      free(temporaries[i]);
      temporaries[i] = nullptr;
    }
}

const char *kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// The mode of the finished file: that of the regular file it replaces, or
// that of a new file under the current umask.
mode_t finished_mode(const std::string &target) {
  struct stat st;
  // lstat does not follow a link, so a symlinked target gets the new-file mode; 07777 keeps
  // permission, setuid, setgid and sticky bits.
  if (lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  // The umask can only be read by setting it, so it is set back at once; a mask of 022 gives 0644.
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

SignalsHeld::SignalsHeld() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
  sigprocmask(SIG_BLOCK, &set, &old);
}

SignalsHeld::~SignalsHeld() { sigprocmask(SIG_SETMASK, &old, nullptr); }

// Empty means writable: a missing target (ENOENT), a regular file, or a symlink, which rename
// later replaces as a link.
std::string output_refusal(const std::string &target) {
  struct stat st;
  if (lstat(target.c_str(), &st) != 0) {
    if (errno == ENOENT) return "";
    return strerror(errno);
  }
  if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return "";
  return std::string("it is ") + kind_of(st.st_mode) + ", not a regular file";
}

// "plot.ps" gives ".", "/plot.ps" gives "/", "a/b.ps" gives "a".
std::string folder_of(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// On any failure the returned TempFile has fd -1, nothing left on disk, and *error set.
TempFile make_temp(const std::string &target, std::string *error) {
  TempFile t;
  const std::string pattern = folder_of(target) + "/.grafplot-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  SignalsHeld held;  // no window between creating and registering
  const int fd = mkstemp(buf.data());
  if (fd < 0) {
    *error = strerror(errno);
    return t;
  }
  t.path = buf.data();
  if (!register_temp(t.path)) {
    unlink(t.path.c_str());
    close(fd);
    *error = "too many temporary files";
    return t;
  }
  if (fchmod(fd, finished_mode(target)) != 0) {
    *error = strerror(errno);
    close(fd);
    unlink(t.path.c_str());
    unregister_temp(t.path);
    return t;
  }
  t.fd = fd;
  return t;
}

void discard_temp(TempFile *t) {
  if (t->fd >= 0) close(t->fd);
  t->fd = -1;
  if (!t->path.empty()) {
    unlink(t->path.c_str());
    unregister_temp(t->path);
    t->path.clear();
  }
}

bool commit_temp(TempFile *t, const std::string &target, std::string *error) {
  const bool closed = close(t->fd) == 0;
  // close_errno is saved before later calls can change errno.
  const int close_errno = errno;
  t->fd = -1;
  if (!closed) {
    *error = strerror(close_errno);
  } else if (rename(t->path.c_str(), target.c_str()) != 0) {
    *error = strerror(errno);
  } else {
    unregister_temp(t->path);
    t->path.clear();
    return true;
  }
  // A failed close or rename removes the temporary.
  discard_temp(t);
  return false;
}

void remove_temporaries_on_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  // While the handler runs, the other two signals wait.
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&sa.sa_mask, s);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    // A signal ignored by the caller (nohup, a background job) stays ignored.
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(s, &sa, nullptr);
  }
}

void set_helper_process(pid_t pid) { helper = pid; }

}  // namespace grafplot
