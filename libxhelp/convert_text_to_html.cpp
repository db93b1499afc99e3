// convert_text_to_html: a plain text as a complete HTML page.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dbg_trace.h"
#include "xhelp.h"

namespace {

const char kPageHead[] = "<html>\n<head>\n<title>KOVA Papers</title>\n</head>\n<body>\n<br />\n";
const char kPageTail[] = "\n</body></html>\n";
const char kFixedHead[] = "<html>\n<head>\n<title>KOVA Papers</title>\n</head>\n<body>\n<pre>";
const char kFixedTail[] = "</pre>\n</body></html>\n";

// The output buffer: grows by half plus 1024 bytes whenever it is full.
struct Page {
  char *buf;
  size_t cap;
  size_t len;
  bool failed;
};

bool grow(Page *pg) {
  const float next = static_cast<float>(pg->cap) * 1.5f + 1024.0f;
  // Beyond this the float value no longer converts to a size.
  if (!(next < 9.0e18f)) return false;
  const size_t cap = static_cast<size_t>(next);
  if (cap <= pg->cap) return false;
  char *bigger = static_cast<char *>(std::realloc(pg->buf, cap));
  if (bigger == nullptr) return false;
  pg->buf = bigger;
  pg->cap = cap;
  return true;
}

void put_byte(Page *pg, char c) {
  if (pg->failed) return;
  if (pg->len >= pg->cap && !grow(pg)) {
    pg->failed = true;
    return;
  }
  pg->buf[pg->len++] = c;
}

void put_text(Page *pg, const char *s) {
  for (; *s; ++s) put_byte(pg, *s);
}

bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_control(unsigned char c) { return c < 32 || c == 127; }

// May the byte after the scheme begin an address?
bool address_may_start(unsigned char c) {
  return c != '\0' && !is_space(c) && !is_control(c) && c != '*' && c != '.';
}

// Length of the web address at s, or 0 when none begins there.
size_t web_address_at(const unsigned char *s) {
  size_t k;
  if (std::strncmp(reinterpret_cast<const char *>(s), "http://", 7) == 0)
    k = 7;
  else if (std::strncmp(reinterpret_cast<const char *>(s), "https://", 8) == 0)
    k = 8;
  else
    return 0;
  if (!address_may_start(s[k])) return 0;
  while (s[k] != '\0' && !is_space(s[k])) ++k;
  return k;
}

// An address byte inside the quoted attribute or the link text: the five
// characters that could end the attribute or begin markup are written as
// character references.
void put_address(Page *pg, const unsigned char *a, size_t n) {
  for (size_t k = 0; k < n; ++k) {
    switch (a[k]) {
      case '&': put_text(pg, "&amp;"); break;
      case '<': put_text(pg, "&lt;"); break;
      case '>': put_text(pg, "&gt;"); break;
      case '\'': put_text(pg, "&#39;"); break;
      case '"': put_text(pg, "&quot;"); break;
      default: put_byte(pg, static_cast<char>(a[k])); break;
    }
  }
}

void put_plain(Page *pg, unsigned char c) {
  switch (c) {
    case ' ': put_text(pg, "&nbsp;"); break;
    case '&': put_text(pg, "&amp;"); break;
    case '<': put_text(pg, "&lt;"); break;
    case '>': put_text(pg, "&gt;"); break;
    case '\n': put_text(pg, "<br />\n"); break;
    default: put_byte(pg, static_cast<char>(c)); break;
  }
}

// Fixed-width layout: spaces and newlines as they are, tabs to the next
// multiple of 8 columns, carriage returns dropped.  *column counts the
// characters of the line so far.
void put_fixed(Page *pg, unsigned char c, size_t *column) {
  switch (c) {
    case '&': put_text(pg, "&amp;"); break;
    case '<': put_text(pg, "&lt;"); break;
    case '>': put_text(pg, "&gt;"); break;
    case '\r': return;
    case '\n':
      put_byte(pg, '\n');
      *column = 0;
      return;
    case '\t':
      do {
        put_byte(pg, ' ');
        ++*column;
      } while (*column % 8 != 0);
      return;
    default: put_byte(pg, static_cast<char>(c)); break;
  }
  ++*column;
}

enum class Layout { Flowing, Fixed };

// The page for `text` in either layout; web addresses become links in both.
char *convert(const char *text, Layout layout) {
  if (text == nullptr || text[0] == '\0') return nullptr;
  const size_t len = std::strlen(text);
  if (len > SIZE_MAX / 2 - 1024) return nullptr;
  const size_t first = layout == Layout::Fixed ? len + len / 4 + 1024 : len + 1024;
  Page pg = {static_cast<char *>(std::malloc(first)), first, 0, false};
  if (pg.buf == nullptr) return nullptr;
  put_text(&pg, layout == Layout::Fixed ? kFixedHead : kPageHead);
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
  size_t column = 0;
  while (*s != '\0' && !pg.failed) {
    const size_t n = web_address_at(s);
    if (n > 0) {
      put_text(&pg, "<a href=\"");
      put_address(&pg, s, n);
      put_text(&pg, "\">");
      put_address(&pg, s, n);
      put_text(&pg, "</a>");
      s += n;
      column += n;
    } else if (layout == Layout::Fixed) {
      put_fixed(&pg, *s++, &column);
    } else {
      put_plain(&pg, *s++);
    }
  }
  put_text(&pg, layout == Layout::Fixed ? kFixedTail : kPageTail);
  put_byte(&pg, '\0');
  if (pg.failed) {
    std::free(pg.buf);
    return nullptr;
  }
  return pg.buf;
}

}  // namespace

/* convert_text_to_html
 *   text  in   NUL-terminated plain text (not changed)
 *   returns a new page owned by the caller (free), or NULL for a NULL or
 *   empty text or when memory runs out. */
extern "C" char *convert_text_to_html(const char *text) {
  ENTRY("convert_text_to_html");
  RETURN(convert(text, Layout::Flowing));
}

/* convert_text_to_fixed_html -- see xhelp.h. */
extern "C" char *convert_text_to_fixed_html(const char *text) {
  ENTRY("convert_text_to_fixed_html");
  RETURN(convert(text, Layout::Fixed));
}
