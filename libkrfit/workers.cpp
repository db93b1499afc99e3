// workers.cpp -- forked worker processes and the gathering of their
// results; see workers.h.
#include "workers.h"

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

namespace krvex {

namespace {

// A message from a worker: this header, then count * width floats.
struct ChunkHeader {
  int64_t first;
  int64_t count;
};

struct Worker {
  pid_t pid = -1;
  int fd = -1;
  std::vector<char> pending;        // bytes received but not yet a whole message
  int err_fd = -1;                  // the worker's standard error
  std::string err_pending;          // the start of a line not yet ended
  std::map<std::string, int> said;  // lines so far, with their counts
};

// The workers' standard error, passed on line by line.  Workers run the
// same code on other data, so a message (a model's complaint about its
// settings, say) would come once from each: the n-th copy of a line is
// passed on only when no worker has said it n times already.
class ErrorLines {
 public:
  void take(Worker &w, const char *data, size_t n, bool end) {
    w.err_pending.append(data, n);
    size_t start = 0, nl;
    while ((nl = w.err_pending.find('\n', start)) != std::string::npos) {
      pass_on(w, w.err_pending.substr(start, nl + 1 - start));
      start = nl + 1;
    }
    w.err_pending.erase(0, start);
    if (end && !w.err_pending.empty()) {
      pass_on(w, w.err_pending + "\n");
      w.err_pending.clear();
    }
  }
  // Reads the rest of a worker's standard error, up to its end.
  void drain(Worker &w) {
    if (w.err_fd < 0) return;
    char buf[4096];
    ssize_t got;
    while ((got = read(w.err_fd, buf, sizeof buf)) != 0) {
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) break;
      take(w, buf, static_cast<size_t>(got), false);
    }
    take(w, buf, 0, true);
    close(w.err_fd);
    w.err_fd = -1;
  }

