// Fuzz grafplot's column reader: each line against a plain strtod reading
// of its rules, and the whole input read in one block against the same
// input cut into two blocks.
#include <stdint.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "grafplot/columns.h"

namespace {

// Newline is not a separator: check_lines splits lines on it before parsing.
bool separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == ','; }

// The rules as plainly as they can be written: fields between separators,
// each wholly a finite number for strtod in the C locale.
long reference_numbers(const std::string &line, std::vector<double> *values) {
  long count = 0;
  size_t i = 0;
  for (;;) {
    while (i < line.size() && separator(line[i])) i++;
    if (i == line.size()) return count;
    size_t j = i;
    while (j < line.size() && !separator(line[j])) j++;
    const std::string field = line.substr(i, j - i);
    // A field holding a NUL is bad. Otherwise c_str would hide everything after it from strtod.
    if (field.find('\0') != std::string::npos) return -1;
    char *stop;
    errno = 0;
    const double v = strtod(field.c_str(), &stop);
    // The whole field must be consumed, with no errno and a finite value. So "1x" fails at the
    // stop check, and "nan" fails the finiteness test.
    if (stop != field.c_str() + field.size() || errno != 0 || !std::isfinite(v)) return -1;
    values->push_back(v);
    count++;
    i = j;
  }
}

void check_lines(const char *data, size_t size) {
  const char *end = data + size;
  // The test is p <= end, so an empty input or one ending in '\n' still checks one last empty
  // line, which must count 0.
  for (const char *p = data; p <= end;) {
    const char *nl = p < end ? static_cast<const char *>(memchr(p, '\n', end - p)) : nullptr;
    const char *stop = nl ? nl : end;
    std::vector<double> fast, slow;
    std::string bad;
    const long n = grafplot::parse_numbers(p, stop, &fast, &bad);
    const long m = reference_numbers(std::string(p, stop), &slow);
    if (n != m) __builtin_trap();
    if (n >= 0 &&
        (fast.size() != slow.size() ||
         (!fast.empty() && memcmp(fast.data(), slow.data(), fast.size() * sizeof(double)) != 0)))
      __builtin_trap();
    // On a bad line the error text stays at most 40 bytes.
    if (n < 0 && bad.size() > 40) __builtin_trap();
    if (!nl) break;
    p = nl + 1;
  }
}

struct Outcome {
  bool ok;
  std::string error;
  grafplot::Table table;
};

Outcome read_in_pieces(const char *data, size_t size, size_t cut) {
  Outcome o;
  grafplot::ColumnReader reader(&o.table, "input");
  // If the first block is refused, the second is never added, and only finish's result and the
  // error text decide the outcome.
  bool ok = reader.add(data, cut);
  if (ok) {
    reader.expect(size - cut);
    ok = reader.add(data + cut, size - cut);
  }
  o.ok = ok && reader.finish();
  o.error = reader.error();
  if (o.ok != o.error.empty()) __builtin_trap();
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  const char *data = reinterpret_cast<const char *>(bytes);
  check_lines(data, size);
  // The cut falls anywhere from 0 to size inclusive. For example, size 10 with first byte 37 gives
  // 37 % 11 = 4.
  const size_t cut = size ? bytes[0] % (size + 1) : 0;
  const Outcome whole = read_in_pieces(data, size, size);
  const Outcome cut_up = read_in_pieces(data, size, cut);
  if (whole.ok != cut_up.ok || whole.error != cut_up.error) __builtin_trap();
  if (whole.ok) {
    const grafplot::Table &a = whole.table, &b = cut_up.table;
    // A taken table must have columns, a full rectangle of values, and the same rows and line
    // numbers as the one-block reading.
    if (a.ncol == 0 || a.ncol != b.ncol || a.line_of_row != b.line_of_row ||
        a.values.size() != a.rows() * a.ncol || a.values != b.values)
      __builtin_trap();
  }
  return 0;
}
