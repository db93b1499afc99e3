// kova_outfile.cpp -- output files through temporaries; see kova_outfile.h.
#include "kova_outfile.h"

#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
const int kSignalCount = 3;
// At most this many temporaries are tracked at once; track fails when every slot is in use.
const int kSlots = 8;

// Names are copied into fixed storage before a slot is marked in use, so
// the handler only ever sees complete names.
char g_paths[kSlots][PATH_MAX];
// Read by the signal handler, hence volatile sig_atomic_t; a slot's name counts only while its
// flag is 1.
volatile sig_atomic_t g_used[kSlots];
volatile pid_t g_helper = 0;
// Number of used slots: the handlers are installed when it goes from 0 to 1 and put back when it
// returns to 0.
int g_tracked = 0;
// Indexed like kSignals: the action each signal had before install_handlers.
struct sigaction g_previous[kSignalCount];

void remove_tracked(int sig) {
  // kill and unlink may change errno, which the interrupted code may still read if the earlier
  // action returns.
  const int saved = errno;
  if (g_helper > 0) kill(g_helper, SIGTERM);
  for (int i = 0; i < kSlots; ++i)
    if (g_used[i]) unlink(g_paths[i]);
  // The caught signal gets its earlier action back and is raised again; because the handler's mask
  // blocks all three signals, it stays pending until the handler returns and then meets that
  // action, which by default ends the process.
  for (int k = 0; k < kSignalCount; ++k)
    if (kSignals[k] == sig) sigaction(sig, &g_previous[k], nullptr);
  errno = saved;
  raise(sig);
}

void install_handlers() {
  for (int k = 0; k < kSignalCount; ++k) {
    sigaction(kSignals[k], nullptr, &g_previous[k]);
    // A signal the program ignores stays ignored.
    if (g_previous[k].sa_handler == SIG_IGN && !(g_previous[k].sa_flags & SA_SIGINFO)) continue;
    struct sigaction now;
    std::memset(&now, 0, sizeof now);
    now.sa_handler = remove_tracked;
    sigemptyset(&now.sa_mask);
    // All three signals are blocked while the handler runs, so a second one cannot interrupt the
    // cleanup.
    for (int s : kSignals) sigaddset(&now.sa_mask, s);
    now.sa_flags = SA_RESETHAND;
    sigaction(kSignals[k], &now, nullptr);
  }
}

void restore_handlers() {
  for (int k = 0; k < kSignalCount; ++k) {
    struct sigaction cur;
    sigaction(kSignals[k], nullptr, &cur);
    // Only a signal still routed to remove_tracked is put back, so an action the program set
    // meanwhile, or one skipped as ignored, is left alone.
    if (cur.sa_handler == remove_tracked) sigaction(kSignals[k], &g_previous[k], nullptr);
  }
}

// Held signals for the life of a bookkeeping change.
struct Held {
  sigset_t old;
  Held() { KOVA_outfile_hold_signals(&old); }
  // Puts back the exact mask saved by the constructor, so a Held nested in another keeps the
  // signals held until the outer one ends.
  ~Held() { KOVA_outfile_release_signals(&old); }
};

bool track(const char *path) {
  const size_t n = std::strlen(path);
  // A name that does not fit a slot, NUL included, cannot be tracked.
  if (n >= sizeof g_paths[0]) return false;
  Held held;
  for (int i = 0; i < kSlots; ++i) {
    if (g_used[i]) continue;
    std::memcpy(g_paths[i], path, n + 1);
    if (g_tracked++ == 0) install_handlers();
    g_used[i] = 1;
    return true;
  }
  return false;
}

void untrack(const char *path) {
  Held held;
  for (int i = 0; i < kSlots; ++i) {
    if (!g_used[i] || std::strcmp(path, g_paths[i]) != 0) continue;
    // Only the first slot holding this name is freed; a name not tracked is ignored.
    g_used[i] = 0;
    if (--g_tracked == 0) restore_handlers();
    return;
  }
}

// The mode of the finished output: that of the regular file it replaces,
// or that of a new file under the current umask.
mode_t finished_mode(const char *target) {
  struct stat st;
  // Permission bits plus setuid, setgid and sticky of the file replaced; a symbolic link is not
  // regular, so its target's mode is not used.
  if (lstat(target, &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  // The umask can only be read by setting it, so it is set to 0 and put back at once; with umask
  // 022 the result is 0644.
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

extern "C" const char *KOVA_outfile_refusal(const char *target) {
  struct stat st;
  if (lstat(target, &st) != 0) return nullptr;
  if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return nullptr;
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISCHR(st.st_mode)) return "a character device";
  if (S_ISBLK(st.st_mode)) return "a block device";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  return "a special file";
}

extern "C" int KOVA_outfile_hidden(const char *target, const char *tag, char *name, size_t size) {
  const std::string path = target;
  const size_t slash = path.rfind('/');
  // For target "/data/out" and tag ".new" the pattern is "/data/.out.newXXXXXX"; a target without
  // '/' gives a name in the current folder.
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string pattern = dir + "." + base + tag + "XXXXXX";
  if (pattern.size() >= size) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(name, pattern.c_str(), pattern.size() + 1);
  // mkstemp replaces the six X characters, creates the file exclusively and opens it, or returns
  // -1 with errno set.
  return mkstemp(name);
}

extern "C" int KOVA_outfile_temp(const char *target, const char *tag, char *name, size_t size) {
  Held held;  // no window between creating the file and tracking it
  const int fd = KOVA_outfile_hidden(target, tag, name, size);
  if (fd < 0) return -1;
  int err = 0;
  // mkstemp creates the file with mode 0600, so the finished mode is set here and kept through the
  // rename.
  if (!track(name))
    err = EMFILE;
  else if (fchmod(fd, finished_mode(target)) != 0)
    err = errno;
  if (err == 0) return fd;
  close(fd);
  unlink(name);
  untrack(name);
  // close, unlink and untrack may change errno, so the first failure's code is set last.
  errno = err;
  return -1;
}

extern "C" int KOVA_outfile_commit(const char *name, const char *target) {
  // The temporary sits in the target's folder, so rename replaces the target in one step.
  if (rename(name, target) != 0) {
    const int err = errno;
    KOVA_outfile_discard(name, 1);
    errno = err;
    return -1;
  }
  // Tracking ends only after a successful rename; on failure the discard above removes and
  // untracks the temporary.
  untrack(name);
  return 0;
}

extern "C" void KOVA_outfile_discard(const char *name, int remove) {
  if (name == nullptr || name[0] == '\0') return;
  if (remove) unlink(name);
  untrack(name);
}

extern "C" void KOVA_outfile_set_helper(pid_t pid) { g_helper = pid; }

extern "C" void KOVA_outfile_hold_signals(sigset_t *old) {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kSignals) sigaddset(&set, s);
  sigprocmask(SIG_BLOCK, &set, old);
}

extern "C" void KOVA_outfile_release_signals(const sigset_t *old) {
  // SIG_SETMASK restores the saved mask exactly rather than unblocking the three signals.
  sigprocmask(SIG_SETMASK, old, nullptr);
}
