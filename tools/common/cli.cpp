// cli.cpp -- see cli.h.
#include "cli.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef KOVA_VERSION_TEXT
// Fallback when the build does not define KOVA_VERSION_TEXT; version() and the -version line both
// print this text.
#define KOVA_VERSION_TEXT "unknown"
#endif

namespace kova_cli {

namespace {

// Only the pointer is kept, not a copy of the text, so the name given to set_program must stay
// valid for as long as messages can be printed.
const char *g_program = "kova";
// Rebuilt from scratch by every Parser::parse and returned by command_line(); it stays empty until
// the first parse.
std::string g_command_line;

// `word` as a shell reads it back: bare when it holds only safe
// characters, else in single quotes.
std::string shell_word(const std::string &word) {
  // Words made only of these characters are printed bare; any other character, including a space,
  // a quote or '$', makes the whole word quoted.
  static const char kSafe[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_@%+=:,./-";
  // An empty word fails this test on purpose and comes out as '', which a shell reads back as one
  // empty argument.
  if (!word.empty() && word.find_first_not_of(kSafe) == std::string::npos) return word;
  std::string q = "'";
  // A single quote cannot appear inside single quotes, so each one closes the quoting, adds an
  // escaped quote and reopens it: it's becomes 'it'\''s'.
  for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Only exact matches count, so "-helpful" or "-help=1" fall through to the option table.
bool is_help(const char *arg) {
  return !std::strcmp(arg, "-help") || !std::strcmp(arg, "-h") || !std::strcmp(arg, "--help");
}

bool is_version(const char *arg) {
  return !std::strcmp(arg, "-version") || !std::strcmp(arg, "--version");
}

// The option's name and value words, then its description from `column`
// on, line by line (the description starts on a line of its own when the
// name does not leave room).
void put_option(std::string &out, const std::string &names, const std::string &values,
                const std::string &help, int indent, int column) {
  // The lead is two spaces plus `indent`, then the names, then the value words; with names "-nt"
  // and values "N" it reads "  -nt N", which is 7 characters.
  std::string lead = std::string(2 + indent, ' ') + names;
  if (!values.empty()) lead += " " + values;
  const size_t col = static_cast<size_t>(column);
  size_t start = 0;
  bool first = true;
  // A do-while prints at least one line, so an empty description still shows the lead; a
  // description ending in '\n' gives one extra blank description line.
  do {
    size_t end = help.find('\n', start);
    if (end == std::string::npos) end = help.size();
    const std::string line = help.substr(start, end - start);
    // The description shares the lead's line only if at least two spaces separate them: at column
    // 20, a 7-character lead gets 13 spaces, while an 18-character lead (18 + 2 = 20) just fits
    // and a 19-character lead goes on a line of its own.
    if (first && lead.size() + 2 <= col) {
      out += lead + std::string(col - lead.size(), ' ') + line + "\n";
    } else {
      if (first) out += lead + "\n";
      out += std::string(col, ' ') + line + "\n";
    }
    first = false;
    start = end + 1;
  } while (start <= help.size());
}

// finish_stdout runs after fwrite, so an error that only shows up at flush also ends in fail()
// instead of exit status 0.
void write_or_fail(const std::string &text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
    fail(std::string("write error: ") + std::strerror(errno) + " (standard output)");
  finish_stdout();
}

// Rejects empty text, trailing characters ("3x"), anything strtod reports with ERANGE ("1e400"),
// and inf or nan. strtod skips leading blanks, so " 5" is accepted.
bool parse_double(const char *text, double &value) {
  if (text == nullptr || *text == '\0') return false;
  char *end = nullptr;
  errno = 0;
  value = std::strtod(text, &end);
  return end != text && *end == '\0' && errno != ERANGE && std::isfinite(value);
}

// Up to nine significant digits, for range bounds in messages: 0.1 prints as "0.1" and 1e-10 as
// "1e-10".
std::string number_text(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

// A non-null `range` replaces the "lo to hi" text completely.
[[noreturn]] void out_of_range(const char *option, const std::string &text, const char *range,
                               const std::string &lo, const std::string &hi) {
  fail(std::string("option ") + option + ": " + shown(text) + " is out of range (" +
       (range != nullptr ? std::string(range) : lo + " to " + hi) + ")");
}

}  // namespace

void set_program(const char *name) { g_program = name; }

const char *program() { return g_program; }

void report(const std::string &message) {
  std::fprintf(stderr, "** %s: %s\n", g_program, message.c_str());
}

void fail(const std::string &message) {
  // Standard output is flushed first, so anything already printed comes out before the error line.
  std::fflush(stdout);
  report(message);
  std::exit(1);
}

void warn(const std::string &message) {
  std::fprintf(stderr, "** %s: warning: %s\n", g_program, message.c_str());
}

void finish_stdout() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    // errno is saved before clearerr and the message are built; when an earlier failed write left
    // it 0, the message says "cause unknown".
    const int err = errno;
    std::clearerr(stdout);
    fail(std::string("write error: ") + (err != 0 ? std::strerror(err) : "cause unknown") +
         " (standard output)");
  }
}

std::string shown(const std::string &text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // The limit counts input bytes, not output: each escaped byte adds four characters, so the
    // result can run longer than 83 characters.
    if (i == 80) return out + "...";
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The backslash is escaped too, so a literal "\x41" in the input shows as "\x5cx41" and cannot
    // be mistaken for an escaped byte.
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

long to_long(const char *option, const char *text, long lo, long hi, const char *range) {
  char *end = nullptr;
  errno = 0;
  // strtol skips leading blanks and, on overflow, clamps to LONG_MAX or LONG_MIN with ERANGE; the
  // ERANGE test below reports that as out of range, not as the clamped value.
  const long v = std::strtol(text, &end, 10);
  if (*text == '\0' || end == text || *end != '\0')
    fail(std::string("option ") + option + ": bad whole number " + quoted(text));
  if (errno == ERANGE || v < lo || v > hi)
    out_of_range(option, text, range, std::to_string(lo), std::to_string(hi));
  return v;
}

double to_double(const char *option, const char *text, double lo, double hi, const char *range) {
  double v = 0.0;
  if (!parse_double(text, v))
    fail(std::string("option ") + option + ": bad number " + quoted(text));
  // NaN cannot reach this comparison, because parse_double already refused it.
  if (v < lo || v > hi) out_of_range(option, text, range, number_text(lo), number_text(hi));
  return v;
}

std::vector<double> to_doubles(const char *option, const char *text, double lo, double hi,
                               const char *range) {
  std::vector<double> out;
  const std::string s(text);
  size_t start = 0;
  for (;;) {
    const size_t comma = s.find(',', start);
    // With no comma left, substr with npos takes the rest. An empty item, as in "2,,3" or "2,",
    // becomes "" and fails as a bad number. The first bad item ends the program.
    const std::string item = s.substr(start, comma == std::string::npos ? comma : comma - start);
    out.push_back(to_double(option, item.c_str(), lo, hi, range));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

Option text(const std::string &line) {
  Option o;
  o.help = line;
  return o;
}

// Counts runs of characters other than spaces and tabs: "K LO HI" gives 3, "  N " gives 1, and ""
// gives 0 (the option takes no value).
int value_count(const std::string &values) {
  int n = 0;
  bool in_word = false;
  for (char c : values) {
    const bool blank = c == ' ' || c == '\t';
    if (!blank && !in_word) ++n;
    in_word = !blank;
  }
  return n;
}

void unknown_option(const char *arg) {
  // No option table ends with "--": what follows it would be taken for
  // nothing or for options.
  if (std::strcmp(arg, "--") == 0)
    usage_error(std::string("'--' is not an option: ") + g_program +
                " takes no operands after '--'");
  usage_error("unknown option " + quoted(arg));
}

void usage_error(const std::string &message) { fail(message + " (try " + g_program + " -help)"); }

// Messages carry the program name from construction on, including errors raised while parsing.
Parser::Parser(Spec spec) : spec_(std::move(spec)) { set_program(spec_.name); }

const Option *Parser::find(const char *arg) const {
  // Text lines are skipped by their empty name; otherwise an empty argument "" would match a
  // heading. The first option with a given name wins.
  for (const Option &o : spec_.options)
    if (!o.name.empty() && o.name == arg) return &o;
  return nullptr;
}

std::string Parser::help() const {
  std::string out = spec_.usage;
  for (const Option &o : spec_.options) {
    if (o.name.empty())
      out += o.help + "\n";
    else
      put_option(out, o.name, o.values, o.help, o.indent, spec_.help_column);
  }
  // -help and -version are always appended after the table and handled before lookup, so a table
  // entry with either name is never reached.
  put_option(out, "-help", "", "this help (also -h, --help)", 0, spec_.help_column);
  put_option(out, "-version", "", "the version of this program (also --version)", 0,
             spec_.help_column);
  return out + spec_.epilogue;
}

const char *version() { return KOVA_VERSION_TEXT; }

const std::string &command_line() { return g_command_line; }

int Parser::parse(int argc, char **argv) const {
  g_command_line.clear();
  // argv[0] is included, so the recorded line starts with the program as it was invoked.
  for (int i = 0; i < argc; ++i) g_command_line += (i ? " " : "") + shell_word(argv[i]);
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    // Help and version are acted on where they appear; `take` callbacks of earlier options have
    // already run by then.
    if (is_help(arg)) {
      write_or_fail(help());
      std::exit(0);
    }
    if (is_version(arg)) {
      write_or_fail(std::string(spec_.name) + " " + KOVA_VERSION_TEXT + "\n");
      std::exit(0);
    }
    const Option *o = find(arg);
    if (o == nullptr) {
      // With `other` set, every argument not in the table goes to it, even ones starting with '-'.
      if (spec_.other) {
        if (!spec_.other(arg)) return i;
        continue;
      }
      // "-" alone and words that do not start with '-' end the parse as operands; their index is
      // returned.
      if (arg[0] == '-' && arg[1] != '\0') unknown_option(arg);
      return i;
    }
    const int n = value_count(o->values);
    // The values must all lie before argc. For example, with argc 4 and an option taking 3 values
    // at i = 1, 1 + 3 >= 4, so the option fails.
    if (i + n >= argc) {
      if (n == 1) fail("option " + o->name + " needs a value");
      fail("option " + o->name + " needs " + std::to_string(n) + " values (" + o->values + ")");
    }
    // An option with no `take` still consumes its values; they are skipped without being used.
    if (o->take) o->take(argv + i + 1);
    // Skipping the values keeps a value such as "-1" from being read as an option.
    i += n;
  }
  return argc;
}

}  // namespace kova_cli
