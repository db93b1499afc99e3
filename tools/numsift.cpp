/* numsift -- blank out the non-numeric characters of a text, so that
 * labelled columns such as "x=3.6 y=21.6" read as plain numbers.
 *
 * Input is taken in blocks of 262144 bytes, each edited in place and
 * written back; the rules at the first and last byte of a block apply at
 * every block boundary, and no neighbour is looked up across one.
 */
#include <stdio.h>
#include <strings.h>

#include "toolio.h"

enum { NUMSIFT_BLOCK = 262144 };

static const char numsift_help[] =
    "Usage: numsift < input > output\n"
    "\n"
    "This very simple program strips non-numeric characters\n"
    "from a file, so that it can be processed by other KOVA\n"
    "1d programs.  For example, if your input is\n"
    "  x=3.6 y=21.6 z=14.2\n"
    "then your output would be\n"
    "    3.6   21.6   14.2\n"
    "\n"
    "* Non-numeric characters are replaced with blanks.\n"
    "* The letter 'e' is preserved if it is preceeded\n"
    "  or followed by a numeric character.  This is\n"
    "  to allow for numbers like '1.2e-3'.\n"
    "* Numeric characters, for the purpose of this\n"
    "  program, are defined as the digits '0'..'9',\n"
    "  and '.', '+', '-'.\n"
    "* The program is simple and can easily end up leaving\n"
    "  undesired junk characters in the output.  Sorry.\n"
    "* This help string is longer than the rest of the\n"
    "  source code to this program!";

/* What the edit does with a byte, looked up by its value. */
enum ByteRule : unsigned char {
  RULE_KEEP = 0,   /* white space and digits */
  RULE_SIGN = 1,   /* '+', '-', '.': kept unless lone between blanks */
  RULE_EXP = 2,    /* 'e', 'E': kept beside numeric characters */
  RULE_BLANK = 3,  /* everything else, bytes 128..255 included */
};

struct ByteRules {
  unsigned char rule[256];
  unsigned char space[256];    /* POSIX white space */
  unsigned char numeric[256];  /* digit, '+', '-', '.' */
  constexpr ByteRules() : rule(), space(), numeric() {
    for (int c = 0; c < 256; ++c) rule[c] = RULE_BLANK;
    for (int c = '0'; c <= '9'; ++c) rule[c] = RULE_KEEP, numeric[c] = 1;
    const char ws[] = " \t\n\v\f\r";
    for (int k = 0; ws[k]; ++k) rule[(unsigned char)ws[k]] = RULE_KEEP, space[(unsigned char)ws[k]] = 1;
    const char signs[] = "+-.";
    for (int k = 0; signs[k]; ++k) rule[(unsigned char)signs[k]] = RULE_SIGN, numeric[(unsigned char)signs[k]] = 1;
    rule[(unsigned char)'e'] = rule[(unsigned char)'E'] = RULE_EXP;
  }
};
static constexpr ByteRules numsift_rules{};

/* Edit one block of n bytes in place.  Byte i sees its left neighbour as
 * already edited and its right neighbour as read. */
void numsift_edit_block(unsigned char *b, size_t n) {
  const unsigned char *rule = numsift_rules.rule;
  const unsigned char *space = numsift_rules.space;
  const unsigned char *numeric = numsift_rules.numeric;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = b[i];
    switch (rule[c]) {
      case RULE_KEEP:
        break;
      case RULE_BLANK:
        b[i] = ' ';
        break;
      case RULE_SIGN:
        if (i > 0 && i + 1 < n) {
          const unsigned char prev = b[i - 1], next = b[i + 1];
          if ((prev == c || space[prev]) && (next == c || space[next])) b[i] = ' ';
        }
        break;
      default: { /* RULE_EXP */
        int keep;
        if (n == 1)
          keep = 0;
        else if (i == 0)
          keep = numeric[b[1]];
        else if (i + 1 == n)
          keep = numeric[b[i - 1]];
        else
          keep = numeric[b[i - 1]] && numeric[b[i + 1]];
        if (!keep) b[i] = ' ';
        break;
      }
    }
  }
}

#ifndef NUMSIFT_NO_MAIN
static unsigned char numsift_block[NUMSIFT_BLOCK];

int main(int argc, char *argv[]) {
  if (argc > 1 && strcasecmp(argv[1], "-help") == 0) {
    puts(numsift_help);
    return tool_close_stdout();
  }
  setvbuf(stdout, NULL, _IONBF, 0); /* whole blocks go straight out */
  int status = 0;
  for (;;) {
    const size_t n = fread(numsift_block, 1, sizeof numsift_block, stdin);
    if (n == 0) {
      if (ferror(stdin)) {
        tool_read_error("standard input", errno);
        status = 1;
      }
      break;
    }
    numsift_edit_block(numsift_block, n);
    if (fwrite(numsift_block, 1, n, stdout) != n) {
      tool_write_error(errno);
      fclose(stdout);
      return 1;
    }
  }
  if (tool_close_stdout()) status = 1;
  return status;
}
#endif
