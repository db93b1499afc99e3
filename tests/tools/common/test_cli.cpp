// The command-line layer: its number parsing, option tables and help in a
// test program of its own, and the convention every program built on it
// keeps (-help, -version, one line for a bad option), on the real programs.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "cli.h"
#include "kova_parts.h"
#include "test_util.h"

namespace {

// ------------------------------------------------------------- numbers

struct LongCase {
  const char *text;
  long lo, hi;
  const char *range;
  long want;          // when error is null
  const char *error;  // the message after "** kova: ", or null
};

// Each case either returns a value or is a death test: to_long exits with status 1 and its message
// must start with "** kova: ", because the pattern is anchored only at the start.
TEST(CliNumbers, WholeNumbers) {
  // "100" with hi 100 passes, so both bounds are inclusive. 99999999999999999999 overflows long
  // and is reported as out of range even with the widest bounds, not as a bad number. A sign, a
  // fraction or trailing text are each checked separately.
  const LongCase cases[] = {
      {"42", 0, 100, nullptr, 42, nullptr},
      {"-1", -1, 2, nullptr, -1, nullptr},
      {"+7", 0, 10, nullptr, 7, nullptr},
      {"100", 0, 100, nullptr, 100, nullptr},
      {"101", 0, 100, nullptr, 0, "option -n: 101 is out of range \\(0 to 100\\)"},
      {"-2", 0, 100, "columns count from 0", 0,
       "option -n: -2 is out of range \\(columns count from 0\\)"},
      {"99999999999999999999", LONG_MIN, LONG_MAX, nullptr, 0,
       "option -n: 99999999999999999999 is out of range"},
      {"1.5", 0, 100, nullptr, 0, "option -n: bad whole number '1.5'"},
      {"", 0, 100, nullptr, 0, "option -n: bad whole number ''"},
      {"3x", 0, 100, nullptr, 0, "option -n: bad whole number '3x'"},
  };
  for (const LongCase &c : cases) {
    // The case table has no names, so the value text labels any failure.
    SCOPED_TRACE(c.text);
    if (c.error == nullptr) {
      EXPECT_EQ(kova_cli::to_long("-n", c.text, c.lo, c.hi, c.range), c.want);
    } else {
      // EXPECT_EXIT runs the call in a child process and matches its standard error as a regular
      // expression, which is why the parentheses in the messages are escaped.
      EXPECT_EXIT(kova_cli::to_long("-n", c.text, c.lo, c.hi, c.range),
                  ::testing::ExitedWithCode(1), std::string("^\\*\\* kova: ") + c.error);
    }
  }
}

TEST(CliNumbers, RealNumbersAndLists) {
  EXPECT_EQ(kova_cli::to_double("-x", "2.5e-3", -1, 1), 2.5e-3);
  EXPECT_EQ(kova_cli::to_double("-x", "-0.5", -0.5, 0), -0.5);
  // to_doubles splits on commas, and a single value gives a list of one.
  EXPECT_EQ(kova_cli::to_doubles("-p", "2,0.5", -10, 10), (std::vector<double>{2, 0.5}));
  EXPECT_EQ(kova_cli::to_doubles("-p", "7", -10, 10), (std::vector<double>{7}));
  // Unlike whole numbers, "nan", "inf" and overflowing "1e999" are bad numbers rather than out of
  // range. An empty item between commas or after the last one is reported as ''. A list fails on
  // its first item out of range, so "0.5,3" names 3. Unprintable bytes are shown escaped.
  const struct {
    const char *text;
    const char *error;
  } bad[] = {
      {"nan", "option -x: bad number 'nan'"},
      {"inf", "option -x: bad number 'inf'"},
      {"1e999", "option -x: bad number '1e999'"},
      {"0x", "option -x: bad number '0x'"},
      {"2", "option -x: 2 is out of range \\(-1 to 1\\)"},
      {"1,,2", "option -x: bad number ''"},
      {"1,0,", "option -x: bad number ''"},
      {"0.5,3", "option -x: 3 is out of range \\(-1 to 1\\)"},
      {"\x07\xff", "option -x: bad number '\\\\x07\\\\xff'"},
  };
  for (const auto &c : bad) {
    SCOPED_TRACE(c.text);
    // The trailing "\n$" makes each message exactly one line.
    EXPECT_EXIT(kova_cli::to_doubles("-x", c.text, -1, 1), ::testing::ExitedWithCode(1),
                std::string("^\\*\\* kova: ") + c.error + "\n$");
  }
  // With bounds of ±FLT_MAX, a valid double beyond single precision fails, and the range text
  // takes the place of "-lo to hi".
  EXPECT_EXIT(kova_cli::to_double("-dt", "1e39", -FLT_MAX, FLT_MAX, "single precision"),
              ::testing::ExitedWithCode(1),
              "^\\*\\* kova: option -dt: 1e39 is out of range \\(single precision\\)\n$");
}

// ------------------------------------------------------------ the table

struct Got {
  // The defaults, -1 and false, show whether a handler ran at all.
  long n = -1;
  std::vector<std::string> triple, words;
  bool flag = false;
};

// The handlers capture g by reference, so g must outlive the returned Spec and any Parser built
// from it. The two texts end up before and after the option list in the help. The trailing 2 on
// -three matches the two extra spaces that -three gets in the help below.
kova_cli::Spec test_spec(Got &g) {
  using kova_cli::Option;
  kova_cli::Spec p("demo", "Usage: demo [options] WORD...\n\n", "\nExit status 0 or 1.\n");
  p.options = {
      Option{"-n", "N", "a number from 0 to 9",
             [&g](char **v) { g.n = kova_cli::to_long("-n", v[0], 0, 9); }},
      kova_cli::text("  three at once:"),
      Option{"-three", "A B C", "three values\nwith a second line",
             [&g](char **v) {
               // A handler receives a pointer to the values that follow its option, here three of
               // them for "A B C".
               g.triple = {v[0], v[1], v[2]};
             },
             2},
      Option{"-flag", "", "a flag", [&g](char **) { g.flag = true; }},
      Option{"-a-rather-long-name", "VALUE", "description on a line of its own", [](char **) {}},
  };
  return p;
}

// The pointers point into the strings' own buffers, so words must stay alive and unresized while
// argv is used. The final nullptr ends the list the way main's argv ends.
std::vector<char *> argv_of(std::vector<std::string> &words) {
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  return argv;
}

// Indices: "-three" at 1 takes "1", "-n" and "x" as values even though "-n" looks like an option.
// "-flag" is at 5, "-n 4" at 6 and 7, and "word" at 8 is the first word that is not an option, so
// parsing stops there and the later "-n 5" never sets g.n.
TEST(CliParser, TakesValuesAndStopsAtTheFirstWord) {
  Got g;
  const kova_cli::Parser parser(test_spec(g));
  std::vector<std::string> words = {"demo", "-three", "1",    "-n", "x", "-flag",
                                    "-n",   "4",      "word", "-n", "5"};
  std::vector<char *> argv = argv_of(words);
  const int rest = parser.parse(static_cast<int>(words.size()), argv.data());
  EXPECT_EQ(rest, 8);  // "word": the rest is the program's own
  EXPECT_EQ(g.triple, (std::vector<std::string>{"1", "-n", "x"}));
  EXPECT_TRUE(g.flag);
  EXPECT_EQ(g.n, 4);
}

// The prefix here is "demo", the Spec's program name, even for the -n handler's to_long message,
// whereas to_long called directly printed "kova". "--n" is not taken as -n.
TEST(CliParser, ErrorsAreOneLineNamingTheOption) {
  const struct {
    std::vector<std::string> args;
    const char *error;
  } cases[] = {
      {{"-nope"}, "unknown option '-nope' \\(try demo -help\\)"},
      {{"-n"}, "option -n needs a value"},
      {{"-three", "1", "2"}, "option -three needs 3 values \\(A B C\\)"},
      {{"-n", "12"}, "option -n: 12 is out of range \\(0 to 9\\)"},
      {{"--n"}, "unknown option '--n' \\(try demo -help\\)"},
  };
  for (const auto &c : cases) {
    Got g;
    const kova_cli::Parser parser(test_spec(g));
    std::vector<std::string> words = {"demo"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char *> argv = argv_of(words);
    EXPECT_EXIT(parser.parse(static_cast<int>(words.size()), argv.data()),
                ::testing::ExitedWithCode(1), std::string("^\\*\\* demo: ") + c.error + "\n$");
  }
}

// Names and their values are padded to column 20. "-a-rather-long-name VALUE" is longer than that,
// so its description moves to the next line at column 20, as does the second line of a
// description. The parser appends the -help and -version lines itself after the table.
TEST(CliParser, HelpComesFromTheTable) {
  Got g;
  const kova_cli::Parser parser(test_spec(g));
  EXPECT_EQ(parser.help(),
            "Usage: demo [options] WORD...\n"
            "\n"
            "  -n N              a number from 0 to 9\n"
            "  three at once:\n"
            "    -three A B C    three values\n"
            "                    with a second line\n"
            "  -flag             a flag\n"
            "  -a-rather-long-name VALUE\n"
            "                    description on a line of its own\n"
            "  -help             this help (also -h, --help)\n"
            "  -version          the version of this program (also --version)\n"
            "\n"
            "Exit status 0 or 1.\n");
}

// Any spelling of help ends the program with status 0 and an empty standard error. This holds even
// after a valid option and before the unknown "-nope", which is never reached. The 5 is the size
// of words.
TEST(CliParser, HelpAndVersionEndTheProgram) {
  for (const char *arg : {"-help", "--help", "-h"}) {
    Got g;
    const kova_cli::Parser parser(test_spec(g));
    std::vector<std::string> words = {"demo", "-n", "3", arg, "-nope"};
    std::vector<char *> argv = argv_of(words);
    EXPECT_EXIT(parser.parse(5, argv.data()), ::testing::ExitedWithCode(0), "^$") << arg;
  }
}

// ------------------------------------------------ the programs' convention

// Every installed program that links the command-line layer (from CMake).
std::vector<std::string> programs() { return {KOVA_CLI_PROGRAMS}; }

// The program is run through sh -c 'exec "$@"' so that a shell redirection can be appended to the
// command line. "sh" becomes $0, and the program path and args become "$@".
kovatest::RunResult run_program(const std::string &name, const std::vector<std::string> &args,
                                const std::string &shell_redirect = "") {
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\"" + shell_redirect, "sh",
                                   std::string(KOVA_BIN_DIR) + "/" + name};
  argv.insert(argv.end(), args.begin(), args.end());
  // No display: help and version must not need one.
  return kovatest::run(argv, "", "", {"DISPLAY="});
}

TEST(CliPrograms, HelpOnStandardOutput) {
  for (const std::string &name : programs()) {
    std::string first;
    for (const char *opt : {"-help", "--help", "-h"}) {
      SCOPED_TRACE(name + " " + opt);
      auto r = run_program(name, {opt});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      // rfind(x, 0) == 0 tests that r.out starts with x.
      EXPECT_EQ(r.out.rfind("Usage: " + name + " ", 0), 0u) << r.out;
      EXPECT_NE(r.out.find("  -version "), std::string::npos) << r.out;
      // The first spelling's output is kept, so all three spellings must print the same help.
      if (first.empty()) first = r.out;
      EXPECT_EQ(r.out, first);
    }
    // Writing to /dev/full fails, so the help must report a write error with status 1 instead of
    // exiting silently with 0.
    auto full = run_program(name, {"-help"}, " >/dev/full");
    EXPECT_EQ(full.status, 1) << name;
    EXPECT_EQ(full.err.rfind("** " + name + ": write error: ", 0), 0u) << full.err;
  }
}

TEST(CliPrograms, VersionFromTheProject) {
  for (const std::string &name : programs())
    for (const char *opt : {"-version", "--version"}) {
      auto r = run_program(name, {opt});
      EXPECT_EQ(r.status, 0) << name << " " << opt;
      // The version line is the program name, a space, KOVA_VERSION_TEXT and one newline, on
      // standard output only.
      EXPECT_EQ(r.out, name + " " + KOVA_VERSION_TEXT + "\n");
      EXPECT_EQ(r.err, "");
    }
}

TEST(CliPrograms, BadOptionIsOneLine) {
  for (const std::string &name : programs())
    for (const std::string &opt : {std::string("-nosuch"), std::string("--frob=1")}) {
      auto r = run_program(name, {opt});
      EXPECT_EQ(r.status, 1) << name;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "** " + name + ": unknown option '" + opt + "' (try " + name + " -help)\n");
    }
}

