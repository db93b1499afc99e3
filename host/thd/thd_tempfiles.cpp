// thd_tempfiles.cpp -- temporary files of a dataset write are removed
// when the process is ended by SIGINT, SIGTERM or SIGHUP.
//
// While at least one temporary is tracked, a handler for the three
// signals removes every tracked file and then lets the signal take the
// action it had before (the default action ends the process).  Putting
// the finished files in place runs with the signals held back, so an
// interrupted program leaves either the old dataset or the complete new
// one, never a part.
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "thd_private.h"

namespace {

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
const int kSignalCount = 3;
const int kSlots = 8;

// Paths are copied into fixed storage before a slot is marked in use, so
// the handler only ever sees complete names.
char g_paths[kSlots][THD_NAME_MAX + 64];
volatile sig_atomic_t g_used[kSlots];
int g_tracked = 0;
struct sigaction g_previous[kSignalCount];

void remove_tracked(int sig) {
  for (int i = 0; i < kSlots; ++i)
    if (g_used[i]) unlink(g_paths[i]);
  for (int k = 0; k < kSignalCount; ++k)
    if (kSignals[k] == sig) sigaction(sig, &g_previous[k], nullptr);
  raise(sig);
}

void install_handlers() {
  for (int k = 0; k < kSignalCount; ++k) {
    struct sigaction now;
    sigaction(kSignals[k], nullptr, &g_previous[k]);
    // A signal the program ignores stays ignored.
    if (g_previous[k].sa_handler == SIG_IGN && !(g_previous[k].sa_flags & SA_SIGINFO)) continue;
    std::memset(&now, 0, sizeof now);
    now.sa_handler = remove_tracked;
    sigemptyset(&now.sa_mask);
    for (int s : kSignals) sigaddset(&now.sa_mask, s);
    now.sa_flags = SA_RESETHAND;
    sigaction(kSignals[k], &now, nullptr);
  }
}

void restore_handlers() {
  for (int k = 0; k < kSignalCount; ++k) {
    struct sigaction cur;
    sigaction(kSignals[k], nullptr, &cur);
    if (cur.sa_handler == remove_tracked) sigaction(kSignals[k], &g_previous[k], nullptr);
  }
}

}  // namespace

namespace thd {

bool track_temp(const std::string &path) {
  if (path.size() >= sizeof g_paths[0]) return false;
  for (int i = 0; i < kSlots; ++i) {
    if (g_used[i]) continue;
    std::memcpy(g_paths[i], path.c_str(), path.size() + 1);
    if (g_tracked++ == 0) install_handlers();
    g_used[i] = 1;
    return true;
  }
  return false;
}

void untrack_temp(const std::string &path) {
  for (int i = 0; i < kSlots; ++i) {
    if (!g_used[i] || path != g_paths[i]) continue;
    g_used[i] = 0;
    if (--g_tracked == 0) restore_handlers();
    return;
  }
}

SignalHold::SignalHold() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kSignals) sigaddset(&set, s);
  sigprocmask(SIG_BLOCK, &set, &saved_);
}

SignalHold::~SignalHold() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace thd
