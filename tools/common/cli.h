// cli.h -- the command-line layer shared by the programs under tools/.
//
// A program declares its options once, as a table; the table gives the
// parser and the -help text (and, through the help, the manual page).
// Every program also takes -help, --help and -h (help on standard output,
// exit 0) and -version, --version.  Errors are reported one way: one line
// "** PROGRAM: message" on standard error, exit status 1.
//
// C++ inside the programs only; nothing here crosses a C interface.
#ifndef KOVA_TOOLS_CLI_H
#define KOVA_TOOLS_CLI_H

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kova_cli {

// ---- messages --------------------------------------------------------------

// The name that messages start with (set by Parser; "kova" before that).
void set_program(const char *name);
const char *program();

// "** PROGRAM: message" on standard error, for a program that still has
// to clean up before it ends with status 1.
void report(const std::string &message);
// report(message), then exit status 1.
[[noreturn]] void fail(const std::string &message);
// "** PROGRAM: warning: message" on standard error; the run goes on.
void warn(const std::string &message);
// Flushes standard output; a failed write ends the program through fail().
void finish_stdout();

// `text` with bytes that are not printable ASCII (and the backslash) as
// \xHH, cut after 80 characters; quoted() puts it between single quotes.
std::string shown(const std::string &text);
std::string quoted(const std::string &text);

// ---- numbers -----------------------------------------------------------------

// A whole number from `text`, within [lo, hi].  Anything else ends the
// program with one line naming `option` and the bad text: "option -nt:
// bad whole number 'x'", "option -nt: -2 is out of range (0 to 100)", or
// with `range` given, "... is out of range (RANGE)".
long to_long(const char *option, const char *text, long lo, long hi, const char *range = nullptr);
// A finite number from `text`, within [lo, hi].
double to_double(const char *option, const char *text, double lo, double hi,
                 const char *range = nullptr);
// A comma-separated list of finite numbers, each within [lo, hi] ("2,0.5").
std::vector<double> to_doubles(const char *option, const char *text, double lo, double hi,
                               const char *range = nullptr);

// ---- the option table ----------------------------------------------------

// One line of the table: an option, or (name empty) a line of text that
// the help shows where it stands (a heading, a note, a blank line).
struct Option {
  std::string name;                         // "-sbound"; empty: a line of text
  std::string values;                       // the value words shown in the help ("K LO HI");
                                            // their number is the number of values taken
  std::string help;                         // description; '\n' starts another line
  std::function<void(char **values)> take;  // called with the values
  int indent = 0;                           // extra indent of the option in the help
};

// A line of text in the help.
Option text(const std::string &line);

struct Spec {
  Spec(const char *program, std::string before, std::string after, int column = 20)
      : name(program), usage(std::move(before)), epilogue(std::move(after)), help_column(column) {}
  const char *name = "";        // the program, as in messages
  std::string usage;            // the help before the options ("Usage: ...")
  std::vector<Option> options;  // in help order
  std::string epilogue;         // the help after the options
  // An argument that is not an option of the table: return true when it
  // was taken, false to stop parsing there (parse() then returns its
  // index); refuse it with unknown_option().  Unset: a word starting with
  // '-' (other than "-" alone) is an unknown option, any other word stops
  // the parse.
  std::function<bool(const char *arg)> other;
  int help_column = 20;  // where descriptions start (counted from 0)
};

class Parser {
 public:
  explicit Parser(Spec spec);
  // Parses argv[1...]; returns the index of the first argument left
  // (argc when all were taken).  Ends the program after -help or
  // -version (exit 0) and on any error (exit 1).
  int parse(int argc, char **argv) const;
  // The whole help text.
  std::string help() const;

 private:
  const Option *find(const char *arg) const;
  Spec spec_;
};

// The project's version, as -version shows it.
const char *version();
// The command line the Parser last parsed, each word as a shell reads it
// back ("" before any parse).
const std::string &command_line();

// "** PROGRAM: unknown option 'ARG' (try PROGRAM -help)", exit 1; for "--", that
// PROGRAM takes no operands after it.
[[noreturn]] void unknown_option(const char *arg);
// "** PROGRAM: message (try PROGRAM -help)", exit 1.
[[noreturn]] void usage_error(const std::string &message);

// The number of value words of an option ("K LO HI" takes 3).
int value_count(const std::string &values);

}  // namespace kova_cli

#endif
