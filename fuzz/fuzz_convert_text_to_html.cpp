// Fuzz the help window's text-to-HTML conversions, flowing and fixed-width:
// any bytes (up to the first NUL).  Each page must equal a plain reference
// conversion, and no web address may leave its quoted attribute.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "xhelp.h"

namespace {

// Whitespace here is space plus the bytes from tab through carriage return (tab, LF, VT, FF, CR).
bool space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Escapes all five of & < > ' " so the address can never close the double-quoted href. The same
// escaped text also serves as the link text.
std::string escaped_address(const std::string &a) {
  std::string out;
  for (unsigned char c : a) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&#39;"; break;
      case '"': out += "&quot;"; break;
      default: out += static_cast<char>(c);
    }
  }
  return out;
}

// The flowing page, or with `fixed` the fixed-width one.
std::string reference(const std::string &t, bool fixed) {
  std::string out = "<html>\n<head>\n<title>KOVA Papers</title>\n</head>\n<body>\n";
  out += fixed ? "<pre>" : "<br />\n";
  size_t i = 0, column = 0;
  while (i < t.size()) {
    size_t k = 0;
    if (t.compare(i, 7, "http://") == 0) k = 7;
    if (t.compare(i, 8, "https://") == 0) k = 8;
    if (k && i + k < t.size()) {
      const unsigned char c = t[i + k];
      if (!space(c) && c >= 32 && c != 127 && c != '*' && c != '.') {
        size_t end = i + k;
        while (end < t.size() && !space(t[end])) ++end;
        const std::string a = escaped_address(t.substr(i, end - i));
        out += "<a href=\"" + a + "\">" + a + "</a>";
        column += end - i;
        i = end;
        continue;
      }
    }
    const unsigned char c = t[i++];
    if (fixed) {
      if (c == '&')
        out += "&amp;";
      else if (c == '<')
        out += "&lt;";
      else if (c == '>')
        out += "&gt;";
      else if (c == '\r')
        continue;
      else if (c == '\n') {
        out += '\n';
        column = 0;
        continue;
      } else if (c == '\t') {
        // The do-while writes at least one space, padding to the next multiple of 8. From column 0
        // that is 8 spaces; from column 5 it is 3.
        do {
          out += ' ';
        } while (++column % 8 != 0);
        continue;
      } else
        out += static_cast<char>(c);
      ++column;
      continue;
    }
    // In the flowing page every space becomes &nbsp;, so runs of spaces survive. Tab and CR pass
    // through raw.
    if (c == ' ')
      out += "&nbsp;";
    else if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '\n')
      out += "<br />\n";
    else
      out += static_cast<char>(c);
  }
  return out + (fixed ? "</pre>\n</body></html>\n" : "\n</body></html>\n");
}

void check_attributes(const std::string &out) {
  const char attr[] = "<a href=\"";
  // The search resumes one byte past each match, so every anchor in the page is checked.
  for (size_t at = out.find(attr); at != std::string::npos; at = out.find(attr, at + 1)) {
    const size_t start = at + sizeof attr - 1;
    const size_t end = out.find('"', start);
    // Each href needs a closing quote with no raw '<', '>' or apostrophe before it, and that quote
    // must be followed at once by ">.
    if (end == std::string::npos) __builtin_trap();
    for (size_t k = start; k < end; ++k)
      if (out[k] == '<' || out[k] == '>' || out[k] == '\'') __builtin_trap();
    if (out.compare(end, 2, "\">") != 0) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  // Assigning the C string truncates at the first NUL, so the reference sees exactly what the
  // converter reads.
  text = text.c_str();  // the function reads up to the first NUL
  char *out = convert_text_to_html(text.c_str());
  // An empty text must give a null page, not an empty one.
  if (text.empty()) {
    if (out != nullptr) __builtin_trap();
    return 0;
  }
  if (out == nullptr) __builtin_trap();
  const std::string got(out);
  free(out);
  if (got != reference(text, false)) __builtin_trap();
  check_attributes(got);
  char *fixed = convert_text_to_fixed_html(text.c_str());
  if (fixed == nullptr) __builtin_trap();
  const std::string got_fixed(fixed);
  free(fixed);
  if (got_fixed != reference(text, true)) __builtin_trap();
  check_attributes(got_fixed);
  return 0;
}
