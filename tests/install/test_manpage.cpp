// The manual-page generator on help texts made to trip a formatter: lines
// that look like requests or escapes, hyphens, tabs and non-ASCII letters
// must come out as written, with no warning from man or groff.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

// Tests run the manual-page generator script from start to finish. Each case writes a fake program
// into a temporary directory; its `-help` prints a chosen text and exits with a chosen status. The
// generator is run on it with python3, and the page is rendered with man and groff at MANWIDTH=80.
// Substrings of man's plain output show that text came through formatting, and the captured
// warning streams must be empty. The failure cases instead expect status 1, a message on stderr
// and no page file.
const std::string kGenerator = std::string(KOVA_SOURCE_DIR) + "/scripts/gen/manpage.py";

// Commands go through /bin/sh -c so that the callers' redirections, `;` and single quotes around
// paths are read by the shell.
kovatest::RunResult sh(const std::string &command, const std::vector<std::string> &env = {}) {
  return kovatest::run({"/bin/sh", "-c", command}, "", "", env);
}

// A program whose help is `help` (printed with printf %s) and exit status `status`.
std::string fake_program(const kovatest::TempDir &dir, const std::string &help, int status) {
  const std::string path = dir.file("prog.sh");
  kovatest::write_file(dir.file("help.txt"), help);
  // The script answers only a first argument of exactly `-help` and exits 9 otherwise. The help is
  // printed from a file with cat so that backslashes, quotes and tabs reach stdout byte for byte.
  kovatest::write_file(path, "#!/bin/sh\n[ \"$1\" = -help ] || exit 9\ncat '" +
                                 dir.file("help.txt") + "'\nexit " + std::to_string(status) + "\n");
  // The script is made executable so that it can be started by its path.
  sh("chmod +x '" + path + "'");
  return path;
}

kovatest::RunResult generate(const std::string &program, const std::string &page,
                             const std::vector<std::string> &extra = {}) {
  // Options from `extra` come before the six positional arguments: program, name, "1", "9.9", the
  // summary that NAME shows after "tricky - ", and the output page path.
  std::vector<std::string> argv = {"/usr/bin/env", "python3", kGenerator};
  argv.insert(argv.end(), extra.begin(), extra.end());
  for (const std::string &a : {program, std::string("tricky"), std::string("1"), std::string("9.9"),
                               std::string("a test - with a dash"), page})
    argv.push_back(a);
  return kovatest::run(argv);
}

TEST(ManPage, KeepsEveryLineAsWrittenWithoutWarnings) {
  kovatest::TempDir dir;
  const std::string help =
      "Usage: tricky [-x] FILE\n"
      "       tricky -help\n"
      "\n"
      ".TH not a request\n"
      "'br not a request either\n"
      "back\\slash \\fB not bold \\n(.l\n"
      "\ttabbed -option --long\n"
      "na\xc3\xafve \xe2\x86\x92 arrow\n";
  const std::string page = dir.file("tricky.1");
  auto gen = generate(fake_program(dir, help, 0), page);
  ASSERT_EQ(gen.status, 0) << gen.err;
  // `2>&1 >/dev/null` points stderr at the captured stdout before stdout is discarded, so only
  // man's diagnostics are kept. groff -ww turns on all warnings and -z discards its output.
  auto warn = sh("man -l -Tutf8 '" + page + "' 2>&1 >/dev/null; groff -ww -z -man '" + page + "'",
                 {"MANWIDTH=80"});
  EXPECT_EQ(warn.out + warn.err, "");
  // The UTF-8 locale lets man print the non-ASCII letters and the arrow as they are written.
  auto text = sh("man -l '" + page + "'", {"MANWIDTH=80", "LC_ALL=C.UTF-8"});
  ASSERT_EQ(text.status, 0) << text.err;
  // The tab renders 8 columns past the 7-column indent, which is 15 spaces. The lines that start
  // with `.` and `'` must stay plain text.
  const std::string expected =
      "NAME\n"
      "       tricky - a test - with a dash\n"
      "\n"
      "SYNOPSIS\n"
      "       tricky [-x] FILE\n"
      "       tricky -help\n"
      "\n"
      "DESCRIPTION\n"
      "       .TH not a request\n"
      "       'br not a request either\n"
      "       back\\slash \\fB not bold \\n(.l\n"
      "               tabbed -option --long\n"
      "       na\xc3\xafve \xe2\x86\x92 arrow\n";
  // A substring search is used because man adds header and footer lines around the sections.
  EXPECT_NE(text.out.find(expected), std::string::npos) << text.out;
}

