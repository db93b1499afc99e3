/* helpweb -- format a program's plain-text help as an HTML fragment for
 * the web: the text stays line for line and monospaced, HTML-special
 * characters are escaped, every white-space byte becomes a non-breaking
 * space, web addresses become links (pictures are also shown inline), and
 * the package's program names link to their help pages, at most once every
 * ten lines per program.
 *
 * Arguments (and the word "velorc") are verbatim words, written unchanged
 * wherever they occur.  The program names come from "../dist_help.list"
 * when it holds any word, otherwise from the built-in list.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "toolio.h"

/* The programs this package builds. */
static const char helpweb_builtin_names[] =
    "helpweb sidecat strarrify numsift gridbender probe1 krvex voxdepth";

static const char helpweb_list_file[] = "../dist_help.list";
static const char helpweb_doc_base[] = "/pub/dist/doc/htmldoc/programs/";

enum {
  HELPWEB_LINE = 4096,    /* lines are taken in pieces of at most 4095 bytes */
  HELPWEB_LIST_STEP = 32, /* the name list grows by this many entries */
  HELPWEB_NEVER = -666,   /* last-linked line of a name not linked yet */
};

/* A byte string with its length; `own` is set when the bytes are a private
 * copy to release. */
struct HelpwebWord {
  const unsigned char *s;
  size_t n;
  int own;
};

struct HelpwebState {
  HelpwebWord *verbatim; /* "velorc" and the arguments, longest first */
  size_t nverbatim;
  HelpwebWord *names; /* program names, longest first */
  long long *last_linked;
  size_t nnames, cap_names;
  long long line; /* number of the line being converted, from 0 */
};

/* ----- character classes of the POSIX locale, whatever the environment -- */

