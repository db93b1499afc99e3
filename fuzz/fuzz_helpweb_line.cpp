// Fuzz helpweb's line conversion: any bytes, any verbatim words.  The
// converted text must never leave a quoted attribute open to the input:
// between "<a href='" or "<img src='" and the closing quote no raw quote or angle
// bracket may appear.
#define HELPWEB_NO_MAIN
#include "../tools/helpweb.cpp"

#include <stdint.h>

#include <string>
#include <vector>

static void check_attributes(const std::string &out) {
  for (const char *attr : {"<a href='", "<img src='"}) {
    const size_t alen = strlen(attr);
    for (size_t at = out.find(attr); at != std::string::npos; at = out.find(attr, at + 1)) {
      const size_t start = at + alen;
      const size_t end = out.find('\'', start);
      if (end == std::string::npos) __builtin_trap();
      for (size_t k = start; k < end; ++k)
        if (out[k] == '<' || out[k] == '>' || out[k] == '"') __builtin_trap();
      // The attribute must be followed by the end of its tag.
      if (out.compare(end, 2, "'>") != 0 && out.compare(end, 5, "' /><") != 0) __builtin_trap();
    }
  }
}

// Input: first byte = number of verbatim words (0..3) made of the next
// bytes up to a '\n' each, then the line itself.  Verbatim words may
// themselves hold markup; they are the caller's and are never escaped, so
// the attribute check applies only without them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const int nwords = data[0] % 4;
  size_t pos = 1;
  std::vector<std::string> words;
  for (int k = 0; k < nwords && pos < size; ++k) {
    const uint8_t *nl = (const uint8_t *)memchr(data + pos, '\n', size - pos);
    const size_t end = nl ? (size_t)(nl - data) : size;
    words.emplace_back((const char *)data + pos, end - pos);
    pos = end + (nl ? 1 : 0);
  }
  std::vector<char *> args;
  for (std::string &w : words) args.push_back(&w[0]);

  HelpwebState st;
  if (helpweb_init(&st, (int)args.size(), args.data(), NULL) == 0) {
    char *buf = NULL;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    const size_t n = size - pos < 4095 ? size - pos : 4095;
    for (st.line = 0; st.line < 12; ++st.line) helpweb_convert_line(&st, data + pos, n, out);
    fclose(out);
    const std::string text(buf, len);
    free(buf);
    bool plain_words = true;
    for (const std::string &w : words)
      if (w.find_first_of("'<>\"&") != std::string::npos || w.find("href") != std::string::npos ||
          w.find("src") != std::string::npos)
        plain_words = false;
    if (plain_words) check_attributes(text);
    if (text.size() < 7 || text.compare(text.size() - 7, 7, "<br />\n") != 0) __builtin_trap();
  }
  helpweb_free(&st);
  return 0;
}
