// grafplot run as a program on files on disk.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "png_picture.h"
#include "test_util.h"

using kovatest::read_file;
using kovatest::RunResult;
using kovatest::TempDir;
using kovatest::write_file;

namespace {

const std::string kGrafplot = std::string(KOVA_BIN_DIR) + "/grafplot";

RunResult grafplot(const std::vector<std::string> &args, const std::string &input = "",
                   const std::vector<std::string> &env = {}) {
  std::vector<std::string> argv{kGrafplot};
  argv.insert(argv.end(), args.begin(), args.end());
  return kovatest::run(argv, input, "", env);
}

std::vector<std::string> folder_entries(const std::string &path) {
  std::vector<std::string> names;
  DIR *d = opendir(path.c_str());
  if (!d) return names;
  while (dirent *e = readdir(d))
    if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
  closedir(d);
  return names;
}

// Rising data: y = x^2 for x = 1..20, and a falling second column.
std::string rising() {
  std::string s = "# x  x^2  falling\n";
  for (int i = 1; i <= 20; i++)
    s += std::to_string(i) + " " + std::to_string(i * i) + ", " + std::to_string(400 - 10 * i) +
         "\n";
  return s;
}

}  // namespace

TEST(Grafplot, PostScriptThatGhostscriptAccepts) {
  TempDir dir;
  write_file(dir.file("in.txt"), rising());
  const RunResult r = grafplot({"-x", "-title", "Squares x^{2}", "-xlabel", "x", "-ylabel", "value",
                                "-o", dir.file("out.ps"), dir.file("in.txt")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string ps = read_file(dir.file("out.ps"));
  EXPECT_EQ(ps.rfind("%!PS-Adobe-3.0\n", 0), 0u);
  const RunResult gs =
      kovatest::run({"/usr/bin/gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m",
                     "-sOutputFile=" + dir.file("gs.png"), dir.file("out.ps")});
  EXPECT_EQ(gs.status, 0) << gs.err;
  EXPECT_EQ(gs.err, "");
  EXPECT_EQ(folder_entries(dir.path()).size(), 3u);  // in.txt, out.ps, gs.png: no leftovers
}

TEST(Grafplot, PngIsUprightWithTheLinesInTheirColours) {
  TempDir dir;
  write_file(dir.file("in.txt"), rising());
  const RunResult r = grafplot({"-x", "-colors", "red,#0000ff", "-thick", "3", "-dpi", "72", "-o",
                                dir.file("out.PNG"), dir.file("in.txt")});
  ASSERT_EQ(r.status, 0) << r.err;
  Picture pic;
  ASSERT_TRUE(read_png(dir.file("out.PNG"), &pic));
  EXPECT_EQ(pic.width, 727);  // (72 + 504 * 1.3) points at 72 dpi
  EXPECT_EQ(pic.height, 576);
  // Mean row of the red (rising) and blue (falling) pixels in the left and
  // right thirds: red climbs to the right, blue falls.
  auto mean_row = [&](int r0, int g0, int b0, int c_from, int c_to) {
    double sum = 0;
    long n = 0;
    for (int row = 0; row < pic.height; row++)
      for (int col = c_from; col < c_to; col++) {
        const unsigned char *p = pic.at(col, row);
        if (std::abs(p[0] - r0) < 60 && std::abs(p[1] - g0) < 60 && std::abs(p[2] - b0) < 60)
          sum += row, n++;
      }
    return n ? sum / n : -1.0;
  };
  const int third = pic.width / 3;
  const double red_left = mean_row(255, 0, 0, 0, third),
               red_right = mean_row(255, 0, 0, 2 * third, pic.width);
  const double blue_left = mean_row(0, 0, 255, 0, third),
               blue_right = mean_row(0, 0, 255, 2 * third, pic.width);
  ASSERT_GT(red_left, 0);
  ASSERT_GT(blue_left, 0);
  EXPECT_GT(red_left, red_right);    // rows count downwards: the red line rises
  EXPECT_LT(blue_left, blue_right);  // the blue line falls
}

TEST(Grafplot, MarkersAndLegendAreDrawn) {
  // Three points: as a line, as points, and with a legend.  Markers are
  // small strokes at each point, so the PostScript grows; the legend adds
  // its sample line and the strokes of its text, "%" and "[" included.
  auto strokes = [](const RunResult &r) { return std::count(r.out.begin(), r.out.end(), '\n'); };
  const std::string data = "0 1\n1 3\n2 2\n";
  const RunResult line = grafplot({"-x"}, data);
  const RunResult points = grafplot({"-x", "-style", "points"}, data);
  const RunResult both = grafplot({"-x", "-style", "both"}, data);
  const RunResult legend = grafplot({"-x", "-style", "both", "-legend", "fit [50%]"}, data);
  for (const RunResult *r : {&line, &points, &both, &legend}) ASSERT_EQ(r->status, 0) << r->err;
  EXPECT_GT(strokes(points), strokes(line));
  EXPECT_GT(strokes(both), strokes(points));
  EXPECT_GT(strokes(legend), strokes(both) + 8);  // eight drawn characters and a sample
}

TEST(Grafplot, StandardInputToStandardOutputAndLogAxis) {
  const RunResult r = grafplot({"-logy", "-dx", "0.5"}, "1\n10\n100\n1000\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("%!PS-Adobe-3.0\n", 0), 0u);
  EXPECT_NE(r.out.find("%%EOF"), std::string::npos);
  const RunResult help = grafplot({"-help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: grafplot"), std::string::npos);
}

TEST(Grafplot, BadInputGetsOneClearMessage) {
  const struct {
    std::vector<std::string> args;
    std::string input;
    std::string message;
  } cases[] = {
      {{"-colors", "red,notacolour"}, "1 2\n", "unknown colour 'notacolour'"},
      {{"-colors", "#zzz"}, "1\n", "unknown colour '#zzz'"},
      {{"-colors", "#12"}, "1\n", "unknown colour '#12'"},
      {{"-colors", "blue,#1234"}, "1\n", "unknown colour '#1234'"},
      {{"-colors", "#12345g"}, "1\n", "unknown colour '#12345g'"},
      {{}, "", "standard input holds no numbers"},
      {{}, "# only a comment\n\n", "standard input holds no numbers"},
      {{}, "1 2\n3 4\n5\n", "line 3: 1 numbers, but line 1 has 2 (ragged input)"},
      {{}, "1 2\n3 x4\n", "line 2: 'x4' is not a number"},
      {{}, "1 nan\n", "'nan' is not a number"},
      {{"-logy"}, "1\n0\n", "line 2: 0 cannot go on the logarithmic y axis"},
      {{"-x"}, "1\n2\n", "-x needs at least two columns"},
      {{"-bogus"}, "1\n", "unknown option '-bogus'"},
      {{"-aspect", "9"}, "1\n", "option -aspect: 9 is out of range"},
      {{"-dpi", "lots"}, "1\n", "option -dpi: bad whole number 'lots'"},
      {{"-o"}, "1\n", "option -o needs a value"},
      {{"/no/such/file.txt"}, "", "cannot read '/no/such/file.txt': No such file or directory"},
      {{"-o", "/no/such/folder/out.ps"}, "1\n2\n", "cannot write '/no/such/folder/out.ps'"},
      {{"-ymin", "5", "-ymax", "1"}, "1\n2\n", "-ymin must be below -ymax"},
      {{"-style", "dots"}, "1\n2\n", "option -style: 'dots' is not line, points or both"},
      {{"-style", "line,points"}, "1\n2\n", "-style names 2 columns; the input has 1 to plot"},
      {{"-x", "-legend", "a,b"}, "1 2\n2 3\n", "-legend names 2 columns; the input has 1"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    const RunResult r = grafplot(c.args, c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("** grafplot: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST(Grafplot, FullDeviceIsAnError) {
  const RunResult r =
      kovatest::run({"/bin/sh", "-c", "exec \"$0\" >/dev/full", kGrafplot}, "1\n2\n3\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("writing 'standard output' failed: No space left on device"),
            std::string::npos)
      << r.err;
}

TEST(Grafplot, ExistingOutputReplacedOnlyWhenTheNewOneIsComplete) {
  TempDir dir;
  write_file(dir.file("out.ps"), "old plot\n");
  write_file(dir.file("out.png"), "old picture\n");
  chmod(dir.file("out.ps").c_str(), 0640);
  // Bad input: nothing replaced.
  EXPECT_EQ(grafplot({"-o", dir.file("out.ps")}, "1 2\n3\n").status, 1);
  EXPECT_EQ(read_file(dir.file("out.ps")), "old plot\n");
  // No Ghostscript to be found: the PNG stays as it was, no temporary file
  // is left behind.
  const RunResult r = grafplot({"-o", dir.file("out.png")}, "1\n2\n", {"PATH=/nonexistent"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot run Ghostscript"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(dir.file("out.png")), "old picture\n");
  EXPECT_EQ(folder_entries(dir.path()).size(), 2u);
  // Success replaces the file and keeps its mode.
  ASSERT_EQ(grafplot({"-o", dir.file("out.ps")}, "1\n2\n").status, 0);
  EXPECT_EQ(read_file(dir.file("out.ps")).rfind("%!PS", 0), 0u);
  struct stat st;
  ASSERT_EQ(stat(dir.file("out.ps").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(folder_entries(dir.path()).size(), 2u);
}

// Output names are file names, whatever characters they hold: nothing in
// them reaches Ghostscript as a device, a pipe or a format.
TEST(Grafplot, OutputPathIsWrittenLiterally) {
  const struct {
    std::string folder, file;
  } cases[] = {
      {"%pipe%touch X #", "p.png"}, {"%pipe%touch X #", "p.ps"},    {"a%d%s%%", "p.png"},
      {"plain", "|touch X #.png"},  {"plain", "%pipe%touch X.png"}, {"plain", "-dNOSAFER.png"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.folder + "/" + c.file);
    TempDir dir;
    write_file(dir.file("in.txt"), rising());
    ASSERT_EQ(mkdir(dir.file(c.folder).c_str(), 0755), 0);
    const std::string out = c.folder + "/" + c.file;
    const RunResult r = kovatest::run({kGrafplot, "-x", "-o", out, "in.txt"}, "", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(kovatest::file_exists(dir.file("X")));
    EXPECT_EQ(folder_entries(dir.file(c.folder)), std::vector<std::string>{c.file});
    if (c.file.size() > 4 && c.file.compare(c.file.size() - 4, 4, ".png") == 0) {
      Picture pic;
      EXPECT_TRUE(read_png(dir.file(out), &pic));
    } else {
      EXPECT_EQ(read_file(dir.file(out)).rfind("%!PS-Adobe-3.0\n", 0), 0u);
    }
  }
}

TEST(Grafplot, OutputThatIsNotARegularFileIsRefused) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(dir.file("folder.png").c_str(), 0755), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = dir.file("sock.ps");
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  strcpy(addr.sun_path, sock_path.c_str());
  ASSERT_EQ(bind(sock, (sockaddr *)&addr, sizeof addr), 0);
  const struct {
    std::string name, reason;
  } cases[] = {
      {"fifo", "it is a FIFO, not a regular file"},
      {"folder.png", "it is a folder, not a regular file"},
      {"sock.ps", "it is a socket, not a regular file"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = grafplot({"-o", dir.file(c.name)}, "1\n2\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "** grafplot: will not write '" + dir.file(c.name) + "': " + c.reason + "\n");
  }
  close(sock);
  struct stat st;
  ASSERT_EQ(lstat(dir.file("fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(lstat(dir.file("folder.png").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(folder_entries(dir.file("folder.png")).size(), 0u);
  EXPECT_EQ(folder_entries(dir.path()).size(), 3u);
}

// A symbolic link at the output name is an existing file: it is replaced,
// never followed.
TEST(Grafplot, SymbolicLinkAtTheOutputIsReplacedNotFollowed) {
  TempDir dir;
  write_file(dir.file("kept.txt"), "keep me\n");
  ASSERT_EQ(symlink("kept.txt", dir.file("live.ps").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", dir.file("dangling.png").c_str()), 0);
  for (const std::string name : {"live.ps", "dangling.png"}) {
    SCOPED_TRACE(name);
    const RunResult r = grafplot({"-o", dir.file(name)}, "1\n2\n");
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(lstat(dir.file(name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
  }
  EXPECT_EQ(read_file(dir.file("kept.txt")), "keep me\n");
  EXPECT_FALSE(kovatest::file_exists(dir.file("nowhere")));
}

// Interrupted while Ghostscript runs (here a stand-in that only waits),
// grafplot removes its temporaries, ends the helper, and dies of the
// signal; the old output stays as it was.
TEST(Grafplot, TemporariesRemovedOnSignals) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("bin").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    write_file(dir.file("bin/gs"), "#!/bin/sh\necho $$ > \"$GS_PID_FILE\"\nexec sleep 20\n");
    chmod(dir.file("bin/gs").c_str(), 0755);
    write_file(dir.file("in.txt"), rising());
    write_file(dir.file("out/p.png"), "old picture\n");
    const std::string path_env = "PATH=" + dir.file("bin") + ":/usr/bin:/bin";
    const std::string pid_env = "GS_PID_FILE=" + dir.file("gs.pid");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      putenv(const_cast<char *>(path_env.c_str()));
      putenv(const_cast<char *>(pid_env.c_str()));
      signal(sig, SIG_DFL);
      execl(kGrafplot.c_str(), "grafplot", "-x", "-o", dir.file("out/p.png").c_str(),
            dir.file("in.txt").c_str(), (char *)nullptr);
      _exit(127);
    }
    // Wait for the stand-in to start: then both temporaries exist.
    for (int i = 0; i < 500 && read_file(dir.file("gs.pid")).empty(); i++) usleep(10000);
    const std::string gs_pid = read_file(dir.file("gs.pid"));
    ASSERT_FALSE(gs_pid.empty());
    EXPECT_EQ(folder_entries(dir.file("out")).size(), 3u);
    kill(pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(folder_entries(dir.file("out")), std::vector<std::string>{"p.png"});
    EXPECT_EQ(read_file(dir.file("out/p.png")), "old picture\n");
    // The helper was ended too (gone, or a zombie awaiting its new parent).
    const std::string stat_file = "/proc/" + std::to_string(std::stol(gs_pid)) + "/stat";
    bool gone = false;
    for (int i = 0; i < 200 && !gone; i++) {
      const std::string st = read_file(stat_file);
      const size_t paren = st.rfind(')');
      gone = st.empty() || (paren != std::string::npos && st.compare(paren, 4, ") Z ") == 0);
      if (!gone) usleep(10000);
    }
    EXPECT_TRUE(gone);
  }
}

// Every form of number the reader takes gives the same plot as its plain
// decimal value; refused forms name the field and the line.
TEST(Grafplot, NumberFormsReadLikeTheirDecimalValues) {
  const struct {
    std::string forms, plain;
  } cases[] = {
      {"0x1p3\n+2.5\n1E2\n-.5\n", "8\n2.5\n100\n-0.5\n"},
      {" 1,\t2\r\n#c\n\n3 , 4\n", "1 2\n3 4\n"},
      {"5.\n0.000001\n-0\n", "5\n1e-6\n0\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.forms);
    const RunResult a = grafplot({}, c.forms), b = grafplot({}, c.plain);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(a.out, b.out);
  }
  const struct {
    std::string input, message;
  } bad[] = {
      {"1\n1e-320\n", "line 2: '1e-320' is not a number"},
      {"1\n1e400\n", "line 2: '1e400' is not a number"},
      {"1\n+-1\n", "line 2: '+-1' is not a number"},
      {"1\n2\x01\n", "line 2: '2?' is not a number"},
      {"1\n" + std::string(100, '7') + "x\n", "line 2: '" + std::string(40, '7') + "' is not"},
  };
  for (const auto &c : bad) {
    SCOPED_TRACE(c.message);
    const RunResult r = grafplot({}, c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// Input read in large blocks: lines that cross a block's end are whole,
// and a fault far into the file is reported on its own line.
TEST(Grafplot, LongInputReadAcrossBlocks) {
  TempDir dir;
  std::string text;
  const long rows = 300000;
  for (long i = 0; i < rows; i++)
    text += std::to_string(i) + " " + std::to_string(i % 977) + ".25\n";
  ASSERT_GT(text.size(), 3u << 20);
  write_file(dir.file("in.txt"), text);
  const RunResult r = grafplot({"-x", "-o", dir.file("out.ps"), dir.file("in.txt")});
  ASSERT_EQ(r.status, 0) << r.err;
  write_file(dir.file("bad.txt"), text + "1 2 3\n");
  const RunResult bad = grafplot({"-x", "-o", dir.file("out.ps"), dir.file("bad.txt")});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("line 300001: 3 numbers, but line 1 has 2"), std::string::npos) << bad.err;
  // The same numbers through a pipe (no size known beforehand) plot the same.
  const RunResult piped = grafplot({"-x"}, text);
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, read_file(dir.file("out.ps")));
}

// LF, CR LF, LF CR and a lone CR each end a line, in any mix, as the text
// tools read them: the rows plot as the same input with LF alone, and a
// faulty line is counted the same way.
TEST(Grafplot, EveryLineEndConvention) {
  const RunResult plain = grafplot({}, "1\n2\n3\n4\n5\n");
  ASSERT_EQ(plain.status, 0) << plain.err;
  for (const std::string input :
       {"1\r2\r3\r4\r5\r", "1\r2\r3\r4\r5", "1\r\n2\r\n3\r\n4\r\n5\r\n",
        "1\n\r2\n\r3\n\r4\n\r5\n\r", "1\r2\n3\r\n4\n\r5", "\r1\r\r2\r\n\r\n3\n\n4\r#c\r5\r"}) {
    SCOPED_TRACE(input);
    const RunResult r = grafplot({}, input);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, plain.out);
  }
  const struct {
    std::string input, message;
  } bad[] = {
      {"1\r2\r3 4\r", "line 3: 2 numbers, but line 1 has 1"},
      {"1\r\n2\r\n3 4\r\n", "line 3: 2 numbers, but line 1 has 1"},
      {"1\n\r2\n\r3 4\n\r", "line 3: 2 numbers, but line 1 has 1"},
      {"1\r\r2 3\r", "line 3: 2 numbers, but line 1 has 1"},
      {"1\n\n\r\r2 3", "line 4: 2 numbers, but line 1 has 1"},
  };
  for (const auto &c : bad) {
    SCOPED_TRACE(c.message);
    const RunResult r = grafplot({}, c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// A CR LF pair cut by the end of a read block ends one line, not two.
TEST(Grafplot, LineEndPairAcrossBlocks) {
  TempDir dir;
  const size_t block = 1 << 20;
  // "1  \r\n", then "7\r\n" lines, then a "7" whose CR is the block's last byte.
  std::string text = "1  \r\n";
  size_t lines = 1;
  while (text.size() + 2 < block) text += "7\r\n", lines++;
  ASSERT_EQ(text.size() + 2, block);
  text += "7\r\n1 2\r\n";
  lines += 2;
  write_file(dir.file("in.txt"), text);
  ASSERT_EQ(text[block - 1], '\r');
  ASSERT_EQ(text[block], '\n');
  const RunResult r = grafplot({"-o", dir.file("out.ps"), dir.file("in.txt")});
  EXPECT_EQ(r.status, 1);
  const std::string where = "line " + std::to_string(lines) + ": 2 numbers";
  EXPECT_NE(r.err.find(where), std::string::npos) << r.err << " (expected " << where << ")";
}

// Ghostscript is found in the absolute folders of PATH only: a `gs`
// planted in the current folder never runs, whether PATH names it by an
// empty entry, "." or a relative folder.
TEST(Grafplot, GhostscriptNeverFromTheCurrentFolder) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("bin").c_str(), 0755), 0);
  const std::string planted = "#!/bin/sh\ntouch \"$PWD/planted-gs-ran\"\nexit 1\n";
  for (const char *name : {"gs", "bin/gs"}) {
    write_file(dir.file(name), planted);
    chmod(dir.file(name).c_str(), 0755);
  }
  write_file(dir.file("in.txt"), rising());
  for (const std::string path : {":/usr/bin:/bin", "/usr/bin:/bin:", "/usr/bin::/bin",
                                 ".:/usr/bin:/bin", "bin:/usr/bin:/bin"}) {
    SCOPED_TRACE("PATH=" + path);
    const RunResult r =
        kovatest::run({kGrafplot, "-x", "-o", "p.png", "in.txt"}, "", dir.path(), {"PATH=" + path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(kovatest::file_exists(dir.file("planted-gs-ran")));
    EXPECT_EQ(read_file(dir.file("p.png")).substr(1, 3), "PNG");
  }
  for (const std::string path : {"", ":", ".:bin", "bin"}) {
    SCOPED_TRACE("PATH=" + path);
    const RunResult r =
        kovatest::run({kGrafplot, "-x", "-o", "q.png", "in.txt"}, "", dir.path(), {"PATH=" + path});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no gs in the absolute folders of PATH"), std::string::npos) << r.err;
    EXPECT_FALSE(kovatest::file_exists(dir.file("planted-gs-ran")));
    EXPECT_FALSE(kovatest::file_exists(dir.file("q.png")));
  }
}
