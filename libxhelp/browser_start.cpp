// xhelp_start_browser: the web browser started in the background, without
// a shell, with the address as one argument.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "xhelp_private.h"

namespace {

bool is_executable_file(const char *path) {
  struct stat sb;
  return stat(path, &sb) == 0 && S_ISREG(sb.st_mode) && access(path, X_OK) == 0;
}

// The argument vector: the command (whole when it names a program file,
// otherwise split at white space), then the address.  `words` receives the
// storage to release.  NULL when the command is blank or memory runs out.
char **build_argv(const char *command, const char *url, char **words) {
  *words = strdup(command);
  if (*words == nullptr) return nullptr;
  const size_t max_args = std::strlen(command) / 2 + 3;
  char **argv = static_cast<char **>(std::calloc(max_args, sizeof(char *)));
  if (argv == nullptr) return nullptr;
  size_t n = 0;
  if (is_executable_file(command)) {
    argv[n++] = *words;
  } else {
    char *p = *words;
    while (*p) {
      while (*p && std::isspace(static_cast<unsigned char>(*p))) *p++ = '\0';
      if (*p == '\0') break;
      argv[n++] = p;
      while (*p && !std::isspace(static_cast<unsigned char>(*p))) ++p;
    }
  }
  if (n == 0) {
    std::free(argv);
    return nullptr;
  }
  argv[n++] = const_cast<char *>(url);
  argv[n] = nullptr;
  return argv;
}

// In the browser's own process: a fresh session, plain signal handling,
// no descriptors of the host beyond the standard three, standard input
// from /dev/null.
[[noreturn]] void exec_browser(char **argv, const char *failure, size_t failure_len) {
  setsid();
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig : {SIGCHLD, SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
  const int null_fd = open("/dev/null", O_RDONLY);
  if (null_fd >= 0 && null_fd != 0) {
    dup2(null_fd, 0);
    close(null_fd);
  }
  closefrom(3);
  execvp(argv[0], argv);
  ssize_t ignored = write(2, failure, failure_len);
  (void)ignored;
  _exit(127);
}

}  // namespace

/* xhelp_start_browser -- see xhelp_private.h. */
extern "C" int xhelp_start_browser(const char *command, const char *url) {
  if (command == nullptr || url == nullptr) return -1;
  char *words = nullptr;
  char **argv = build_argv(command, url, &words);
  if (argv == nullptr) {
    std::free(words);
    return -1;
  }
  char failure[512];
  const int flen =
      std::snprintf(failure, sizeof failure, "** cannot start web browser %s\n", argv[0]);
  const size_t failure_len =
      flen < 0 ? 0 : (static_cast<size_t>(flen) < sizeof failure ? flen : sizeof failure - 1);
  std::fflush(nullptr);

  // Two forks: the middle process ends at once and is reaped here, so the
  // browser is nobody's child in this program and never left unreaped.
  const pid_t middle = fork();
  if (middle == 0) {
    const pid_t browser = fork();
    if (browser == 0) exec_browser(argv, failure, failure_len);
    _exit(browser < 0 ? 1 : 0);
  }
  int result = -1;
  if (middle > 0) {
    int status = 0;
    pid_t got;
    do {
      got = waitpid(middle, &status, 0);
    } while (got < 0 && errno == EINTR);
    // ECHILD: the host reaps its children itself (or ignores SIGCHLD).
    if (got < 0 ? errno == ECHILD : (WIFEXITED(status) && WEXITSTATUS(status) == 0)) result = 0;
  }
  std::free(argv);
  std::free(words);
  return result;
}
