/* numsift -- blank out the non-numeric characters of a text, so that
 * labelled columns such as "x=3.6 y=21.6" read as plain numbers.
 *
 * Input is taken in blocks of 262144 bytes, each edited in place and
 * written back; the rules at the first and last byte of a block apply at
 * every block boundary, and no neighbour is looked up across one.
 */
#include <stdio.h>
#include <strings.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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
  RULE_KEEP = 0,  /* white space and digits */
  RULE_SIGN = 1,  /* '+', '-', '.': kept unless lone between blanks */
  RULE_EXP = 2,   /* 'e', 'E': kept beside numeric characters */
  RULE_BLANK = 3, /* everything else, bytes 128..255 included */
};

struct ByteRules {
  unsigned char rule[256];
  unsigned char plain[256];   /* the edited byte for RULE_KEEP and RULE_BLANK; 0 otherwise */
  unsigned char space[256];   /* POSIX white space */
  unsigned char numeric[256]; /* digit, '+', '-', '.' */
  constexpr ByteRules() : rule(), plain(), space(), numeric() {
    for (int c = 0; c < 256; ++c) rule[c] = RULE_BLANK;
    for (int c = '0'; c <= '9'; ++c) rule[c] = RULE_KEEP, numeric[c] = 1;
    const char ws[] = " \t\n\v\f\r";
    for (int k = 0; ws[k]; ++k)
      rule[(unsigned char)ws[k]] = RULE_KEEP, space[(unsigned char)ws[k]] = 1;
    const char signs[] = "+-.";
    for (int k = 0; signs[k]; ++k)
      rule[(unsigned char)signs[k]] = RULE_SIGN, numeric[(unsigned char)signs[k]] = 1;
    rule[(unsigned char)'e'] = rule[(unsigned char)'E'] = RULE_EXP;
    for (int c = 0; c < 256; ++c)
      plain[c] = rule[c] == RULE_KEEP ? (unsigned char)c : rule[c] == RULE_BLANK ? ' ' : 0;
  }
};
static constexpr ByteRules numsift_rules{};

/* The rule for a sign, point or e at b[i], given the unedited byte after
 * it (when there is one); b[i-1] is already edited. */
static inline void edit_special(unsigned char *b, size_t n, size_t i, unsigned char next) {
  const unsigned char c = b[i];
  const unsigned char *space = numsift_rules.space;
  const unsigned char *numeric = numsift_rules.numeric;
  if (numsift_rules.rule[c] == RULE_SIGN) {
    if (i > 0 && i + 1 < n) {
      const unsigned char prev = b[i - 1];
      if ((prev == c || space[prev]) && (next == c || space[next])) b[i] = ' ';
    }
    return;
  }
  int keep;
  if (n == 1)
    keep = 0;
  else if (i == 0)
    keep = numeric[next];
  else if (i + 1 == n)
    keep = numeric[b[i - 1]];
  else
    keep = numeric[b[i - 1]] && numeric[next];
  if (!keep) b[i] = ' ';
}

#ifdef __SSE2__
/* Sixteen bytes at once: digits and white space stay, signs, points and
 * e's are marked for the rule above, everything else becomes a blank.
 * Returns the mask of marked bytes; orig receives the unedited bytes. */
static inline unsigned edit_sixteen(unsigned char *p, unsigned char orig[16]) {
  const __m128i v = _mm_loadu_si128((const __m128i *)p);
  _mm_storeu_si128((__m128i *)orig, v);
  const __m128i zero = _mm_setzero_si128();
  const __m128i digit =
      _mm_cmpeq_epi8(_mm_subs_epu8(_mm_sub_epi8(v, _mm_set1_epi8('0')), _mm_set1_epi8(9)), zero);
  const __m128i white = _mm_or_si128(
      _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')),
      _mm_cmpeq_epi8(_mm_subs_epu8(_mm_sub_epi8(v, _mm_set1_epi8('\t')), _mm_set1_epi8(4)), zero));
  const __m128i special = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('+')), _mm_cmpeq_epi8(v, _mm_set1_epi8('-'))),
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('.')),
                   _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('e')),
                                _mm_cmpeq_epi8(v, _mm_set1_epi8('E')))));
  const __m128i stay = _mm_or_si128(_mm_or_si128(digit, white), special);
  const __m128i out =
      _mm_or_si128(_mm_and_si128(stay, v), _mm_andnot_si128(stay, _mm_set1_epi8(' ')));
  _mm_storeu_si128((__m128i *)p, out);
  return (unsigned)_mm_movemask_epi8(special);
}
#endif

/* Edit one block of n bytes in place, from the first byte to the last:
 * byte i sees its left neighbour as already edited and its right neighbour
 * as read. */
void numsift_edit_block(unsigned char *b, size_t n) {
  size_t i = 0;
#ifdef __SSE2__
  unsigned char orig[16];
  for (; i + 16 <= n; i += 16) {
    /* Marked bytes are settled in order, so each sees its left neighbour
     * final; the right neighbour comes from the unedited copy (or, for the
     * last of the sixteen, from the bytes not reached yet). */
    for (unsigned mask = edit_sixteen(b + i, orig); mask != 0; mask &= mask - 1) {
      const unsigned j = (unsigned)__builtin_ctz(mask);
      const size_t at = i + j;
      const unsigned char next = j < 15 ? orig[j + 1] : (at + 1 < n ? b[at + 1] : 0);
      edit_special(b, n, at, next);
    }
  }
#endif
  const unsigned char *plain = numsift_rules.plain;
  for (; i < n; ++i) {
    const unsigned char p = plain[b[i]];
    if (p != 0)
      b[i] = p;
    else
      edit_special(b, n, i, i + 1 < n ? b[i + 1] : 0);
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
