// Which followed links the help window hands on, and the ones it opens
// itself: local pages are shown inside the window, pictures are read only
// from regular files and without waiting on a pipe or device.
#include <XmHTML/XmHTML.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kova_util.h"
#include "xhelp_private.h"

namespace {

constexpr off_t kLargestPicture = 64L << 20;

bool starts_with_nocase(const char *s, const char *prefix) {
  return strncasecmp(s, prefix, std::strlen(prefix)) == 0;
}

// The address for a message: control characters shown as '?', at most 200
// bytes.
std::string shown(const char *href) {
  std::string s(href, strnlen(href, 200));
  for (char &c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return s;
}

// The path of a "file:" address on this machine ("file:/p", "file:///p",
// "file://localhost/p"); "" for another host or a form without a path.
std::string file_url_path(const char *href) {
  const char *p = href + 5;
  if (std::strncmp(p, "//", 2) == 0) {
    p += 2;
    if (starts_with_nocase(p, "localhost/"))
      p += 9;
    else if (*p != '/')
      return "";
  }
  return *p == '/' ? std::string(p) : std::string();
}

// A scheme ("name:" of letters, digits, '+', '-', '.', starting with a
// letter) at the head of the address.
bool has_scheme(const char *href) {
  if (!std::isalpha(static_cast<unsigned char>(href[0]))) return false;
  const char *p = href + 1;
  while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '+' || *p == '-' || *p == '.') ++p;
  return *p == ':';
}

}  // namespace

/* xhelp_link_kind -- see xhelp_private.h. */
extern "C" int xhelp_link_kind(const char *href, char **local_path) {
  if (local_path) *local_path = nullptr;
  if (href == nullptr || href[0] == '\0' || href[0] == '-') return XHELP_LINK_REFUSED;
  for (const char *web : {"http://", "https://", "mailto:"})
    if (starts_with_nocase(href, web) && href[std::strlen(web)] != '\0') return XHELP_LINK_WEB;
  std::string path;
  if (starts_with_nocase(href, "file:"))
    path = file_url_path(href);
  else if (!has_scheme(href))
    path = href;
  // A place inside the page ("#name") is no part of the file's name.
  path = path.substr(0, path.find('#'));
  if (path.empty()) return XHELP_LINK_REFUSED;
  if (local_path) *local_path = strdup(path.c_str());
  return XHELP_LINK_LOCAL;
}

/* xhelp_refuse_link -- see xhelp_private.h. */
extern "C" void xhelp_refuse_link(const char *href, const char *why) {
  INFO_message("help window: link '%s' not opened: %s", shown(href ? href : "").c_str(), why);
}

/* xhelp_open_local -- see xhelp_private.h. */
extern "C" void xhelp_open_local(Widget html, const char *href, const char *path,
                                 const char *base) {
  std::string full = path;
  if (full[0] != '/' && base != nullptr && base[0] != '\0') full = std::string(base) + "/" + full;
  struct stat sb;
  if (stat(full.c_str(), &sb) != 0) {
    xhelp_refuse_link(href, std::strerror(errno));
    return;
  }
  if (!S_ISREG(sb.st_mode)) {
    xhelp_refuse_link(href, "not a regular file");
    return;
  }
  const std::string message = "file:" + full;
  char *document = htmlize(message.c_str());
  if (document == nullptr) return;
  XmHTMLTextSetString(html, document);
  xhelp_remember_base(html, message.c_str());
  std::free(document);
}

/* xhelp_load_picture -- see xhelp_private.h. */
extern "C" XmImageInfo *xhelp_load_picture(Widget html, String src, Dimension, Dimension,
                                           XtPointer) {
  if (html == nullptr || src == nullptr || src[0] == '\0') return nullptr;
  const int fd = open(src, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat sb;
  unsigned char *buf = nullptr;
  off_t got = 0;
  if (fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode) && sb.st_size > 0 &&
      sb.st_size <= kLargestPicture) {
    buf = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(sb.st_size)));
    while (buf != nullptr && got < sb.st_size) {
      const ssize_t n = read(fd, buf + got, static_cast<size_t>(sb.st_size - got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += n;
    }
  }
  close(fd);
  XmImageInfo *info = nullptr;
  if (buf != nullptr && got > 0)
    info = XmHTMLImageDefaultProc(html, src, buf, static_cast<int>(got));
  std::free(buf);
  // Without a picture the widget would open the file itself, and wait on a
  // pipe: it gets an empty one-pixel picture instead.
  if (info == nullptr) {
    static const char kBlank[] =
        "#define blank_width 1\n#define blank_height 1\nstatic char blank_bits[] = {0x00};\n";
    std::vector<unsigned char> blank(kBlank, kBlank + sizeof kBlank - 1);
    info = XmHTMLImageDefaultProc(html, src, blank.data(), static_cast<int>(blank.size()));
  }
  return info;
}

namespace {

// The folder each shown page came from, for its relative links; a page not
// read from a file has none (links resolve against the current folder).
struct PageBase {
  Widget html;
  std::string folder;
};
PageBase bases[16];

PageBase *base_slot(Widget html, bool make) {
  PageBase *free_slot = nullptr;
  for (PageBase &b : bases) {
    if (b.html == html) return &b;
    if (b.html == nullptr && free_slot == nullptr) free_slot = &b;
  }
  return make ? free_slot : nullptr;
}

}  // namespace

/* xhelp_remember_base -- see xhelp_private.h. */
extern "C" void xhelp_remember_base(Widget html, const char *message) {
  std::string folder;
  if (message != nullptr && std::strncmp(message, "file:", 5) == 0) {
    folder = message + 5;
    const size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash == 0 ? 1 : slash);
  }
  PageBase *b = base_slot(html, !folder.empty());
  if (b == nullptr) return;
  b->html = folder.empty() ? nullptr : html;
  b->folder = folder;
}

/* xhelp_page_base -- see xhelp_private.h. */
extern "C" const char *xhelp_page_base(Widget html) {
  const PageBase *b = base_slot(html, false);
  return b != nullptr ? b->folder.c_str() : "";
}
