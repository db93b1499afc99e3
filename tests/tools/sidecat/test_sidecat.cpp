// sidecat, run as a program on files on disk.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tool_run.h"

using namespace kovatest;

namespace {

// Expected on standard error, with the status still 0, when inputs differ in length. The cases
// below expect it when the first file ends before a later one ("shorter first file") or the first
// file's last line is unfinished. They do not expect it when only a later file is shorter
// ("shorter second file").
const char kWarning[] = "** warning: file lengths do not match\n";

// The help text, with the program's invocation name filled in.
std::string help_text(const std::string &prog) {
  // Every %s marks where the invocation name goes. The result must match the program's help output
  // byte for byte, so any change here must mirror the program exactly.
  std::string t =
      "\n  %s : catenate files horizontally\n\n"
      "  Output is sent to stdout, so redirection of output to\n"
      "  a file may be desirable.\n\n"
      "  Each line of output is the concatination of each current\n"
      "  line from the input files, all on the same line, and\n"
      "  separated by a space.  If different separation is desired,\n"
      "  such as a tab, please use the -sep option.\n\n"
      "  ** Note that using '-' or 'stdin' for an input file means\n"
      "     to read from stdin.  One such stream is allowed.\n\n"
      "  Optionos:\n"
      "     -line LINE_NUM : print only line #LINE_NUM (1-based)\n"
      "                      e.g. -line 1   (shows top line)\n"
      "     -sep sep_str   : use sep_str as separation string\n\n"
      "  Examples:\n\n"
      "     %s -help\n"
      "     %s file_a file_b\n"
      "     %s file_a file_b file_c > output_file\n"
      "     %s -line 17 file_a file_b file_c > output_file\n"
      "     %s -sep : file_a file_b > output_file\n"
      "     %s -sep '\\t' file_a file_b > output_file\n"
      "     %s -sep ' : ' file_a file_b > output_file\n"
      "     cat file_a | %s -line 27 stdin\n\n";
  // After each replacement the search resumes past the inserted name, so a name that itself holds
  // %s is not expanded again. With prog "x%sy%n", at moves 6 characters past each insertion and
  // skips the %s inside it.
  for (size_t at = 0; (at = t.find("%s", at)) != std::string::npos; at += prog.size())
    t.replace(at, 2, prog);
  return t;
}

// Files named "a", "b", "c"... in a scratch folder; arguments naming them
// are used as given, relative to that folder.
struct CatCase {
  // Label streamed after each failed expectation, to say which case broke.
  const char *what;
  std::vector<std::string> files;  // contents of a, b, c, ...
  // Arguments passed after the program path, in order. Relative names resolve against the scratch
  // folder, because it is the working directory.
  std::vector<std::string> args;
  // Exact expected standard output and standard error; no trimming or substring matching is done.
  std::string out, err;
  // Expected exit status. The cases use 1 for argument errors and 2 for input errors.
  int status;
  // Fed to the program's standard input. The default lets most cases leave it out as the trailing
  // initializer.
  std::string stdin_text = "";
};

void check(const std::vector<CatCase> &cases) {
  for (const CatCase &c : cases) {
    // A fresh folder per case, so files from one case cannot be seen by the next.
    TempDir dir;
    // File k gets the one-letter name 'a' + k, matching the names the args use.
    for (size_t k = 0; k < c.files.size(); ++k)
      write_file(dir.file(std::string(1, char('a' + k))), c.files[k]);
    std::vector<std::string> argv = {tool_path("sidecat")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Runs with the scratch folder as working directory and stdin_text on standard input.
    RunResult r = run(argv, c.stdin_text, dir.path());
    // All three checks run even when one fails, each tagged with the case label.
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
  }
}

TEST(Sidecat, JoinsLinesSideBySide) {
  // Cases worth noting: "\\t" in -sep becomes a tab, while other backslash pairs pass through as
  // written. -line takes the leading digits of "2xyz" as 2. A line number past the end, or beyond
  // any integer, gives no output and status 0. An empty line in a later file adds no separator
  // ("a\n"), yet one in the first file still gets one (" c"). A first file's unfinished "b" joins
  // the next line as "bd".
  check({
      {"two files", {"a\nb\n", "c\nd\n"}, {"a", "b"}, "a c\nb d\n", "", 0},
      {"tab separator", {"a\nb\n", "c\nd\n"}, {"-sep", "\\t", "a", "b"}, "a\tc\nb\td\n", "", 0},
      {"other backslashes kept",
       {"a\n", "c\n"},
       {"-sep", "\\n\\\\t", "a", "b"},
       "a\\n\\\tc\n",
       "",
       0},
      {"long separator", {"a\n", "c\n"}, {"-sep", " : ", "a", "b"}, "a : c\n", "", 0},
      {"-separator is -sep", {"a\n", "c\n"}, {"-separator", "x", "a", "b"}, "axc\n", "", 0},
      {"repeated option overrides",
       {"a\n", "c\n"},
       {"-sep", "x", "a", "-sep", "y", "b"},
       "ayc\n",
       "",
       0},
      {"one chosen line", {"a\nb\n", "c\nd\n"}, {"-line", "2", "a", "b"}, "b d\n", "", 0},
      {"line past the end", {"a\nb\n", "c\nd\n"}, {"-line", "7", "a", "b"}, "", "", 0},
      {"line number prefix", {"a\nb\n", "c\nd\n"}, {"-line", "2xyz", "a", "b"}, "b d\n", "", 0},
      {"huge line number", {"a\n"}, {"-line", "99999999999999999999", "a"}, "", "", 0},
      {"shorter first file", {"c\n", "a\nb\n"}, {"a", "b"}, "c a\nb\n", kWarning, 0},
      {"shorter second file", {"a\nb\n", "c\n"}, {"a", "b"}, "a c\nb\n", "", 0},
      {"length check past the chosen line",
       {"c\n", "a\nb\n"},
       {"-line", "1", "a", "b"},
       "c a\n",
       kWarning,
       0},
      {"empty line in a later file", {"a\n", "\n"}, {"a", "b"}, "a\n", "", 0},
      {"empty line in the first file", {"\n", "c\n"}, {"a", "b"}, " c\n", "", 0},
      {"unfinished last line", {"a\nb", "c\nd\n"}, {"a", "b"}, "a c\nbd\n", kWarning, 0},
      {"unfinished single file", {"a\nb"}, {"a"}, "a\nb", "", 0},
      {"three files", {"1\n2\n", "x\ny\n", "p\nq\n"}, {"a", "b", "c"}, "1 x p\n2 y q\n", "", 0},
      {"same file twice", {"1\n2\n"}, {"a", "a"}, "1 1\n2 2\n", "", 0},
      {"empty files", {"", ""}, {"a", "b"}, "", "", 0},
      {"no names at all", {}, {"-sep", "x"}, "", "", 0},
      {"bytes copied unchanged",
       {std::string("x\0\r\xff\n", 5), "\ty\r\n"},
       {"a", "b"},
       std::string("x\0\r\xff \ty\r\n", 9),
       "",
       0},
      {"CR-only text is one unfinished line",
       {"a\rb\r", "c\n"},
       {"a", "b"},
       "a\rb\rc\n",
       kWarning,
       0},
      {"standard input by -", {"a\n"}, {"a", "-"}, "a s\n", "", 0, "s\n"},
      {"standard input by name", {"a\n"}, {"stdin", "a"}, "s a\n", "", 0, "s\n"},
  });
}

TEST(Sidecat, RefusesBadArgumentsAndInputs) {
  // 1025 copies of the same name, one more than the limit the error text states. The expected
  // output holds only the limit message, with no joined lines.
  std::vector<std::string> too_many(1025, "a");
  // Argument errors end with status 1 and input errors with status 2. The "first error ends the
  // run" and "open failure before stdin twice" cases show checks happen in argument order and stop
  // at the first failure. "-lines" shows that an unrecognized dash word is taken as a file name.
  check({
      {"-sep last",
       {},
       {"a", "-sep"},
       "",
       "error: missing argument to '-sep'\n\n       consider '-help' for more info\n",
       1},
      {"separator of 256",
       {"a\n"},
       {"-sep", std::string(256, 'x'), "a"},
       "",
       "** limit of 256 on separator length, sorry!",
       1},
      {"-line last", {}, {"-line"}, "", "error: missing argument to '-line'\n", 1},
      {"-line text", {}, {"-line", "abc"}, "", "** -line (abc) should be > 0\n", 1},
      {"-line 0", {}, {"-line", "0"}, "", "** -line (0) should be > 0\n", 1},
      {"-line negative", {}, {"-line", "-3"}, "", "** -line (-3) should be > 0\n", 1},
      {"first error ends the run",
       {},
       {"-line", "0", "-sep"},
       "",
       "** -line (0) should be > 0\n",
       1},
      {"a 1025th name", {"a\n"}, too_many, "", "** limit of 1024 files, sorry!", 1},
      {"stdin twice", {"a\n"}, {"-", "a", "stdin"}, "", "** cannot read stdin more than once\n", 2},
      {"missing file",
       {"a\n"},
       {"a", "nosuch"},
       "",
       "error: failed to open nosuch for reading, exiting...\n"
       "** nosuch: No such file or directory\n",
       2},
      {"-lines is a name",
       {},
       {"-lines", "3"},
       "",
       "error: failed to open -lines for reading, exiting...\n"
       "** -lines: No such file or directory\n",
       2},
      {"open failure before stdin twice",
       {},
       {"nosuch", "-", "-"},
       "",
       "error: failed to open nosuch for reading, exiting...\n"
       "** nosuch: No such file or directory\n",
       2},
  });
  // A separator of 256 characters that shrinks to 128 fits.
  std::string tabs;
  for (int k = 0; k < 128; ++k) tabs += "\\t";
  // 255 plain characters are accepted, one under the 256 refused above. The tab case shows the
  // limit applies to the separator after "\\t" pairs become tabs.
  check({{"separator of 255",
          {"a\n", "b\n"},
          {"-sep", std::string(255, '-'), "a", "b"},
          "a" + std::string(255, '-') + "b\n",
          "",
          0},
         {"escaped separator fits",
          {"a\n", "b\n"},
          {"-sep", tabs, "a", "b"},
          "a" + std::string(128, '\t') + "b\n",
          "",
          0}});
}

// A closed standard stream is never stood in for by a file opened later.
TEST(Sidecat, ClosedStandardStreams) {
  TempDir dir;
  write_file(dir.file("a"), "x\ny\n");
  const std::string prog = tool_path("sidecat");
  // sh runs with the tool's path as $0. "<&-" closes descriptor 0 before exec, so the tool starts
  // without standard input yet is asked to read "-".
  RunResult r = run({"/bin/sh", "-c", "exec \"$0\" a - <&-", prog}, "", dir.path());
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "error: failed to open - for reading, exiting...\n** -: standard input is closed\n");
  EXPECT_EQ(r.status, 2);
  // ">&-" closes standard output instead, so only stderr and status can be checked; the status is
  // 1.
  r = run({"/bin/sh", "-c", "exec \"$0\" a a >&-", prog}, "", dir.path());
  EXPECT_EQ(r.err, "** standard output is closed\n");
  EXPECT_EQ(r.status, 1);
  // Closed standard input is fine when "-" is not named.
  r = run({"/bin/sh", "-c", "exec \"$0\" a a <&-", prog}, "", dir.path());
  // Both arguments name the same file, read twice in step, so each line appears beside itself.
  EXPECT_EQ(r.out, "x x\ny y\n");
  EXPECT_EQ(r.status, 0);
}

// The reason an input cannot be opened is the system's own.
TEST(Sidecat, OpenFailureGivesTheReason) {
  TempDir dir;
  write_file(dir.file("a"), "x\n");
  const std::string prog = tool_path("sidecat");
  // ulimit -n 8 allows at most 8 open descriptors, three of them the standard streams. Ten copies
  // of "a" cannot all be opened, so the system's own reason must appear.
  RunResult r =
      run({"/bin/sh", "-c", "ulimit -n 8; exec \"$0\" a a a a a a a a a a", prog}, "", dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("** a: Too many open files\n"), std::string::npos) << r.err;
  // rfind with position 0 only matches at the start, so this checks that stderr begins with the
  // open-failure line.
  EXPECT_EQ(r.err.rfind("error: failed to open a for reading, exiting...\n", 0), 0u) << r.err;
}

TEST(Sidecat, ReadsAllThousandTwentyFourFiles) {
  // Exactly 1024 names, the largest count accepted, all naming the same one-line file.
  std::vector<std::string> names(1024, "a");
  // 1024 z's joined by 1023 single spaces make 2047 characters with z at every even index, like "z
  // z z" for three files.
  std::string want(2047, ' ');
  for (size_t k = 0; k < want.size(); k += 2) want[k] = 'z';
  check({{"1024 names", {"z\n"}, names, want + "\n", "", 0}});
}

TEST(Sidecat, HelpOnNoArgumentsOrDashH) {
  const std::string prog = tool_path("sidecat");
  // All four argument lists must print help to stdout with status 0 and nothing on stderr. With
  // "-hx nosuch", help is given and the missing file after it is never reported.
  for (const std::vector<std::string> &args :
       std::vector<std::vector<std::string>>{{}, {"-help"}, {"-h"}, {"-hx", "nosuch"}}) {
    std::vector<std::string> argv = {prog};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = run(argv);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, help_text(prog));
    EXPECT_EQ(r.err, "");
  }
  // The name is written as given, never read as a format.
  RunResult odd = run({"/bin/bash", "-c", "exec -a 'x%sy%n' \"$0\"", prog});
  // bash's exec -a sets argv[0] to a string full of printf directives. The help must show it
  // literally, so %s and %n in it are neither expanded nor acted on.
  EXPECT_EQ(odd.out, help_text("x%sy%n"));
}

