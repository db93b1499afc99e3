// xvfb_server.h -- a private X server (Xvfb) for one test: started on a
// free display number, stopped on destruction; and the settings of a
// program that uses the widget library in the sanitized build.
#ifndef KOVA_XVFB_SERVER_H
#define KOVA_XVFB_SERVER_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace kovatest {

class XvfbServer {
 public:
  // `screens`: one "WIDTHxHEIGHTxDEPTH" per screen; with more than one
  // they are joined side by side through Xinerama.
  explicit XvfbServer(const std::vector<std::string> &screens = {"1280x1024x24"});
  ~XvfbServer();
  XvfbServer(const XvfbServer &) = delete;
  XvfbServer &operator=(const XvfbServer &) = delete;

  bool ok() const { return pid_ > 0 && !display_.empty(); }
  const std::string &display() const { return display_; }  // e.g. ":3"
  std::string env() const { return "DISPLAY=" + display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Environment settings ("NAME=VALUE") for a program that uses the widget
// library, in the sanitized build: leaks inside that library are not ours
// (see xmhtml.supp).  Harmless in the normal build.
std::vector<std::string> widget_sanitizer_env();

}  // namespace kovatest

#endif
