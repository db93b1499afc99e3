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

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli.h"
#include "kova_text.h"
#include "xhelp.h"

namespace {

const char kUsage[] =
    "Usage: helpview [-text | -html] [FILE | -]\n"
    "Shows FILE (or standard input) in a help window until the window is closed.\n"
    "Without -text or -html, input beginning with <html> is a page, anything\n"
    "else text.\n"
    "\n";

const char kEpilogue[] =
    "\n"
    "Exit status: 0 once the window is closed; 1 with a message for an\n"
    "unreadable or empty input or no display.\n";

enum class Kind { Guess, Text, Html };

bool closed = false;
void on_close(void *) { closed = true; }

bool looks_like_html(const char *s) {
  while (std::isspace(static_cast<unsigned char>(*s))) ++s;
  return strncasecmp(s, "<html", 5) == 0;
}

struct Options {
  Kind kind = Kind::Guess;
  const char *path = nullptr;
};

void parse_args(int argc, char **argv, Options &o) {
  using kova_cli::Option;
  kova_cli::Spec p("helpview", kUsage, kEpilogue, 12);
  p.options = {
      Option{"-text", "", "show the input as plain text (web addresses become links)",
             [&o](char **) { o.kind = Kind::Text; }},
      Option{"-html", "", "show the input as an HTML page", [&o](char **) { o.kind = Kind::Html; }},
  };
  p.other = [&o](const char *arg) {
    if (arg[0] == '-' && arg[1] != '\0') kova_cli::unknown_option(arg);
    if (o.path != nullptr) kova_cli::usage_error("more than one input named");
    o.path = arg;
    return true;
  };
  kova_cli::Parser(p).parse(argc, argv);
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
  Options o;
  parse_args(argc, argv, o);
  const Kind kind = o.kind;
  const char *path = o.path;
  const bool from_stdin = path == nullptr || std::strcmp(path, "-") == 0;
  if (from_stdin && isatty(0))
    kova_cli::usage_error("no input: name a FILE or send the text on standard input");
  const std::string shown = from_stdin ? "standard input" : path;
  errno = 0;
  char *content = KOVA_suck_file(from_stdin ? "/dev/stdin" : path);
  if (content == nullptr)
    kova_cli::fail("cannot read " + shown + ": " +
                   unreadable_reason(from_stdin ? "/dev/stdin" : path));
  if (content[0] == '\0') {
    std::free(content);
    kova_cli::fail("nothing to show in: " + shown);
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
      kova_cli::fail("out of memory");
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
  if (dpy == nullptr) {
    const char *display = std::getenv("DISPLAY");
    kova_cli::fail(std::string("cannot open the X display") +
                   (display ? std::string(": ") + display : ""));
  }
  // An unmapped 1x1 parent at the top-left corner: the help window opens
  // next to it.
  Widget top =
      XtVaAppCreateShell("helpview", "Helpview", applicationShellWidgetClass, dpy, XmNwidth, 1,
                         XmNheight, 1, XmNx, 0, XmNy, 0, XmNmappedWhenManaged, False, NULL);
  XtRealizeWidget(top);
  BPT_htmlwin *win = new_BPT_htmlwin(top, message.c_str(), on_close, nullptr, nullptr, 0);
  if (win == nullptr) kova_cli::fail("cannot open the help window");
  XtVaSetValues(win->shell, XmNtitle, path && !from_stdin ? path : "helpview", NULL);
  while (!closed) XtAppProcessEvent(app, XtIMAll);
  // Let the window's destruction finish; the connection closes at exit.
  while (XtAppPending(app)) XtAppProcessEvent(app, XtIMAll);
  XFlush(dpy);
  return 0;
}
