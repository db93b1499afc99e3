/*
 * Gives the test programs process, file and stream plumbing. run forks a child wired to three
 * pipes, feeds its input and drains both output pipes with poll, so neither side stalls on a full
 * pipe, then reaps it. capture_output and captured_output must come in pairs per descriptor: they
 * share saved_fds to put the original stream back. Regex keeps std::regex behind a pointer to a
 * private Compiled struct, so only this file instantiates the library's templates.
 */
#include "test_util.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <csignal>
#include <iostream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace kovatest {

RunResult run(const std::vector<std::string> &argv, const std::string &input,
              const std::string &cwd, const std::vector<std::string> &env) {
  RunResult r;
  // A program may exit before reading all its input: the write then fails
  // with EPIPE instead of ending the test.  The child gets the default back.
  signal(SIGPIPE, SIG_IGN);
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  // In the child, the pipe ends become descriptors 0, 1 and 2, and every original end is closed so
  // the parent sees end of file when the child exits.
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      close(fd);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    // putenv keeps the pointer it is given, so each setting is first copied with strdup.
    for (const std::string &kv : env) putenv(strdup(kv.c_str()));
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  // Without closing its copies of the child's ends, the parent would never see end of file on the
  // output pipes.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  size_t written = 0;
  int in_fd = in_pipe[1];
  // Empty input closes standard input at once, so the child reads end of file. Otherwise the write
  // end is made non-blocking, so a child that is not reading yet cannot stall the draining of its
  // output.
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  } else {
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  char buf[65536];
  while (out_fd >= 0 || err_fd >= 0) {
    struct pollfd fds[3];
    int n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < n; ++k) {
      if (!fds[k].revents) continue;
      int fd = fds[k].fd;
      // A child that closed its standard input makes the write fail (EPIPE, SIGPIPE being
      // ignored), and the remaining input is then treated as written.
      if (fd == in_fd) {
        ssize_t w = write(in_fd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 && errno != EAGAIN) written = input.size();
        if (written >= input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      ssize_t got = read(fd, buf, sizeof buf);
      if (got > 0) {
        (fd == out_fd ? r.out : r.err).append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fd);
        (fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  int status = 0;
  waitpid(pid, &status, 0);
  // Worked: a plain exit 3 gives 3, and a child killed by SIGKILL (9) gives 137.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kovatest.XXXXXX").string();
  // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// A file that cannot be opened yields no characters, so the result is "", as for an empty file.
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

namespace {

// The descriptor each captured stream had before its capture (-1: none).
int saved_fds[3] = {-1, -1, -1};

void flush_streams() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
}

}  // namespace

void capture_output(int fd) {
  // Only descriptors 1 and 2 are accepted, and a second capture before the read-back is refused,
  // because it would overwrite the saved original.
  if (fd < 1 || fd > 2 || saved_fds[fd] >= 0) throw std::logic_error("capture_output");
  flush_streams();
  FILE *sink = std::tmpfile();
  if (sink == nullptr) throw std::runtime_error("tmpfile");
  saved_fds[fd] = dup(fd);
  const bool redirected = saved_fds[fd] >= 0 && dup2(fileno(sink), fd) >= 0;
  std::fclose(sink);  // the descriptor `fd` keeps the file open
  if (!redirected) throw std::runtime_error("dup2");
}

std::string captured_output(int fd) {
  if (fd < 1 || fd > 2 || saved_fds[fd] < 0) throw std::logic_error("captured_output");
  flush_streams();
  std::string text;
  char buf[65536];
  ssize_t got;
  // Writes through fd left the shared offset at the end of the file, so pread reads from offset 0
  // onward without depending on that offset.
  for (off_t at = 0; (got = pread(fd, buf, sizeof buf, at)) > 0; at += got)
    text.append(buf, static_cast<size_t>(got));
  dup2(saved_fds[fd], fd);
  close(saved_fds[fd]);
  saved_fds[fd] = -1;
  return text;
}

struct Regex::Compiled {
  std::regex re;
};

Regex::Regex(const std::string &pattern) : compiled_(new Compiled{std::regex(pattern)}) {}

// Defined here, where Compiled is complete, because unique_ptr must delete it.
Regex::~Regex() = default;

namespace {

void keep_groups(const std::smatch &m, std::vector<std::string> *groups) {
  if (groups == nullptr) return;
  groups->clear();
  for (const auto &g : m) groups->push_back(g.str());
}

}  // namespace

bool Regex::match(const std::string &text, std::vector<std::string> *groups) const {
  std::smatch m;
  const bool found = std::regex_match(text, m, compiled_->re);
  if (found) keep_groups(m, groups);
  return found;
}

bool Regex::search(const std::string &text, std::vector<std::string> *groups) const {
  std::smatch m;
  const bool found = std::regex_search(text, m, compiled_->re);
  if (found) keep_groups(m, groups);
  return found;
}

std::string Regex::replace(const std::string &text, const std::string &with) const {
  return std::regex_replace(text, compiled_->re, with);
}

}  // namespace kovatest