TEST(Sidecat, FailedReadsAndWritesAreReported) {
  TempDir dir;
  write_file(dir.file("a"), "a\n");
  // The folder "." fails on read. The first file's line is still printed alone, then the read
  // error follows, with status 2 like other input failures.
  RunResult folder = run({tool_path("sidecat"), "a", "."}, "", dir.path());
  EXPECT_EQ(folder.out, "a\n");
  EXPECT_EQ(folder.err, "** read error on .: Is a directory\n");
  EXPECT_EQ(folder.status, 2);
  // Reads "x\n" from standard input and writes where no space is left; the failed write is
  // reported with status 1.
  RunResult full = run_tool_to_full_device("sidecat", {"-"}, "x\n");
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "** write error on standard output: No space left on device\n");
}

// On inputs of equal length without empty lines, the system's own paste
// with a space delimiter must give the same bytes.
TEST(Sidecat, AgreesWithPaste) {
  // Fixed seed, so every run generates the same inputs.
  std::mt19937 rng(4);
  TempDir dir;
  for (int trial = 0; trial < 6; ++trial) {
    // File counts cycle 1, 2, 3, 4, 1, 2 over the six trials.
    const int nfiles = 1 + trial % 4;
    // Trial 0 has a single line; later trials grow up to 50 + 400 * 5 = 2050 lines in trial 5.
    const int nlines = trial == 0 ? 1 : 50 + 400 * trial;
    std::vector<std::string> args;
    for (int f = 0; f < nfiles; ++f) {
      std::string text;
      for (int l = 0; l < nlines; ++l) {
        // Lines are at least one character long, so no empty lines occur. Trial 5 allows up to
        // 9000 characters to exercise long lines.
        const int len = 1 + int(rng() % (trial == 5 ? 9000 : 40));
        // Characters 33 to 126 are printable ASCII without the space, so the joining space is the
        // only space in each output line.
        for (int k = 0; k < len; ++k) text += char(33 + rng() % 94);
        text += '\n';
      }
      // Files p0 to p3 are rewritten each trial in the same folder. The arguments are the paths
      // dir.file returns, and both runs get the same list.
      const std::string name = dir.file("p" + std::to_string(f));
      write_file(name, text);
      args.push_back(name);
    }
    std::vector<std::string> cat = {tool_path("sidecat")}, paste = {"/usr/bin/paste", "-d", " "};
    cat.insert(cat.end(), args.begin(), args.end());
    paste.insert(paste.end(), args.begin(), args.end());
    RunResult a = run(cat), b = run(paste);
    // ASSERT rather than EXPECT: if paste itself fails, there is nothing to compare against.
    ASSERT_EQ(b.status, 0);
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.err, "");
    // EXPECT_TRUE with first_difference reports where the outputs diverge, instead of printing
    // both long outputs in full.
    EXPECT_TRUE(a.out == b.out) << "trial " << trial << ": " << first_difference(a.out, b.out);
  }
}

}  // namespace
