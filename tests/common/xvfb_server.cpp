/*
 * Starts Xvfb as a child that picks its own display number and writes it to the pipe named by
 * -displayfd. The constructor reads that number, and the destructor stops and reaps the server. A
 * failure leaves pid_ or display_ unset, so ok() reports it instead of the constructor throwing.
 */
#include "xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace kovatest {

namespace {

// Polls every 20 ms for up to `ms`. ECHILD also counts as gone, since there is then no child left
// to wait for.
bool wait_gone(pid_t pid, int ms) {
  for (int waited = 0; waited < ms; waited += 20) {
    const pid_t got = waitpid(pid, nullptr, WNOHANG);
    if (got == pid || (got < 0 && errno == ECHILD)) return true;
    usleep(20000);
  }
  return false;
}

}  // namespace

XvfbServer::XvfbServer(const std::vector<std::string> &screens) {
  int fds[2];
  if (pipe(fds) != 0) return;
  std::vector<std::string> args = {"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]),
                                   "-nolisten",     "tcp",        "-noreset"};
  for (size_t k = 0; k < screens.size(); ++k) {
    args.push_back("-screen");
    args.push_back(std::to_string(k));
    args.push_back(screens[k]);
  }
  if (screens.size() > 1) args.push_back("+xinerama");
  pid_ = fork();
  if (pid_ == 0) {
    close(fds[0]);
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    return;
  }
  std::string number;
  // Reads the number one byte at a time until a newline or end of file. Each pass adds 200 ms
  // whether or not a byte came, so the wait ends after at most 100 passes.
  for (int waited = 0; waited < 20000;) {
    struct pollfd p = {fds[0], POLLIN, 0};
    const int r = poll(&p, 1, 200);
    waited += 200;
    if (r <= 0) continue;
    char c;
    const ssize_t got = read(fds[0], &c, 1);
    if (got <= 0 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (!number.empty()) display_ = ":" + number;
}

XvfbServer::~XvfbServer() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // SIGTERM first, then SIGKILL after 5 s without an exit; both paths reap the child.
  if (!wait_gone(pid_, 5000)) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::vector<std::string> widget_sanitizer_env() {
  const char *asan = std::getenv("ASAN_OPTIONS");
  return {std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":fast_unwind_on_malloc=0",
          "LSAN_OPTIONS=suppressions=" KOVA_TEST_COMMON_DIR "/xmhtml.supp"};
}

}  // namespace kovatest
