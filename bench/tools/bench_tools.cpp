// bench_tools [MB]: time sidecat against "paste -d ' '" and numsift against
// tr on generated inputs of about MB megabytes (default 100), as whole
// processes reading files and writing to /dev/null.  Prints the best of
// three wall-clock times of each and their ratio (below 1: ours is faster).
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// Wall-clock seconds of one run of argv, stdin from `in` (or /dev/null),
// stdout to /dev/null.  Exits on failure of the program.
double time_once(const std::vector<std::string> &argv, const std::string &in) {
  const double t0 = now();
  pid_t pid = fork();
  if (pid == 0) {
    int i = open(in.empty() ? "/dev/null" : in.c_str(), O_RDONLY);
    int o = open("/dev/null", O_WRONLY);
    if (i < 0 || o < 0) _exit(126);
    dup2(i, 0);
    dup2(o, 1);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double t = now() - t0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "bench_tools: %s failed\n", argv[0].c_str());
    exit(1);
  }
  return t;
}

double best_of_three(const std::vector<std::string> &argv, const std::string &in) {
  double best = 1e30;
  for (int k = 0; k < 3; ++k) {
    const double t = time_once(argv, in);
    if (t < best) best = t;
  }
  return best;
}

// Lines like "x=12.5 y=-3.25e+02 z=7" until the file holds `bytes` (or,
// with bytes 0, `lines` lines).  Returns the number of lines.
size_t write_labelled_numbers(const std::string &path, size_t bytes, size_t lines, unsigned seed) {
  FILE *fp = fopen(path.c_str(), "w");
  if (!fp) {
    perror(path.c_str());
    exit(1);
  }
  size_t n = 0, count = 0;
  unsigned s = seed;
  for (; bytes ? n < bytes : count < lines; ++count) {
    s = s * 1103515245u + 12345u;
    const int w = fprintf(fp, "x=%u.%u y=-%u.%ue+0%u z=%u label_%u\n", s % 1000, (s >> 8) % 100,
                          (s >> 4) % 500, (s >> 12) % 10, (s >> 20) % 9, (s >> 16) % 77, s % 13);
    if (w < 0) exit(1);
    n += size_t(w);
  }
  if (fclose(fp) != 0) exit(1);
  return count;
}

void report(const char *what, double ours, double theirs, const char *other) {
  printf("%-34s %8.3f s   %-18s %8.3f s   ratio %.2f\n", what, ours, other, theirs, ours / theirs);
}

}  // namespace

int main(int argc, char *argv[]) {
  const size_t mb = argc > 1 ? size_t(atol(argv[1])) : 100;
  char tmpl[] = "/tmp/bench_tools.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl, a = dir + "/a.txt", b = dir + "/b.txt", c = dir + "/c.txt";
  const std::string bin = KOVA_BIN_DIR;

  // Two halves of equal line count: about mb in all.
  const size_t lines = write_labelled_numbers(a, mb << 19, 0, 1);
  write_labelled_numbers(b, 0, lines, 2);
  write_labelled_numbers(c, mb << 20, 0, 3);
  printf("inputs: sidecat/paste 2 x %zu MB, numsift/tr %zu MB\n", mb / 2, mb);

  time_once({bin + "/sidecat", a, b}, "");  // warm the page cache
  report("sidecat a b", best_of_three({bin + "/sidecat", a, b}, ""),
         best_of_three({"/usr/bin/paste", "-d", " ", a, b}, ""), "paste -d ' '");
  report("sidecat -sep '\\t' a b a", best_of_three({bin + "/sidecat", "-sep", "\\t", a, b, a}, ""),
         best_of_three({"/usr/bin/paste", a, b, a}, ""), "paste");
  time_once({bin + "/numsift"}, c);
  report("numsift < c", best_of_three({bin + "/numsift"}, c),
         best_of_three({"/usr/bin/tr", "-c", "0-9eE+.\n\t -", " "}, c), "tr -c SET ' '");

  unlink(a.c_str());
  unlink(b.c_str());
  unlink(c.c_str());
  rmdir(dir.c_str());
  return 0;
}
