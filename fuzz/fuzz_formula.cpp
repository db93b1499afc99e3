// Fuzz the expression parser with any text.  A text either compiles or
// has a failure reason; a compiled one evaluates over several blocks of
// points, each point's value the same as when it is evaluated alone, and
// it reports using exactly the letters whose vectors it reads.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kova_parser.h"

namespace {

bool same(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

// Formulas up to this length.  The library's tokenizer copies the rest of
// the text at every place a number may start, so a parse costs time
// growing with the square of the length; longer texts would slow the
// run a hundredfold and find nothing that shorter ones do not.
constexpr size_t kLongest = 512;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > kLongest) return 0;
  const std::string text(reinterpret_cast<const char *>(data), size);  // stops at a NUL
  PARSER_code *code = PARSER_generate_code(text.c_str());
  char why[128];
  const int failed = PARSER_failure_reason(text.c_str(), why, sizeof why);
  if ((code == nullptr) != (failed == 1)) __builtin_trap();
  if (code == nullptr) {
    if (why[0] == '\0') __builtin_trap();
    return 0;
  }
  if (why[0] != '\0') __builtin_trap();
  // The letters' vectors and the output are made once: made per input,
  // their allocations (and the sanitizer's bookkeeping of them) cost more
  // than the parse.
  constexpr int n = 2 * 256 + 5;
  static std::vector<std::vector<double>> store(PARSER_NUM_LETTERS, std::vector<double>(n));
  static std::vector<double> out(n + 1);
  double *letters[PARSER_NUM_LETTERS];
  for (int k = 0; k < PARSER_NUM_LETTERS; ++k) {
    char name[2] = {static_cast<char>('A' + k), 0};
    for (int i = 0; i < n; ++i)
      store[k][i] = (i % 7 - 3) * 0.75 + k + (size ? data[i % size] : 0) / 16.0;
    // Letters not used may have no vector at all.
    letters[k] = PARSER_has_symbol(name, code) ? store[k].data() : nullptr;
  }
  std::fill(out.begin(), out.end(), 12345.0);
  if (PARSER_evaluate_vector(code, letters, n, out.data()) != 0) __builtin_trap();
  if (out[n] != 12345.0) __builtin_trap();
  for (int i : {0, 1, 255, 256, 300, n - 1}) {
    double *one[PARSER_NUM_LETTERS];
    for (int k = 0; k < PARSER_NUM_LETTERS; ++k) one[k] = letters[k] ? letters[k] + i : nullptr;
    double single = 0;
    if (PARSER_evaluate_vector(code, one, 1, &single) != 0 || !same(single, out[i]))
      __builtin_trap();
  }
  PARSER_free_code(code);
  return 0;
}
