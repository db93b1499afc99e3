// Fuzz numsift's block edit against a plain reading of its rules.
#define NUMSIFT_NO_MAIN
#include "../tools/numsift.cpp"

#include <stdint.h>

#include <vector>

namespace {

bool ws(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool numeric(unsigned char c) { return digit(c) || c == '+' || c == '-' || c == '.'; }

// The rules, byte by byte, as plainly as they can be written.
void reference_edit(std::vector<unsigned char> &b) {
  const size_t n = b.size();
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = b[i];
    bool keep;
    if (ws(c) || digit(c)) {
      keep = true;
    } else if (c == '+' || c == '-' || c == '.') {
      // A sign or point at either end of the block is kept. Inside, it is blanked only when both
      // neighbours are itself or whitespace. The left neighbour is read after its own edit, so in
      // "x-y" the 'x' is blanked first and the '-' still survives because 'y' follows.
      if (i == 0 || i == n - 1)
        keep = true;
      else
        keep = !((b[i - 1] == c || ws(b[i - 1])) && (b[i + 1] == c || ws(b[i + 1])));
    } else if (c == 'e' || c == 'E') {
      // A lone e or E is blanked. At an end it needs its one neighbour to be a digit, sign or
      // point; inside, it needs both.
      if (n == 1)
        keep = false;
      else if (i == 0)
        keep = numeric(b[1]);
      else if (i == n - 1)
        keep = numeric(b[i - 1]);
      else
        keep = numeric(b[i - 1]) && numeric(b[i + 1]);
    } else {
      keep = false;
    }
    if (!keep) b[i] = ' ';
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<unsigned char> fast(data, data + size), slow(data, data + size);
  numsift_edit_block(fast.data(), fast.size());
  reference_edit(slow);
  // The block edit must match the reference byte for byte, including its in-place order of edits.
  if (fast != slow) __builtin_trap();
  return 0;
}