// No option table takes operands after "--": it gets its own message,
// where it starts the arguments and after other options.
TEST(CliPrograms, DoubleDashSaysNothingFollowsIt) {
  for (const std::string &name : programs())
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--"}, std::vector<std::string>{"--", "x"}}) {
      SCOPED_TRACE(name);
      auto r = run_program(name, args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "** " + name + ": '--' is not an option: " + name +
                           " takes no operands after '--' (try " + name + " -help)\n");
    }
  // The message is the same when "--" comes after options that took values and before a word that
  // looks like an option.
  auto r = run_program("krvex", {"-eval", "x.so", "-nt", "3", "--", "-dt", "2"});
  EXPECT_EQ(
      r.err,
      "** krvex: '--' is not an option: krvex takes no operands after '--' (try krvex -help)\n");
}

TEST(CliPrograms, VoxdepthHelpAndPageListEveryOptionAndExitCode) {
  auto r = run_program("voxdepth", {"-help"});
  const std::string page =
      kovatest::read_file(std::string(KOVA_BUILD_DIR) + "/man/man1/voxdepth.1");
  // Without the page, every search below would fail, so the test stops here instead.
  ASSERT_NE(page, "");
  for (const char *opt : {"-i", "-o", "-m", "-s", "-e", "-d", "-noedge", "-overwrite"}) {
    EXPECT_NE(r.out.find(std::string("\n  ") + opt + " "), std::string::npos) << opt;
    // The page is roff text, in which lines start with "\&" and dashes are written "\-", so the
    // search pattern includes both.
    EXPECT_NE(page.find(std::string("\n\\&  \\") + opt + " "), std::string::npos) << opt;
  }
  // These texts show that the help lists the exit statuses, including -57.
  for (const char *text : {"Exit status:", "  0  the depth map was written", "-57"}) {
    EXPECT_NE(r.out.find(text), std::string::npos) << text;
  }
  EXPECT_NE(page.find("Exit status:"), std::string::npos);
  EXPECT_NE(page.find("\\-57"), std::string::npos);
}

}  // namespace
