/* The parser header compiles as C; a whole evaluation through it. */
#include <stddef.h>

#include "kova_parser.h"

int parser_c_header_ok(void) {
  double a[2] = {1.0, 2.0}, t[2] = {3.0, 4.0}, out[2] = {0.0, 0.0};
  double *letters[PARSER_NUM_LETTERS] = {NULL};
  PARSER_code *code = PARSER_generate_code("a*10 + t");
  int ok;
  if (code == NULL) return 0;
  letters[0] = a;
  letters['t' - 'a'] = t;
  ok = PARSER_has_symbol("T", code) && !PARSER_has_symbol("B", code) &&
       PARSER_evaluate_vector(code, letters, 2, out) == 0 && out[0] == 13.0 && out[1] == 24.0;
  PARSER_free_code(code);
  return ok;
}