static int hw_space(unsigned c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
static int hw_alnum(unsigned c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
static int hw_lower(unsigned c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

/* ------------------------------ word lists ------------------------------ */

static int longer_first(const void *a, const void *b) {
  const size_t na = ((const HelpwebWord *)a)->n, nb = ((const HelpwebWord *)b)->n;
  return na < nb ? 1 : na > nb ? -1 : 0;
}

/* Append a private copy of s[0..n) to the program-name list.  Returns 0,
 * or -1 when memory runs out. */
static int add_name(HelpwebState *st, const unsigned char *s, size_t n) {
  if (st->nnames == st->cap_names) {
    const size_t cap = st->cap_names + HELPWEB_LIST_STEP;
    HelpwebWord *names = (HelpwebWord *)realloc(st->names, cap * sizeof *names);
    if (names == NULL) return -1;
    st->names = names;
    st->cap_names = cap;
  }
  unsigned char *copy = (unsigned char *)malloc(n ? n : 1);
  if (copy == NULL) return -1;
  memcpy(copy, s, n);
  st->names[st->nnames++] = HelpwebWord{copy, n, 1};
  return 0;
}

/* Split text into words (maximal runs of non-white-space bytes), each
 * added as a program name.  Returns the number of words, or -1. */
static long split_names(HelpwebState *st, const unsigned char *text, size_t n) {
  long words = 0;
  size_t i = 0;
  while (i < n) {
    while (i < n && hw_space(text[i])) ++i;
    const size_t start = i;
    while (i < n && !hw_space(text[i])) ++i;
    if (i > start) {
      if (add_name(st, text + start, i - start)) return -1;
      ++words;
    }
  }
  return words;
}

/* The whole list file, or NULL when it is absent, empty or unreadable.
 * The caller frees the text. */
static unsigned char *read_list_file(const char *path, size_t *len) {
  struct stat sb;
  if (stat(path, &sb) != 0 || sb.st_size <= 0) return NULL;
  FILE *fp = fopen(path, "rb");
  if (fp == NULL) return NULL;
  unsigned char *text = (unsigned char *)malloc((size_t)sb.st_size);
  size_t got = text ? fread(text, 1, (size_t)sb.st_size, fp) : 0;
  fclose(fp);
  if (got == 0) {
    free(text);
    return NULL;
  }
  *len = got;
  return text;
}

/* Release everything a state holds. */
void helpweb_free(HelpwebState *st) {
  for (size_t k = 0; k < st->nnames; ++k)
    if (st->names[k].own) free((void *)st->names[k].s);
  free(st->names);
  free(st->last_linked);
  free(st->verbatim);
  memset(st, 0, sizeof *st);
}

/* Build both lists: the verbatim words from "velorc" and args (an empty
 * argument would match everywhere and consume nothing, so it is left
 * out), the program names from the file at list_path (NULL: none) or the
 * built-in list.  Returns 0, or -1 when memory runs out. */
int helpweb_init(HelpwebState *st, int nargs, char *const args[], const char *list_path) {
  memset(st, 0, sizeof *st);
  st->verbatim = (HelpwebWord *)malloc((size_t)(nargs + 1) * sizeof *st->verbatim);
  if (st->verbatim == NULL) return -1;
  st->verbatim[st->nverbatim++] = HelpwebWord{(const unsigned char *)"velorc", 6, 0};
  for (int k = 0; k < nargs; ++k) {
    const size_t n = strlen(args[k]);
    if (n > 0) st->verbatim[st->nverbatim++] = HelpwebWord{(const unsigned char *)args[k], n, 0};
  }
  qsort(st->verbatim, st->nverbatim, sizeof *st->verbatim, longer_first);

  size_t len = 0;
  unsigned char *text = list_path ? read_list_file(list_path, &len) : NULL;
  long words = 0;
  if (text != NULL) words = split_names(st, text, len);
  free(text);
  if (words == 0)
    words = split_names(st, (const unsigned char *)helpweb_builtin_names,
                        sizeof helpweb_builtin_names - 1);
  if (words < 0) return -1;
  qsort(st->names, st->nnames, sizeof *st->names, longer_first);
  st->last_linked = (long long *)malloc((st->nnames ? st->nnames : 1) * sizeof *st->last_linked);
  if (st->last_linked == NULL) return -1;
  for (size_t k = 0; k < st->nnames; ++k) st->last_linked[k] = HELPWEB_NEVER;
  return 0;
}

/* ---------------------------- line conversion --------------------------- */

/* The first byte after the scheme must look like the start of an address:
 * not NUL, white space, a control character, '*' or '.'. */
static int address_may_start(unsigned c) { return c > ' ' && c != 127 && c != '*' && c != '.'; }

/* Length of the web address starting at s[i], or 0 when none starts there.
 * The address runs to the first white-space byte or the end of the line. */
static size_t web_address_at(const unsigned char *s, size_t n, size_t i) {
  size_t k;
  if (n - i > 7 && memcmp(s + i, "http://", 7) == 0)
    k = 7;
  else if (n - i > 8 && memcmp(s + i, "https://", 8) == 0)
    k = 8;
  else
    return 0;
  if (!address_may_start(s[i + k])) return 0;
  size_t end = i + k;
  while (end < n && !hw_space(s[end])) ++end;
  return end - i;
}

/* A picture ends in ".jpg", ".png" or ".gif", in any letter case. */
static int is_picture(const unsigned char *a, size_t n) {
  if (n < 4) return 0;
  char ext[5];
  for (int k = 0; k < 4; ++k) ext[k] = (char)hw_lower(a[n - 4 + k]);
  ext[4] = '\0';
  return strcmp(ext, ".jpg") == 0 || strcmp(ext, ".png") == 0 || strcmp(ext, ".gif") == 0;
}

static void put_bytes(const void *s, size_t n, FILE *out) { fwrite_unlocked(s, 1, n, out); }
static void put_text(const char *s, FILE *out) { fputs_unlocked(s, out); }

/* Write an address for use inside a quoted attribute or as link text: the
 * five characters that could end the attribute or start markup are written
 * as character references. */
static void put_address(const unsigned char *a, size_t n, FILE *out) {
  size_t run = 0;
  for (size_t k = 0; k < n; ++k) {
    const char *ref;
    switch (a[k]) {
      case '&': ref = "&amp;"; break;
      case '<': ref = "&lt;"; break;
      case '>': ref = "&gt;"; break;
      case '\'': ref = "&#39;"; break;
      case '"': ref = "&quot;"; break;
      default: continue;
    }
    put_bytes(a + run, k - run, out);
    put_text(ref, out);
    run = k + 1;
  }
  put_bytes(a + run, n - run, out);
}

static void put_web_link(const unsigned char *a, size_t n, FILE *out) {
  const int picture = is_picture(a, n);
  if (picture) {
    put_text("<center>\n<img src='", out);
    put_address(a, n, out);
    put_text("' /><br />\n", out);
  }
  put_text("<a href='", out);
  put_address(a, n, out);
  put_text("'>", out);
  put_address(a, n, out);
  put_text("</a>", out);
  if (picture) put_text("</center>\n", out);
}

/* The first word of the list (longest first) that s[i..n) begins with. */
static const HelpwebWord *word_at(const HelpwebWord *list, size_t count, const unsigned char *s,
                                  size_t n, size_t i) {
  for (size_t k = 0; k < count; ++k)
    if (list[k].n <= n - i && memcmp(s + i, list[k].s, list[k].n) == 0) return &list[k];
  return NULL;
}

/* Write program name `k`, found at s[i..), as a link to its help page when
 * it was not linked in the last ten lines and is not the beginning of a
 * longer word; otherwise unchanged. */
static void put_program_name(HelpwebState *st, size_t k, const unsigned char *s, size_t n, size_t i,
                             FILE *out) {
  const HelpwebWord *name = &st->names[k];
  const size_t after = i + name->n;
  const int recent = st->line <= st->last_linked[k] + 9;
  const int in_word = after < n && (hw_alnum(s[after]) || s[after] == '_' || s[after] == '-');
  /* Names come from a file anyone may have written: escaped like addresses. */
  if (recent || in_word) {
    put_address(name->s, name->n, out);
    return;
  }
  put_text("<a href='", out);
  put_text(helpweb_doc_base, out);
  put_address(name->s, name->n, out);
  put_text("_sphx.html'>", out);
  put_address(name->s, name->n, out);
  put_text("</a>", out);
  st->last_linked[k] = st->line;
}

static void put_plain_byte(unsigned char c, FILE *out) {
  if (hw_space(c))
    put_text("&nbsp;", out);
  else if (c == '>')
    put_text("&gt;", out);
  else if (c == '<')
    put_text("&lt;", out);
  else if (c == '&')
    put_text("&amp;", out);
  else
    putc_unlocked(c, out);
}

/* Convert one line s[0..n) (its newline already removed) and end it with
 * "<br />" and a newline.  The line number is the caller's to advance. */
void helpweb_convert_line(HelpwebState *st, const unsigned char *s, size_t n, FILE *out) {
  unsigned prev = ' ';
  size_t i = 0;
  while (i < n) {
    size_t len = web_address_at(s, n, i);
    if (len > 0) {
      put_web_link(s + i, len, out);
    } else if (const HelpwebWord *w = word_at(st->verbatim, st->nverbatim, s, n, i)) {
      put_bytes(w->s, w->n, out);
      len = w->n;
    } else {
      const HelpwebWord *name = NULL;
      if (!(hw_alnum(prev) || prev == '-' || prev == '.' || prev == '_'))
        name = word_at(st->names, st->nnames, s, n, i);
      if (name != NULL) {
        put_program_name(st, (size_t)(name - st->names), s, n, i, out);
        len = name->n;
      } else {
        put_plain_byte(s[i], out);
        len = 1;
      }
    }
    i += len;
    prev = s[i - 1];
  }
  put_text("<br />\n", out);
}

/* Read the next piece of a line: at most HELPWEB_LINE-1 bytes, up to and
 * including a newline.  Returns its length, 0 at end of input. */
static size_t read_piece(FILE *in, unsigned char *buf) {
  size_t n = 0;
  while (n < HELPWEB_LINE - 1) {
    const int c = getc_unlocked(in);
    if (c == EOF) break;
    buf[n++] = (unsigned char)c;
    if (c == '\n') break;
  }
  return n;
}

/* Format all of `in` onto `out`: "<tt>", the lines, "</tt>".  Reading ends
 * at the end of input or at a line whose first byte is NUL. */
void helpweb_format(HelpwebState *st, FILE *in, FILE *out) {
  static unsigned char buf[HELPWEB_LINE];
  put_text("<tt>\n", out);
  for (;;) {
    size_t n = read_piece(in, buf);
    if (n == 0 || buf[0] == '\0') break;
    if (n == 1) {
      put_text("<br />\n", out);
    } else {
      if (buf[n - 1] == '\n') --n;
      helpweb_convert_line(st, buf, n, out);
    }
    ++st->line;
  }
  put_text("</tt>\n", out);
}

#ifndef HELPWEB_NO_MAIN
int main(int argc, char *argv[]) {
  if (argc > 1 && strcmp(argv[1], "-help") == 0) {
    puts(
        "Reads from stdin; lines with http://... hyperlinks\n"
        "get converted into HTML <a href=...> hyperlinks.\n"
        "Purpose: formatting KOVA '-help' files for the Web.");
    return tool_close_stdout();
  }
  HelpwebState st;
  if (helpweb_init(&st, argc > 1 ? argc - 1 : 0, argv + 1, helpweb_list_file)) {
    fputs("** out of memory\n", stderr);
    helpweb_free(&st);
    return 1;
  }
  static char outbuf[1 << 16];
  setvbuf(stdout, outbuf, _IOFBF, sizeof outbuf);
  helpweb_format(&st, stdin, stdout);
  helpweb_free(&st);
  int status = 0;
  if (ferror(stdin)) {
    tool_read_error("standard input", errno);
    status = 1;
  }
  if (tool_close_stdout()) status = 1;
  return status;
}
#endif
