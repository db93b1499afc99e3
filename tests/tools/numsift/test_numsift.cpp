// numsift, gridbender and probe1, run as programs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kova_parts.h"
#include "tool_run.h"

using namespace kovatest;

namespace {

// 2^18 bytes; the block-boundary cases build inputs whose chosen bytes fall just before or after a
// multiple of this size.
const size_t kBlock = 262144;

// Compared byte for byte with the program's output, so any change to its wording, spelling
// included, fails the help test.
const char kNumsiftHelp[] =
    "Usage: numsift < input > output\n\nThis very simple program strips non-numeric characters\n"
    "from a file, so that it can be processed by other KOVA\n1d programs.  For example, if your "
    "input is\n  x=3.6 y=21.6 z=14.2\nthen your output would be\n    3.6   21.6   14.2\n\n* "
    "Non-numeric characters are replaced with blanks.\n* The letter 'e' is preserved if it is "
    "preceeded\n  or followed by a numeric character.  This is\n  to allow for numbers like "
    "'1.2e-3'.\n* Numeric characters, for the purpose of this\n  program, are defined as the "
    "digits '0'..'9',\n  and '.', '+', '-'.\n* The program is simple and can easily end up "
    "leaving\n  undesired junk characters in the output.  Sorry.\n* This help string is longer "
    "than the rest of the\n  source code to this program!\n";

// One input and the exact output expected for it; every case keeps the length, since each byte is
// either kept or replaced.
struct SiftCase {
  const char *what;
  std::string in, out;
};

// Each case runs on a file; besides the bytes, it must exit 0 and print nothing on stderr.
TEST(Numsift, EditsEveryByteByItsNeighbours) {
  const std::vector<SiftCase> cases = {
      {"labels", "  x=3.6 y=21.6 z=14.2", "    3.6   21.6   14.2"},
      {"exponent kept", "1.2e-3", "1.2e-3"},
      {"e after a number, before a blank", "x 3e y", "  3   "},
      {"e without a numeric left neighbour", "x e5", "   5"},
      {"point beside an edited blank", "a.b", " . "},
      {"lone minus", "x - y", "     "},
      {"repeated signs", "1--2", "1--2"},
      {"leading signs", "--5", "--5"},
      {"signed exponent, trailing comma", "v=-4.5E+02,", "  -4.5E+02 "},
      {"lone point between blanks", "1 . 2\n", "1   2\n"},
      {"left neighbour seen after its edit", "3...4 ...", "3. .4   ."},
      {"one-byte e", "e", " "},
      {"one-byte point", ".", "."},
      {"e first, numeric after", "e5", "e5"},
      {"e last, numeric before", "5e", "5e"},
      {"e first, blank after", "e 5", "  5"},
      {"white space kept", "\t1\r\n\v\f2", "\t1\r\n\v\f2"},
      {"NUL and high bytes", std::string("1\0002\xff\x80", 5), "1 2  "},
      {"CR-only lines", "x=1\ry=2\r", "  1\r  2\r"},
      {"empty input", "", ""},
  };
  // One directory serves every case; run_tool_on_bytes is given it for each input.
  TempDir dir;
  for (const SiftCase &c : cases) {
    RunResult r = run_tool_on_bytes(dir, "numsift", {}, c.in);
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
  }
}

// Block ends act as line ends for the neighbour rules, whether the input
// is a file or a pipe that delivers it in small pieces.
TEST(Numsift, BlockBoundariesAreEdgesOfTheText) {
  struct BlockCase {
    const char *what;
    std::string in, out;
  };
  // kBlock - 1 blanks put the next byte last in block 1. In "262145 bytes", '-' sits at index
  // 262143 and 'e' at 262144, the first byte of block 2.
  const std::string blanks(kBlock - 1, ' ');
  const std::vector<BlockCase> cases = {
      // '-' is the last byte of block 1 and stays; the lone 'e' of block 2
      // becomes a blank.
      {"262145 bytes", blanks + "-e", blanks + "- "},
      // 'e' starts block 2 and looks only to its right.
      {"e opens a block", blanks + " e5", blanks + " e5"},
      // Without the boundary the same '-' is blanked.
      {"one block", std::string(100, ' ') + "- ", std::string(102, ' ')},
      {"two full blocks", std::string(2 * kBlock, '1'), std::string(2 * kBlock, '1')},
  };
  TempDir dir;
  for (const BlockCase &c : cases) {
    RunResult f = run_tool_on_bytes(dir, "numsift", {}, c.in);
    EXPECT_EQ(f.status, 0) << c.what;
    // Checking the length first, and reporting the first differing position, avoids dumping 256
    // KiB strings on failure.
    EXPECT_EQ(f.out.size(), c.in.size()) << c.what;
    EXPECT_TRUE(f.out == c.out) << c.what << ": " << first_difference(f.out, c.out);
    // The same input again through standard input, which is the pipe case the comment above this
    // test describes.
    RunResult p = run({tool_path("numsift")}, c.in);
    EXPECT_TRUE(p.out == c.out) << c.what << " (pipe): " << first_difference(p.out, c.out);
  }
}

TEST(Numsift, HelpInAnyLetterCaseOnlyAsFirstArgument) {
  // Input from a file: the help reads none of it, and a pipe left unread
  // would end the writer with SIGPIPE.
  TempDir dir;
  // Any letter case of -help gives the help, and status 0.
  for (const char *arg : {"-help", "-HELP", "-hElP"}) {
    RunResult r = run_tool_on_bytes(dir, "numsift", {arg}, "x=1\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kNumsiftHelp) << arg;
  }
  // "-h" is not help, and -help after another argument is ignored, so the input is sifted as
  // usual: "x=1\n" becomes "  1\n".
  for (const std::vector<std::string> &args :
       std::vector<std::vector<std::string>>{{"-h"}, {"foo", "-help"}}) {
    RunResult r = run_tool_on_bytes(dir, "numsift", args, "x=1\n");
    EXPECT_EQ(r.out, "  1\n") << args[0];
    EXPECT_EQ(r.status, 0);
  }
}

TEST(Numsift, FailedWriteAndUnreadableInputAreReported) {
  // A write to a full device must fail with status 1 and a message carrying the system's error
  // text.
  RunResult full = run_tool_to_full_device("numsift", {}, "x=1\n");
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "** write error on standard output: No space left on device\n");
  TempDir dir;
  // A directory given as standard input makes the read fail with "Is a directory", with nothing
  // written to standard output.
  RunResult folder = run_tool_on_file("numsift", {}, dir.path());
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(folder.out, "");
  EXPECT_EQ(folder.err, "** read error on standard input: Is a directory\n");
}

TEST(FixedAnswerPrograms, PrintTheirTextWhateverTheArguments) {
  const std::string notice =
      "\n*******************************************************************\n"
      "Program gridbender has been retired, and is no longer available :(\n"
      "*******************************************************************\n";
  // No arguments, -help, and two stray words all give the same fixed text, with status 0 and
  // nothing on stderr.
  for (const std::vector<std::string> &args :
       std::vector<std::vector<std::string>>{{}, {"-help"}, {"a", "b"}}) {
    std::vector<std::string> g = {tool_path("gridbender")}, p = {tool_path("probe1")};
    g.insert(g.end(), args.begin(), args.end());
    p.insert(p.end(), args.begin(), args.end());
    RunResult rg = run(g), rp = run(p);
    EXPECT_EQ(rg.status, 0);
    EXPECT_EQ(rg.out, notice);
    EXPECT_EQ(rp.status, 0);
    EXPECT_EQ(rp.out, "1\n");
    EXPECT_EQ(rg.err + rp.err, "");
  }
  // Even these fixed-text programs must report a failed write to a full device with status 1.
  EXPECT_EQ(run_tool_to_full_device("probe1", {}, "").status, 1);
  EXPECT_EQ(run_tool_to_full_device("gridbender", {}, "").status, 1);
}

// Each tool stands alone on the C runtime: no C++ runtime, no maths or
// other library.  (The sanitizer build adds its own runtimes.)
TEST(ToolLinkage, EachToolNeedsOnlyTheCLibrary) {
#ifdef KOVA_SANITIZED
  // The linkage check is skipped in a sanitizer build, where sanitizer runtimes are linked in.
  GTEST_SKIP() << "sanitizer runtimes are linked in";
#endif
  for (const char *tool : {KOVA_TEXT_TOOLS}) {
    // readelf -d lists the dynamic section, where each needed shared library shows as a "(NEEDED)"
    // entry with its name in brackets.
    RunResult dyn = run({"/usr/bin/readelf", "-d", "-W", tool_path(tool)});
    ASSERT_EQ(dyn.status, 0) << dyn.err;
    std::string needed;
    // Each name found is appended with a trailing space, so a tool that needs only the C library
    // yields exactly "libc.so.6 ". The ++at moves past each entry so the search does not find it
    // again.
    for (size_t at = 0; (at = dyn.out.find("(NEEDED)", at)) != std::string::npos; ++at) {
      const size_t open = dyn.out.find('[', at), close = dyn.out.find(']', open);
      needed += dyn.out.substr(open + 1, close - open - 1) + " ";
    }
    EXPECT_EQ(needed, "libc.so.6 ") << tool;
  }
}

}  // namespace
