// Opt-in usage report: one HEAD request to the package's usage-log server,
// sent from a child process so the caller never waits.
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kova_util.h"
#include "libvolcore.h"
#include "qb_stream.h"

#ifndef KOVA_SERVERLOG_DEFAULT_HOST
#define KOVA_SERVERLOG_DEFAULT_HOST "localhost"
#endif

namespace {

constexpr const char *kSwitch = "KOVA_VERSION_CHECK";
constexpr const char *kPort = "80";
constexpr const char *kRequest = "HEAD /KOVAlogpath HTTP/1.0\r\nUser-Agent: %s\r\n\r\n";
constexpr int kRequestExtra = 78;  // request bytes beyond the user-agent text
constexpr int kWritableWithinMs = 1234;

// Server host: the environment's choice when set and non-empty, else the
// built-in one.  A host holding ':' (an IPv6 address) is bracketed.
std::string server_stream_name() {
  const char *host = my_getenv(KOVA_SERVERLOG_HOST_ENV);
  if (host == nullptr || host[0] == '\0') host = KOVA_SERVERLOG_DEFAULT_HOST;
  std::string h(host);
  if (h.find(':') != std::string::npos && h[0] != '[') h = "[" + h + "]";
  return "tcp:" + h + ":" + kPort;
}

// Blank every byte that is not a graphic ASCII character, then drop the
// trailing blanks, so the text fits on one header line.  The trim stops at
// the first character, which always stays: a text of blanks only leaves
// one blank.
std::string clean_agent(const char *str) {
  std::string s(str);
  for (char &c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 32 || u >= 127) c = ' ';
  }
  size_t end = s.size();
  while (end > 1 && s[end - 1] == ' ') --end;
  s.erase(end);
  return s;
}

// The child's work; every failure just ends it.
void send_report(const char *str) {
  QB_stream *qs = QB_stream_open(server_stream_name().c_str(), "w");
  if (qs == nullptr) return;
  std::string agent = clean_agent(str);
  size_t cap = agent.size() + kRequestExtra;
  char *req = static_cast<char *>(std::malloc(cap));
  if (req == nullptr) {
    QB_stream_closenow(qs);
    return;
  }
  int len = std::snprintf(req, cap, kRequest, agent.c_str());
  if (len > 0 && static_cast<size_t>(len) < cap &&
      QB_stream_writecheck(qs, kWritableWithinMs) > 0) {
    QB_stream_write(qs, req, len);
    QB_sleep(1);
  }
  std::free(req);
  QB_stream_closenow(qs);
}

}  // namespace

/* KOVA_serverlog: when KOVA_VERSION_CHECK is a yes value and str is not
 * empty, fork a child that sends str as the user-agent of one HEAD request
 * to the usage-log server (KOVA_SERVERLOG_HOST, else the built-in host;
 * port 80) and ends with _exit(0).  The caller returns at once in every
 * case and never waits for the child. */
extern "C" void KOVA_serverlog(const char *str) {
  if (str == nullptr || str[0] == '\0' || !KOVA_yesenv(kSwitch)) return;
  pid_t pid = fork();
  if (pid != 0) return;  // the caller, whether the fork worked or not
  send_report(str);
  _exit(0);
}
