// Output files through temporaries: what is refused, the temporary's name
// and mode, putting it in place, and its removal when a signal ends the
// process.
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "kova_outfile.h"
#include "test_util.h"

namespace {

using kovatest::TempDir;

// Returns each name followed by one space, in whatever order the directory yields them. Tests
// therefore compare whole listings only when one entry is left, and otherwise check a prefix.
std::string listing(const TempDir &dir) {
  std::string names;
  for (const auto &e : std::filesystem::directory_iterator(dir.path()))
    names += e.path().filename().string() + " ";
  return names;
}

// KOVA_outfile_refusal returns null for a path that may be written, and otherwise a phrase naming
// what is in the way. Paths that may be written include one that does not exist and symbolic
// links, even dangling ones.
TEST(OutfileRefusal, NamesWhatIsNotARegularFile) {
  TempDir dir;
  kovatest::write_file(dir.file("plain"), "x");
  ASSERT_EQ(0, symlink("nowhere", dir.file("dangling").c_str()));
  ASSERT_EQ(0, symlink("plain", dir.file("link").c_str()));
  ASSERT_EQ(0, mkdir(dir.file("folder").c_str(), 0755));
  ASSERT_EQ(0, mkfifo(dir.file("fifo").c_str(), 0600));
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = dir.file("sock");
  // bind needs the whole path, terminator included, to fit in sun_path, so an over-long temporary
  // folder stops the test here.
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sock_path.c_str());
  ASSERT_EQ(0, bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr));
  const struct {
    std::string path;
    const char *want;  // nullptr: may be written
  } cases[] = {
      {dir.file("absent"), nullptr},    {dir.file("plain"), nullptr},
      {dir.file("dangling"), nullptr},  {dir.file("link"), nullptr},
      {dir.file("folder"), "a folder"}, {dir.file("fifo"), "a FIFO"},
      {sock_path, "a socket"},          {"/dev/null", "a character device"},
  };
  for (const auto &c : cases) {
    const char *got = KOVA_outfile_refusal(c.path.c_str());
    if (c.want == nullptr) {
      EXPECT_EQ(nullptr, got) << c.path;
    } else {
      ASSERT_NE(nullptr, got) << c.path;
      EXPECT_STREQ(c.want, got) << c.path;
    }
  }
  close(sock);
}

