// The usage report end to end, against a real server on a loopback address.
// Each test listens on its own 127.66.0.N so that tests running side by
// side never share the report's fixed port 80.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libvolcore.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A listening socket on ADDR:80.
class LoopbackServer {
 public:
  LoopbackServer(const char *addr, int backlog = 8) : addr_(addr) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(80);
    inet_pton(AF_INET, addr, &sa.sin_addr);
    if (bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
      bind_errno_ = errno;
      return;
    }
    if (listen(fd_, backlog) != 0) bind_errno_ = errno;
  }
  ~LoopbackServer() {
    for (int c : clients_) close(c);
    if (fd_ >= 0) close(fd_);
  }
  int bind_errno() const { return bind_errno_; }

  // Accept one connection within `ms`; -1 when none came.
  int accept_within(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return -1;
    int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) clients_.push_back(c);
    return c;
  }

  // Everything the peer sends on `c` until it closes, waiting at most `ms`.
  static std::string read_all(int c, int ms) {
    std::string got;
    auto t0 = Clock::now();
    for (;;) {
      int left = ms - static_cast<int>(seconds_since(t0) * 1000);
      pollfd p{c, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, left) <= 0) break;
      char buf[512];
      ssize_t r = read(c, buf, sizeof buf);
      if (r <= 0) break;
      got.append(buf, static_cast<size_t>(r));
    }
    return got;
  }

  // A connection of our own that fills the accept queue (never accepted).
  void occupy_queue() {
    int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(80);
    inet_pton(AF_INET, addr_.c_str(), &sa.sin_addr);
    connect(c, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    clients_.push_back(c);
  }

 private:
  std::string addr_;
  int fd_ = -1;
  int bind_errno_ = 0;
  std::vector<int> clients_;
};

// Reap every child of this process; returns their exit codes.  Waits up
// to `ms` for children still running.
std::vector<int> reap_children(int ms) {
  std::vector<int> codes;
  auto t0 = Clock::now();
  for (;;) {
    int st = 0;
    pid_t p = waitpid(-1, &st, WNOHANG);
    if (p > 0) {
      codes.push_back(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
      continue;
    }
    if (p < 0 || seconds_since(t0) * 1000 > ms) break;  // ECHILD: none left
    usleep(5000);
  }
  return codes;
}

bool has_children() {
  int st;
  return !(waitpid(-1, &st, WNOHANG) < 0 && errno == ECHILD);
}

class ServerLog : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(has_children());
    unsetenv("KOVA_VERSION_CHECK");
  }
  void TearDown() override {
    unsetenv("KOVA_VERSION_CHECK");
    unsetenv(KOVA_SERVERLOG_HOST_ENV);
    reap_children(10000);
  }
  // Point the report at `addr` and switch it on.
  static void aim(const char *addr) {
    setenv(KOVA_SERVERLOG_HOST_ENV, addr, 1);
    setenv("KOVA_VERSION_CHECK", "YES", 1);
  }
};

#define REQUIRE_PORT_80(server)                                                  \
  do {                                                                           \
    if ((server).bind_errno() == EACCES)                                         \
      GTEST_SKIP() << "binding port 80 needs root or CAP_NET_BIND_SERVICE";      \
    ASSERT_EQ((server).bind_errno(), 0) << std::strerror((server).bind_errno()); \
  } while (0)

std::string request_for(const std::string &agent) {
  return "HEAD /KOVAlogpath HTTP/1.0\r\nUser-Agent: " + agent + "\r\n\r\n";
}

TEST_F(ServerLog, SendsOneCleanedRequest) {
  struct Case {
    const char *addr;
    std::string text;
    std::string agent;
  };
  const Case cases[] = {
      {"127.66.0.1", "prog 1.0\n", "prog 1.0"},
      {"127.66.0.2",
       std::string("a\tb\rc\xe9"
                   "d\x7f"
                   "e\x01"
                   "f  \t\n"),
       "a b c d e f"},
      // The trailing trim never removes the first character, so blanks
      // alone leave one blank: the header's value is still empty.
      {"127.66.0.3", "   ", " "},
      {"127.66.0.8", "\n", " "},
      {"127.66.0.9", " x \t", " x"},
      {"127.66.0.4", "x\r\nInjected: 1\r\n", "x  Injected: 1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.addr);
    LoopbackServer srv(c.addr);
    REQUIRE_PORT_80(srv);
    aim(c.addr);
    KOVA_serverlog(c.text.c_str());
    int conn = srv.accept_within(5000);
    ASSERT_GE(conn, 0) << "no connection arrived";
    EXPECT_EQ(LoopbackServer::read_all(conn, 5000), request_for(c.agent));
    EXPECT_LT(srv.accept_within(300), 0) << "a second connection arrived";
    EXPECT_EQ(reap_children(5000), std::vector<int>{0}) << "one child, exit status 0";
  }
}

TEST_F(ServerLog, SwitchedOffStartsNothingAndSendsNothing) {
  LoopbackServer srv("127.66.0.5");
  REQUIRE_PORT_80(srv);
  setenv(KOVA_SERVERLOG_HOST_ENV, "127.66.0.5", 1);
  for (const char *value : {static_cast<const char *>(nullptr), "NO", "0", "", "maybe"}) {
    SCOPED_TRACE(value ? value : "(unset)");
    if (value)
      setenv("KOVA_VERSION_CHECK", value, 1);
    else
      unsetenv("KOVA_VERSION_CHECK");
    KOVA_serverlog("prog 1.0");
    EXPECT_FALSE(has_children()) << "a process was created";
  }
  // Switched on, empty and null texts start nothing either.
  setenv("KOVA_VERSION_CHECK", "yes", 1);
  KOVA_serverlog("");
  KOVA_serverlog(nullptr);
  EXPECT_FALSE(has_children());
  EXPECT_LT(srv.accept_within(300), 0) << "something arrived";
}

TEST_F(ServerLog, CallerReturnsAtOnceWhenServerNeverAnswers) {
  // A full accept queue: the report's connection attempt gets no answer.
  LoopbackServer srv("127.66.0.6", 0);
  REQUIRE_PORT_80(srv);
  srv.occupy_queue();
  srv.occupy_queue();
  usleep(50000);
  aim("127.66.0.6");
  auto t0 = Clock::now();
  KOVA_serverlog("prog 1.0");
  double took = seconds_since(t0);
  EXPECT_LT(took, 0.5) << "the caller waited";
  usleep(200000);
  EXPECT_TRUE(has_children()) << "the child should still be waiting for the server";
  // The child gives up after its write limit and ends with status 0.
  EXPECT_EQ(reap_children(15000), std::vector<int>{0});
}

TEST_F(ServerLog, NoServerChildEndsQuietly) {
  aim("127.66.0.7");  // nothing listens there
  KOVA_serverlog("prog 1.0");
  EXPECT_EQ(reap_children(5000), std::vector<int>{0});
}

}  // namespace
