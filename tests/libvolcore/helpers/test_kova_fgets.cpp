// kova_fgets and kova_fgets_setskip, reading real files and a terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "libvolcore.h"
#include "test_util.h"

using namespace kovatest;

namespace {

const char *const kNull = "<null>";

// Everything one call gave: the line (bytes up to the zero byte the reader
// placed, found by the reader's own count when NUL bytes are inside) or
// kNull, and what went to standard error meanwhile.
struct Call {
  std::string line;
  std::string err;
  bool operator==(const Call &o) const { return line == o.line && err == o.err; }
};

void PrintTo(const Call &c, std::ostream *os) { *os << "[" << c.line << "|" << c.err << "]"; }

class LineReader : public ::testing::Test {
 protected:
  void TearDown() override { kova_fgets_setskip(0); }

  // Read `calls` lines from a file holding `bytes`, with buffer size nbuf.
  std::vector<Call> read_lines(const std::string &bytes, int nbuf, int calls) {
    const std::string path = dir_.file("in.txt");
    write_file(path, bytes);
    FILE *fp = fopen(path.c_str(), "rb");
    EXPECT_NE(fp, nullptr);
    std::vector<Call> got;
    std::vector<char> buf(nbuf > 0 ? nbuf + 8 : 8, 'Z');
    for (int k = 0; k < calls; ++k) {
      fflush(stderr);
      const int saved = dup(2);
      const std::string errpath = dir_.file("err.txt");
      const int efd = open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(efd, 2);
      close(efd);
      std::fill(buf.begin(), buf.end(), 'Z');
      char *r = kova_fgets(buf.data(), nbuf, fp);
      fflush(stderr);
      dup2(saved, 2);
      close(saved);
      Call c;
      c.err = read_file(errpath);
      if (r == nullptr) {
        c.line = kNull;
      } else {
        EXPECT_EQ(r, buf.data());
        // The line ends at the zero byte followed by the untouched fill.
        size_t n = 0;
        while (n + 1 < buf.size() && !(buf[n] == '\0' && buf[n + 1] == 'Z')) ++n;
        c.line.assign(buf.data(), n);
        EXPECT_LT(n, size_t(nbuf)) << "overran the buffer";
      }
      got.push_back(c);
    }
    fclose(fp);
    return got;
  }

  TempDir dir_;
};

struct ReadCase {
  const char *what;
  std::string in;
  int nbuf;
  std::vector<std::string> lines;  // one per call; kNull for a null result
  std::string err = "";            // expected on standard error, in total
};

TEST_F(LineReader, AcceptsEveryLineEnd) {
  const std::vector<ReadCase> cases = {
      {"all four conventions", "a\r\nb\rc\n\rd", 256, {"a\n", "b\n", "c\n", "d", kNull, kNull}},
      {"two CRs", "\r\r", 256, {"\n", "\n", kNull}},
      {"LF LF is two lines", "\n\n", 256, {"\n", "\n", kNull}},
      {"LF CR LF", "\n\r\n", 256, {"\n", "\n", kNull}},
      {"CR LF CR", "\r\n\r", 256, {"\n", "\n", kNull}},
      {"empty input", "", 256, {kNull, kNull}},
      {"NUL and high bytes kept",
       std::string("a\0\xff\n", 4),
       256,
       {std::string("a\0\xff\n", 4), kNull}},
      {"fits nbuf 5", "abc\nz", 5, {"abc\n", "z", kNull}},
      {"too long for nbuf 5",
       "abcd\nz\n",
       5,
       {kNull, "\n", "z\n", kNull},
       "**Error: Line too long for buffer of 5 chars."},
      {"unended line filling the buffer",
       "abcd",
       5,
       {kNull, kNull},
       "**Error: Line too long for buffer of 5 chars."},
      {"long line read in turns",
       "abcdefgh\n",
       4,
       {kNull, kNull, "gh\n", kNull},
       "**Error: Line too long for buffer of 4 chars.**Error: Line too long for buffer of 4 "
       "chars."},
      {"nbuf 2 holds only a line end",
       "\nx\n",
       2,
       {"\n", kNull, "\n", kNull},
       "**Error: Line too long for buffer of 2 chars."},
      {"nbuf 1 reads nothing", "abc\n", 1, {kNull, kNull}},
      {"nbuf 0 reads nothing", "abc\n", 0, {kNull}},
      {"negative nbuf reads nothing", "abc\n", -4, {kNull}},
  };
  for (const ReadCase &c : cases) {
    std::vector<Call> got = read_lines(c.in, c.nbuf, int(c.lines.size()));
    std::string err;
    for (size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].line, c.lines[k]) << c.what << ", call " << k;
      err += got[k].err;
    }
    EXPECT_EQ(err, c.err) << c.what;
  }
}

TEST_F(LineReader, NbufBelowTwoLeavesTheStreamAlone) {
  const std::string path = dir_.file("one.txt");
  write_file(path, "xyz\n");
  FILE *fp = fopen(path.c_str(), "rb");
  ASSERT_NE(fp, nullptr);
  char buf[8];
  EXPECT_EQ(kova_fgets(buf, 1, fp), nullptr);
  EXPECT_EQ(getc(fp), 'x');
  EXPECT_EQ(kova_fgets(nullptr, 8, fp), nullptr);
  EXPECT_EQ(getc(fp), 'y');
  EXPECT_EQ(kova_fgets(buf, 8, nullptr), nullptr);
  fclose(fp);
}

TEST_F(LineReader, SkipSwitchFallsBackToPlainFgets) {
  kova_fgets_setskip(1);
  EXPECT_EQ(read_lines("a\rb\r\nc", 256, 3),
            (std::vector<Call>{{"a\rb\r\n", ""}, {"c", ""}, {kNull, ""}}));
  // Plain fgets hands back a partial line without complaint.
  EXPECT_EQ(read_lines("abcdef\n", 4, 3),
            (std::vector<Call>{{"abc", ""}, {"def", ""}, {"\n", ""}}));
  kova_fgets_setskip(0);
  EXPECT_EQ(read_lines("a\rb", 256, 2), (std::vector<Call>{{"a\n", ""}, {"b", ""}}));
}

// A terminal is read with plain fgets: a CR from a raw terminal stays a CR
// and nothing past the line end is taken.
TEST_F(LineReader, TerminalIsReadPlainly) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  struct termios tio;
  ASSERT_EQ(tcgetattr(slave, &tio), 0);
  cfmakeraw(&tio);
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &tio), 0);
  const char text[] = "a\rb\n";
  ASSERT_EQ(write(master, text, 4), 4);
  FILE *fp = fdopen(slave, "r");
  ASSERT_NE(fp, nullptr);
  char buf[64];
  ASSERT_EQ(kova_fgets(buf, sizeof buf, fp), buf);
  EXPECT_STREQ(buf, "a\rb\n");
  fclose(fp);
  close(master);
}

}  // namespace