 private:
  void pass_on(Worker &w, const std::string &line) {
    const int n = ++w.said[line];
    int &shown = shown_[line];
    if (n <= shown) return;
    shown = n;
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  }
  std::map<std::string, int> shown_;
};

bool write_all(int fd, const void *data, size_t bytes) {
  const char *p = static_cast<const char *>(data);
  while (bytes > 0) {
    const ssize_t done = write(fd, p, bytes);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    p += done;
    bytes -= static_cast<size_t>(done);
  }
  return true;
}

// The worker's life: its chunks in turn, each sent as soon as done.
[[noreturn]] void work_chunks(int fd, int64_t count, int width, int jobs, int chunk, int index,
                              const ItemWork &work) {
  std::vector<float> block(static_cast<size_t>(chunk) * width);
  for (int64_t first = static_cast<int64_t>(index) * chunk; first < count;
       first += static_cast<int64_t>(jobs) * chunk) {
    const int64_t n = count - first < chunk ? count - first : chunk;
    for (int64_t i = 0; i < n; ++i) work(first + i, &block[static_cast<size_t>(i) * width]);
    const ChunkHeader head{first, n};
    if (!write_all(fd, &head, sizeof head) ||
        !write_all(fd, block.data(), sizeof(float) * static_cast<size_t>(n) * width))
      _exit(3);
  }
  _exit(close(fd) == 0 ? 0 : 3);
}

// Take the whole messages out of `w.pending`; false for a malformed one.
bool take_messages(Worker &w, int64_t count, int width, std::vector<float> &results,
                   int64_t &done) {
  size_t at = 0;
  for (;;) {
    if (w.pending.size() - at < sizeof(ChunkHeader)) break;
    ChunkHeader head;
    std::memcpy(&head, &w.pending[at], sizeof head);
    if (head.first < 0 || head.count < 1 || head.first > count - head.count) return false;
    const size_t body = sizeof(float) * static_cast<size_t>(head.count) * width;
    if (w.pending.size() - at - sizeof head < body) break;
    std::memcpy(&results[static_cast<size_t>(head.first) * width], &w.pending[at + sizeof head],
                body);
    done += head.count;
    at += sizeof head + body;
  }
  w.pending.erase(w.pending.begin(), w.pending.begin() + static_cast<std::ptrdiff_t>(at));
  return true;
}

std::string describe_status(int status) {
  if (WIFSIGNALED(status))
    return std::string("was killed by signal ") + std::to_string(WTERMSIG(status)) + " (" +
           strsignal(WTERMSIG(status)) + ")";
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  return "ended abnormally";
}

void stop_all(std::vector<Worker> &workers) {
  for (Worker &w : workers) {
    if (w.fd >= 0) close(w.fd);
    if (w.err_fd >= 0) close(w.err_fd);
    w.fd = w.err_fd = -1;
    if (w.pid > 0) kill(w.pid, SIGTERM);
  }
  for (Worker &w : workers)
    if (w.pid > 0) {
      while (waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      w.pid = -1;
    }
}

}  // namespace

int available_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

bool run_workers(int64_t count, int width, int jobs, int chunk, const ItemWork &work,
                 const ProgressFn &progress, std::vector<float> &results, std::string &why) {
  results.assign(static_cast<size_t>(count) * width, 0.0f);
  if (count == 0) return true;
  if (chunk < 1) chunk = 1;
  const int64_t chunks = (count + chunk - 1) / chunk;
  if (jobs < 1) jobs = 1;
  if (jobs > chunks) jobs = static_cast<int>(chunks);
  std::fflush(nullptr);  // nothing buffered is written twice
  std::vector<Worker> workers(jobs);
  ErrorLines errors;
  for (int k = 0; k < jobs; ++k) {
    int fds[2], errs[2];
    if (pipe(fds) != 0) {
      why = std::string("cannot make a pipe: ") + std::strerror(errno);
      stop_all(workers);
      return false;
    }
    if (pipe(errs) != 0) {
      why = std::string("cannot make a pipe: ") + std::strerror(errno);
      close(fds[0]);
      close(fds[1]);
      stop_all(workers);
      return false;
    }
    const pid_t pid = fork();
    if (pid < 0) {
      why = std::string("cannot start a worker process: ") + std::strerror(errno);
      for (int fd : {fds[0], fds[1], errs[0], errs[1]}) close(fd);
      stop_all(workers);
      return false;
    }
    if (pid == 0) {
      close(fds[0]);
      close(errs[0]);
      for (int j = 0; j < k; ++j) {
        close(workers[j].fd);
        close(workers[j].err_fd);
      }
      if (dup2(errs[1], STDERR_FILENO) < 0) _exit(3);
      close(errs[1]);
      work_chunks(fds[1], count, width, jobs, chunk, k, work);
    }
    close(fds[1]);
    close(errs[1]);
    workers[k].pid = pid;
    workers[k].fd = fds[0];
    workers[k].err_fd = errs[0];
  }

  int64_t done = 0;
  int open = jobs;
  std::vector<pollfd> polled;
  std::vector<char> buf(1 << 16);
  while (open > 0) {
    polled.clear();
    for (const Worker &w : workers) {
      if (w.fd >= 0) polled.push_back({w.fd, POLLIN, 0});
      if (w.err_fd >= 0) polled.push_back({w.err_fd, POLLIN, 0});
    }
    if (poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      why = std::string("cannot wait for the workers: ") + std::strerror(errno);
      stop_all(workers);
      return false;
    }
    for (Worker &w : workers) {
      bool ready = false, err_ready = false;
      for (const pollfd &p : polled) {
        ready = ready || (w.fd >= 0 && p.fd == w.fd && p.revents != 0);
        err_ready = err_ready || (w.err_fd >= 0 && p.fd == w.err_fd && p.revents != 0);
      }
      if (err_ready) {
        const ssize_t got = read(w.err_fd, buf.data(), buf.size());
        if (got > 0) {
          errors.take(w, buf.data(), static_cast<size_t>(got), false);
        } else if (got == 0 || errno != EINTR) {
          errors.drain(w);
        }
      }
      if (!ready) continue;
      const ssize_t got = read(w.fd, buf.data(), buf.size());
      if (got < 0 && errno == EINTR) continue;
      if (got > 0) {
        w.pending.insert(w.pending.end(), buf.begin(), buf.begin() + got);
        if (!take_messages(w, count, width, results, done)) {
          why = "a worker sent a malformed result";
          stop_all(workers);
          return false;
        }
        if (progress) progress(done);
        continue;
      }
      // End of this worker's results: it must have ended well.
      close(w.fd);
      w.fd = -1;
      --open;
      int status = 0;
      pid_t r;
      while ((r = waitpid(w.pid, &status, 0)) < 0 && errno == EINTR) {
      }
      w.pid = -1;
      errors.drain(w);  // its messages come before the verdict on it
      if (r < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !w.pending.empty()) {
        why = "a worker process " + (r < 0 ? std::string("vanished") : describe_status(status));
        stop_all(workers);
        return false;
      }
    }
  }
  if (done != count) {
    why = "the workers returned " + std::to_string(done) + " of " + std::to_string(count) +
          " results";
    return false;
  }
  return true;
}

}  // namespace krvex