TEST(ManPage, SynopsisGivenWhenTheHelpHasNone) {
  kovatest::TempDir dir;
  const std::string page = dir.file("tricky.1");
  auto gen =
      generate(fake_program(dir, "Prints 1.\n", 0), page, {"--synopsis", "tricky [WORD...]"});
  ASSERT_EQ(gen.status, 0) << gen.err;
  auto text = sh("man -l '" + page + "'", {"MANWIDTH=80"});
  EXPECT_NE(text.out.find("SYNOPSIS\n       tricky [WORD...]\n\nDESCRIPTION\n       Prints 1.\n"),
            std::string::npos)
      << text.out;
}

// Lines of `text` longer than `width` columns (UTF-8 counted per letter).
std::string lines_over(const std::string &text, size_t width) {
  std::string over, line;
  std::istringstream in(text);
  while (std::getline(in, line)) {
    size_t letters = 0;
    // Bytes of the form 10xxxxxx are UTF-8 continuation bytes and are not counted, so "→" (3
    // bytes) counts as one column.
    for (unsigned char c : line) letters += (c & 0xC0) != 0x80;
    if (letters > width) over += line + "\n";
  }
  return over;
}

// EXAMPLES: the README's shell commands that run the program (first or
// after a pipe), as the installed programs are typed; nothing else of the
// README; every line of the page, long help lines and long examples
// included, within 80 columns.
TEST(ManPage, ExamplesFromTheReadmeWithinEightyColumns) {
  kovatest::TempDir dir;
  const std::string readme =
      "# Tricky\n\nIntro.\n\n"
      "    build/bin/tricky -a one\n\n"
      "Errors:\n\n"
      "```sh\n$ build/bin/tricky -x || echo \"exit status $?\"\n** tricky: bad\n```\n\n"
      "```\n"
      "build/bin/tricky -fit -signal build/plugins-out/fitmod_expo.so \\\n"
      "    -noise build/plugins-out/fitmod_lin.so\n"
      "other-program | build/bin/tricky -\n"
      "build/bin/tricky -a one\n"
      "KOVA_X=1 /opt/kova/bin/tricky -long alpha beta gamma delta epsilon zeta eta theta iota "
      "kappa lambda  # a comment on the example\n"
      "```\n\n"
      "```python\nbuild/bin/tricky -never\n```\n";
  kovatest::write_file(dir.file("README.md"), readme);
  std::string help = "Usage: tricky [-x] FILE\n\n";
  // "word0 " to "word9 " take 60 characters and "word10 " to "word19 " take 70, giving a
  // 130-character line that must wrap.
  for (int i = 0; i < 20; ++i) help += "word" + std::to_string(i) + " ";
  help += "\n";
  const std::string page = dir.file("tricky.1");
  auto gen = generate(fake_program(dir, help, 0), page, {"--examples", dir.file("README.md")});
  ASSERT_EQ(gen.status, 0) << gen.err;
  auto warn = sh("man -l -Tutf8 '" + page + "' 2>&1 >/dev/null; groff -ww -z -man '" + page + "'",
                 {"MANWIDTH=80"});
  EXPECT_EQ(warn.out + warn.err, "");
  auto text = sh("man -l '" + page + "'", {"MANWIDTH=80"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(lines_over(text.out, 80), "") << text.out;
  // Expected: the build/bin/ prefix is dropped, plugin paths become module names, the trailing
  // comment moves above its command, and the long command wraps with a backslash continuation.
  const std::string expected =
      "EXAMPLES\n"
      "       tricky -a one\n"
      "\n"
      "       tricky -fit -signal fitmod_expo \\\n"
      "           -noise fitmod_lin\n"
      "\n"
      "       other-program | tricky -\n"
      "\n"
      "       # a comment on the example\n"
      "       KOVA_X=1 tricky -long alpha beta gamma delta epsilon zeta eta theta \\\n"
      "           iota kappa lambda\n";
  EXPECT_NE(text.out.find(expected), std::string::npos) << text.out;
  // The `|| echo` line, the python block and every build/ path must all be left out.
  for (const char *absent : {"exit status", "-never", "build/"})
    EXPECT_EQ(text.out.find(absent), std::string::npos) << absent << "\n" << text.out;
  // The long help line is broken, not cut.
  EXPECT_NE(text.out.find("word0 "), std::string::npos);
  EXPECT_NE(text.out.find("word19"), std::string::npos);
}

TEST(ManPage, FailingOrSilentHelpWritesNoPage) {
  struct Case {
    const char *help;
    int status;
    const char *message;
  };
  for (const Case &c :
       {Case{"some help\n", 3, "exited with status 3"}, Case{"\n  \n", 0, "printed nothing"}}) {
    kovatest::TempDir dir;
    const std::string page = dir.file("tricky.1");
    auto gen = generate(fake_program(dir, c.help, c.status), page);
    EXPECT_EQ(gen.status, 1);
    EXPECT_NE(gen.err.find(c.message), std::string::npos) << gen.err;
    // A failed run leaves no page file behind.
    EXPECT_FALSE(kovatest::file_exists(page));
  }
}

}  // namespace
