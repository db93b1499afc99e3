// message_text.cpp -- see message_text.h.
#include "message_text.h"

namespace krvex {

// Printable ASCII other than backslash is copied; every other byte, backslash included, becomes \x
// and two lowercase hex digits, so a newline shows as \x0a.
std::string shown(const std::string &text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Only the first 80 input bytes are shown.
    if (i == 80) return out + "...";
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string quoted(const std::string &text) { return "'" + shown(text) + "'"; }

}  // namespace krvex