TEST(OutfileTemp, HiddenBesideTheTargetWithTheFinishedMode) {
  TempDir dir;
  // The umask is fixed at 022 so a new file's mode is 0666 & ~022 = 0644, whatever the test run
  // started with. It is put back at the end.
  const mode_t mask = umask(022);
  char name[PATH_MAX];
  // A new output: 0666 less the umask.
  int fd = KOVA_outfile_temp(dir.file("out.ps").c_str(), ".", name, sizeof name);
  ASSERT_GE(fd, 0);
  // rfind at position 0 tests for a prefix. The temporary sits in the target's own folder and is
  // named with a leading dot, the target's name and another dot.
  EXPECT_EQ(0u, std::string(name).rfind(dir.file(".out.ps."), 0)) << name;
  struct stat st;
  ASSERT_EQ(0, fstat(fd, &st));
  EXPECT_EQ(0644u, st.st_mode & 07777);
  ASSERT_EQ(3, write(fd, "new", 3));
  close(fd);
  // Committing renames the temporary onto the target, so only out.ps is left in the folder.
  ASSERT_EQ(0, KOVA_outfile_commit(name, dir.file("out.ps").c_str()));
  EXPECT_EQ("new", kovatest::read_file(dir.file("out.ps")));
  EXPECT_EQ("out.ps ", listing(dir));

  // Replacing a file keeps its mode.
  ASSERT_EQ(0, chmod(dir.file("out.ps").c_str(), 0600));
  fd = KOVA_outfile_temp(dir.file("out.ps").c_str(), ".", name, sizeof name);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, fstat(fd, &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  close(fd);
  // Discarding with 1 removes the temporary and leaves the finished target as it was.
  KOVA_outfile_discard(name, 1);
  EXPECT_EQ("new", kovatest::read_file(dir.file("out.ps")));
  EXPECT_EQ("out.ps ", listing(dir));
  umask(mask);
}

TEST(OutfileTemp, FailuresLeaveNothing) {
  TempDir dir;
  char small[8];
  errno = 0;
  // An 8-byte buffer cannot hold the temporary's full name, so the call fails with ENAMETOOLONG
  // and creates nothing.
  EXPECT_EQ(-1, KOVA_outfile_temp(dir.file("out").c_str(), ".", small, sizeof small));
  EXPECT_EQ(ENAMETOOLONG, errno);
  char name[PATH_MAX];
  // A target in a folder that does not exist fails with ENOENT.
  EXPECT_EQ(-1, KOVA_outfile_temp(dir.file("no/such/out").c_str(), ".", name, sizeof name));
  EXPECT_EQ(ENOENT, errno);
  // A rename that cannot happen removes the temporary.
  ASSERT_EQ(0, mkdir(dir.file("folder").c_str(), 0755));
  kovatest::write_file(dir.file("folder/inside"), "x");
  const int fd = KOVA_outfile_temp(dir.file("folder").c_str(), ".", name, sizeof name);
  ASSERT_GE(fd, 0);
  close(fd);
  // rename cannot put a file over a non-empty folder, so the commit fails. Only the folder remains
  // afterwards.
  EXPECT_EQ(-1, KOVA_outfile_commit(name, dir.file("folder").c_str()));
  EXPECT_EQ("folder ", listing(dir));
}

// A signal that ends the program removes its temporaries (not a file made
// with KOVA_outfile_hidden) and ends the registered helper; the signal then
// takes its usual action.  With no temporary left, the handler is the
// program's own again.
std::string g_helper_mark;
// Runs in the helper on SIGTERM. It leaves a mark the parent can read, then ends with _exit so
// this forked copy of the test process runs no exit-time cleanup.
void helper_ends(int) {
  kovatest::write_file(g_helper_mark, "ended");
  _exit(0);
}

TEST(OutfileTemp, SignalRemovesTemporariesAndEndsTheHelper) {
  TempDir dir;
  g_helper_mark = dir.file("helper-ended");
  // Each signal needs its own child, because the signal ends the process that raises it.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Default actions are restored so the child truly dies from the signal, whatever
      // dispositions the test runner inherited.
      for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);  // whatever ctest was given
      char a[PATH_MAX], b[PATH_MAX], kept[PATH_MAX];
      const std::string target = dir.file("out");
      if (KOVA_outfile_temp(target.c_str(), ".", a, sizeof a) < 0 ||
          KOVA_outfile_temp(target.c_str(), ".", b, sizeof b) < 0 ||
          KOVA_outfile_hidden(target.c_str(), ".old.", kept, sizeof kept) < 0)
        _exit(2);
      int ready[2];
      // The pipe makes the child wait until the helper has installed its handler. A SIGTERM
      // arriving before that would kill the helper without writing the mark.
      if (pipe(ready) != 0) _exit(2);
      const pid_t helper = fork();
      if (helper == 0) {
        signal(SIGTERM, helper_ends);
        if (write(ready[1], "r", 1) != 1) _exit(2);
        for (;;) pause();
      }
      char c;
      if (read(ready[0], &c, 1) != 1) _exit(2);
      KOVA_outfile_set_helper(helper);
      raise(sig);
      _exit(3);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status)) << "signal " << sig << " status " << status;
    EXPECT_EQ(sig, WTERMSIG(status));
    // The helper's mark may exist a moment before it holds its word.
    for (int wait = 0; wait < 500 && kovatest::read_file(g_helper_mark) != "ended"; ++wait)
      usleep(10000);
    EXPECT_EQ("ended", kovatest::read_file(g_helper_mark)) << "signal " << sig;
    std::remove(g_helper_mark.c_str());
    const std::string left = listing(dir);
    // Exactly one name must remain, one beginning ".out.old.". The KOVA_outfile_hidden file
    // survives while both temporaries are gone.
    EXPECT_EQ(0u, left.rfind(".out.old.", 0)) << left;
    EXPECT_EQ(left.find(' '), left.size() - 1) << "only the hidden file stays: " << left;
    // The folder is emptied so the next signal's round starts clean.
    for (const auto &e : std::filesystem::directory_iterator(dir.path()))
      std::filesystem::remove(e.path());
  }

  struct sigaction before, now;
  // In this process, making a temporary must change the SIGTERM handler, a check skipped when
  // SIGTERM was ignored beforehand. Removing the last temporary must restore the earlier handler.
  sigaction(SIGTERM, nullptr, &before);
  char name[PATH_MAX];
  const int fd = KOVA_outfile_temp(dir.file("out").c_str(), ".", name, sizeof name);
  ASSERT_GE(fd, 0);
  sigaction(SIGTERM, nullptr, &now);
  if (before.sa_handler != SIG_IGN) {
    EXPECT_NE(before.sa_handler, now.sa_handler);
  }
  close(fd);
  KOVA_outfile_discard(name, 1);
  sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(before.sa_handler, now.sa_handler);
}

}  // namespace
