// Outgoing TCP streams over POSIX sockets.
#include "qb_stream.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

// The calloc in QB_stream_open zeroes both flags. Nothing clears failed, so after an error every
// write and writecheck returns -1 until the stream is closed.
struct QB_stream {
  int fd;
  int connected;  // 1 once the connection is known to be up
  int failed;     // 1 after an error
};

namespace {

// Split "HOST:PORT" (HOST may be "[v6]") into its parts; false if malformed.
bool split_host_port(const char *address, std::string &host, std::string &port) {
  const char *colon = nullptr;
  // A bracketed host is cut at the first ']'. Otherwise the split is at the last colon, so
  // "host:80" gives the host "host" and the port "80".
  if (address[0] == '[') {
    const char *close = std::strchr(address, ']');
    if (close == nullptr || close[1] != ':') return false;
    host.assign(address + 1, close);
    colon = close + 1;
  } else {
    colon = std::strrchr(address, ':');
    if (colon == nullptr) return false;
    host.assign(address, colon);
  }
  port = colon + 1;
  // The five-digit limit keeps p from overflowing. A port of 0 or 70000 still fails the range
  // test.
  if (host.empty() || port.empty() || port.size() > 5) return false;
  long p = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    p = 10 * p + (c - '0');
  }
  return p >= 1 && p <= 65535;
}

// EINPROGRESS counts as success, so the socket returned may still be connecting. Later addresses
// are not tried even if that attempt fails afterwards. The result is -1 when no address starts a
// connection.
int connect_nonblocking(const std::string &host, const std::string &port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The port is already known to be digits, so no service-name lookup is needed.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo *list = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0) return -1;
  int fd = -1;
  for (addrinfo *ai = list; ai != nullptr; ai = ai->ai_next) {
    fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0 || errno == EINPROGRESS) break;
    close(fd);
    fd = -1;
  }
  freeaddrinfo(list);
  return fd;
}

// Wait for writability; 1 ready, 0 timed out, -1 error or hang-up.
int wait_writable(int fd, int msec) {
  pollfd p{fd, POLLOUT, 0};
  for (;;) {
    int r = poll(&p, 1, msec < 0 ? -1 : msec);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) return 0;
    // An error or hang-up gives -1 even when POLLOUT is also set.
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return -1;
    return (p.revents & POLLOUT) ? 1 : 0;
  }
}

}  // namespace

extern "C" QB_stream *QB_stream_open(const char *name, const char *mode) {
  if (name == nullptr || mode == nullptr || std::strcmp(mode, "w") != 0) return nullptr;
  if (std::strncmp(name, "tcp:", 4) != 0) return nullptr;
  std::string host, port;
  if (!split_host_port(name + 4, host, port)) return nullptr;
  int fd = connect_nonblocking(host, port);
  if (fd < 0) return nullptr;
  auto *qs = static_cast<QB_stream *>(std::calloc(1, sizeof(QB_stream)));
  if (qs == nullptr) {
    close(fd);
    return nullptr;
  }
  qs->fd = fd;
  return qs;
}

extern "C" int QB_stream_writecheck(QB_stream *qs, int msec) {
  if (qs == nullptr || qs->failed) return -1;
  int r = wait_writable(qs->fd, msec);
  if (r < 0) {
    qs->failed = 1;
    return -1;
  }
  if (r == 0) return 0;
  // The first writable report after a nonblocking connect carries the connect's outcome in
  // SO_ERROR. It is read once, and the connected flag skips it afterwards.
  if (!qs->connected) {
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(qs->fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      qs->failed = 1;
      return -1;
    }
    qs->connected = 1;
  }
  return 1;
}

// An nbytes of 0 returns 0 without sending. A full send buffer waits with no time limit through
// QB_stream_writecheck. MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
extern "C" int QB_stream_write(QB_stream *qs, const void *buf, int nbytes) {
  if (qs == nullptr || qs->failed || nbytes < 0 || (buf == nullptr && nbytes > 0)) return -1;
  const char *p = static_cast<const char *>(buf);
  int sent = 0;
  while (sent < nbytes) {
    ssize_t r = send(qs->fd, p + sent, static_cast<size_t>(nbytes - sent), MSG_NOSIGNAL);
    if (r > 0) {
      sent += static_cast<int>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && QB_stream_writecheck(qs, -1) > 0)
      continue;
    qs->failed = 1;
    return -1;
  }
  return sent;
}

extern "C" void QB_stream_closenow(QB_stream *qs) {
  if (qs == nullptr) return;
  // Close without lingering: unsent data is dropped only if the peer is
  // gone; a plain close still lets the kernel deliver what was queued.
  close(qs->fd);
  std::free(qs);
}

extern "C" void QB_sleep(int msec) {
  if (msec <= 0) return;
  // For example, 1500 ms becomes 1 s plus 500000000 ns.
  timespec ts{msec / 1000, static_cast<long>(msec % 1000) * 1000000L};
  // nanosleep writes the unslept remainder back into ts, so a retry after a signal sleeps only
  // what is left.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}
