// htmlize: the help window's message as the document it shows.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dbg_trace.h"
#include "kova_text.h"
#include "kova_util.h"
#include "xhelp_private.h"

namespace {

const char kEmptyPage[] = "<html><body><p>Dummy\n<p>Message</body></html>";
const char kUnreadablePage[] = "<html><body><h1>Dummy</h1><h2>Message</h2></body></html>";
const char kWrapHead[] = "<html><body>\n";
const char kWrapTail[] = "\n</body></html>";
const char kPicture[] = "<img src=";
const char kQuotedPicture[] = "<img src=\"";

// Font and size markup and its replacement, applied in this order.
const char *const kUnfont[][2] = {
    {"<small>", ""},   {"</small>", ""},    {"<big>", "<u>"}, {"</big>", "</u>"},
    {"<h1>", "<u>"},   {"</h1>", "</u>"},   {"<h2>", "<u>"},  {"</h2>", "</u>"},
    {"<h3>", "<u>"},   {"</h3>", "</u>"},   {"<h4>", "<u>"},  {"</h4>", "</u>"},
    {"<h5>", "<u>"},   {"</h5>", "</u>"},   {"<h6>", "<u>"},  {"</h6>", "</u>"},
    {"<i>", "<u>"},    {"</i>", "</u>"},    {"<b>", "<u>"},   {"</b>", "</u>"},
    {"<em>", "<u>"},   {"</em>", "</u>"},   {"<tt>", "<u>"},  {"</tt>", "</u>"},
    {"<font ", "<u "}, {"</font>", "</u>"}, {"&nbsp;", "."},
};

// Replace every occurrence of `targ` in *doc by `repl`, in place of *doc.
void substitute(char **doc, const char *targ, const char *repl) {
  char *changed = string_substitute(*doc, targ, repl);
  if (changed != nullptr) {
    std::free(*doc);
    *doc = changed;
  }
}

// The page read from the file at `path`, with double-quoted picture
// references made to resolve against the file's folder.
char *read_page(const char *path) {
  char *doc = KOVA_suck_file(path);
  if (doc == nullptr) return strdup(kUnreadablePage);
  if (std::strchr(path, '/') == nullptr || std::strstr(doc, kPicture) == nullptr) return doc;
  char *dir = strdup(path);
  if (dir == nullptr) return doc;
  char *tail = THD_trailname(dir, 0);
  if (tail != nullptr && tail != dir) *tail = '\0';
  const size_t n = std::strlen(kQuotedPicture) + std::strlen(dir) + 1;
  char *repl = static_cast<char *>(std::malloc(n));
  if (repl != nullptr) {
    std::snprintf(repl, n, "%s%s", kQuotedPicture, dir);
    substitute(&doc, kQuotedPicture, repl);
  }
  std::free(repl);
  std::free(dir);
  return doc;
}

// The text wrapped into a minimal page; the buffer is sized from the whole
// message.
char *wrap_text(const char *message, const char *text) {
  const size_t n = std::strlen(message) + 64;
  char *doc = static_cast<char *>(std::malloc(n));
  if (doc != nullptr) std::snprintf(doc, n, "%s%s%s", kWrapHead, text, kWrapTail);
  return doc;
}

// Font and size markup removed, when the environment asks for it.
char *unfontize(char *doc) {
  if (doc == nullptr || doc[0] == '\0' || !KOVA_yesenv("KOVA_UNFONTIZE_HTML")) return doc;
  for (const auto &pair : kUnfont) substitute(&doc, pair[0], pair[1]);
  return doc;
}

}  // namespace

/* htmlize
 *   message  in   the window's message (not changed), may be NULL
 *   returns message itself when it begins with "<html>", otherwise a new
 *   document owned by the caller (free): the dummy page for a NULL or
 *   empty message or an unreadable "file:", the file's page for "file:",
 *   or the text (after "ploc:", or all of it) wrapped into a page. */
extern "C" char *htmlize(const char *message) {
  ENTRY("htmlize");
  if (message == nullptr || message[0] == '\0') RETURN(strdup(kEmptyPage));
  if (std::strncmp(message, "<html>", 6) == 0) RETURN(const_cast<char *>(message));
  char *doc;
  if (std::strncmp(message, "file:", 5) == 0) {
    doc = read_page(message + 5);
  } else {
    const char *text = std::strncmp(message, "ploc:", 5) == 0 ? message + 5 : message;
    doc = wrap_text(message, text);
  }
  RETURN(unfontize(doc));
}
