/* helpview -- show a help text or HTML page in the package's help window.
 *
 *   helpview [-text | -html] [FILE | -]
 *
 * FILE (or standard input, for "-" or no FILE) is shown as HTML when it
 * begins with "<html>" (after leading white space, in any letter case) or
 * -html is given, otherwise as plain text converted to a page in a
 * fixed-width font, lines and indents as they are.  An HTML
 * file named on the command line is read through its path, so its
 * pictures resolve against its folder.  The program ends when the window
 * is closed; exit status 0, or 1 with a message for an unreadable or empty
 * input or no display.
 */
#include <Xm/Xm.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kova_text.h"
#include "xhelp.h"

namespace {

const char kUsage[] =
    "Usage: helpview [-text | -html] [FILE | -]\n"
    "Shows FILE (or standard input) in a help window until the window is closed.\n"
    "  -text   show the input as plain text (web addresses become links)\n"
    "  -html   show the input as an HTML page\n"
    "Without either, input beginning with <html> is a page, anything else text.\n";

enum class Kind { Guess, Text, Html };

bool closed = false;
void on_close(void *) { closed = true; }

bool looks_like_html(const char *s) {
  while (std::isspace(static_cast<unsigned char>(*s))) ++s;
  return strncasecmp(s, "<html", 5) == 0;
}

int fail(const char *what, const char *name) {
  std::fprintf(stderr, "** helpview: %s%s%s\n", what, name ? ": " : "", name ? name : "");
  return 1;
}

// Why the input could not be read.
std::string unreadable_reason(const char *path) {
  const int read_errno = errno;
  struct stat sb;
  if (stat(path, &sb) != 0) return std::strerror(errno);
  if (S_ISDIR(sb.st_mode)) return "it is a folder";
  if (!S_ISREG(sb.st_mode) && !S_ISFIFO(sb.st_mode)) return "not a regular file or pipe";
  return read_errno != 0 ? std::strerror(read_errno) : "read error";
}

}  // namespace

int main(int argc, char *argv[]) {
  Kind kind = Kind::Guess;
  const char *path = nullptr;
  for (int k = 1; k < argc; ++k) {
    const char *a = argv[k];
    if (std::strcmp(a, "-help") == 0 || std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0) {
      if (std::fputs(kUsage, stdout) == EOF || std::fflush(stdout) != 0)
        return fail("cannot write to standard output", nullptr);
      return 0;
    }
    if (std::strcmp(a, "-text") == 0) {
      kind = Kind::Text;
    } else if (std::strcmp(a, "-html") == 0) {
      kind = Kind::Html;
    } else if (a[0] == '-' && a[1] != '\0') {
      std::fprintf(stderr, "** helpview: unknown option %s\n%s", a, kUsage);
      return 1;
    } else if (path != nullptr) {
      std::fprintf(stderr, "** helpview: more than one input named\n%s", kUsage);
      return 1;
    } else {
      path = a;
    }
  }
  const bool from_stdin = path == nullptr || std::strcmp(path, "-") == 0;
  if (from_stdin && isatty(0)) {
    std::fprintf(stderr, "** helpview: no input: name a FILE or send the text on standard input\n%s", kUsage);
    return 1;
  }
  errno = 0;
  char *content = KOVA_suck_file(from_stdin ? "/dev/stdin" : path);
  if (content == nullptr) {
    const std::string what = std::string("cannot read ") + (from_stdin ? "standard input" : path);
    return fail(what.c_str(), unreadable_reason(from_stdin ? "/dev/stdin" : path).c_str());
  }
  if (content[0] == '\0') {
    std::free(content);
    return fail("nothing to show in", from_stdin ? "standard input" : path);
  }
  const bool html = kind == Kind::Html || (kind == Kind::Guess && looks_like_html(content));

  // The message handed to the window; a page named by path is read there.
  std::string message;
  if (html && !from_stdin && path[0] != '\0') {
    message = std::string("file:") + path;
  } else if (html) {
    message = std::string("<html>") + content;
  } else {
    char *page = convert_text_to_fixed_html(content);
    if (page == nullptr) {
      std::free(content);
      return fail("out of memory", nullptr);
    }
    message = page;
    std::free(page);
  }
  std::free(content);

  XtSetLanguageProc(nullptr, nullptr, nullptr);
  XtAppContext app;
  int xargc = 1;
  char *xargv[] = {argv[0], nullptr};
  Display *dpy = nullptr;
  XtToolkitInitialize();
  app = XtCreateApplicationContext();
  dpy = XtOpenDisplay(app, nullptr, "helpview", "Helpview", nullptr, 0, &xargc, xargv);
  if (dpy == nullptr) return fail("cannot open the X display", std::getenv("DISPLAY"));
  // An unmapped 1x1 parent at the top-left corner: the help window opens
  // next to it.
  Widget top = XtVaAppCreateShell("helpview", "Helpview", applicationShellWidgetClass, dpy,
                                  XmNwidth, 1, XmNheight, 1, XmNx, 0, XmNy, 0,
                                  XmNmappedWhenManaged, False, NULL);
  XtRealizeWidget(top);
  BPT_htmlwin *win = new_BPT_htmlwin(top, message.c_str(), on_close, nullptr, nullptr, 0);
  if (win == nullptr) return fail("cannot open the help window", nullptr);
  XtVaSetValues(win->shell, XmNtitle, path && !from_stdin ? path : "helpview", NULL);
  while (!closed) XtAppProcessEvent(app, XtIMAll);
  // Let the window's destruction finish; the connection closes at exit.
  while (XtAppPending(app)) XtAppProcessEvent(app, XtIMAll);
  XFlush(dpy);
  return 0;
}
