// bench_graf [N] [PAIRS]: N points (default 10^6) plotted as one line.
// First the library on its own (drawing into the in-memory plot, then
// writing the page), best of three.  Then whole processes on the same text
// file, interleaved in PAIRS rounds (default 5, order alternating):
// grafplot, matplotlib (Agg for PNG, its PostScript backend for .ps, from
// Debian's python3-matplotlib) and gnuplot's postscript terminal.  Prints
// the median, min and max of wall and CPU time (the child's user + system,
// with its own children) and the ratios of the medians, grafplot / peer.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "libgraf.h"

namespace {

// Monotonic seconds; only differences are used.
double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// Returns -1 for a missing file, so a program that wrote nothing prints a size of about -0.00 MB.
long file_size(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (long)st.st_size : -1;
}

// A slow sine with deterministic noise.
std::vector<float> make_series(long n) {
  std::vector<float> y(n);
  // A xorshift generator with a fixed seed, so the text file is identical on every run.
  unsigned long long s = 88172645463325252ULL;
  for (long i = 0; i < n; i++) {
    s ^= s << 13, s ^= s >> 7, s ^= s << 17;
    // sin(i * 2e-5) has a period of about 314159 points, so the default 10^6 points cover a little
    // over three periods.
    y[i] = (float)(std::sin(i * 2e-5) + 0.2 * ((double)(s >> 11) / 9007199254740992.0 - 0.5));
  }
  return y;
}

struct Timing {
  double wall, cpu;  // seconds; cpu = user + system of the child
};

// One run of argv with stdout to /dev/null; wall -1 when it fails.
Timing run_once(const std::vector<std::string> &argv) {
  // The child inherits stdio buffers, and freopen in the child would write out any pending output
  // a second time; flushing first prevents that.
  fflush(stdout);
  const double t0 = now();
  const pid_t pid = fork();
  if (pid == 0) {
    // Programs' output is sent to /dev/null so it does not mix with the report. Exit codes 126 and
    // 127 mark a failed redirect or exec; both are nonzero, so they count as failures.
    if (!freopen("/dev/null", "w", stdout)) _exit(126);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  // wait4 returns the rusage of this child together with its waited-for descendants, so the Python
  // interpreter's and gnuplot's own children are counted too.
  wait4(pid, &status, 0, &ru);
  const double t = now() - t0;
  const double cpu = ru.ru_utime.tv_sec + 1e-6 * ru.ru_utime.tv_usec + ru.ru_stime.tv_sec +
                     1e-6 * ru.ru_stime.tv_usec;
  // A nonzero exit or a death by signal turns wall into -1; cpu is still returned but not
  // recorded.
  return Timing{WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t : -1.0, cpu};
}

// The timings of one program over the rounds.
struct Series {
  Series(std::string n, std::vector<std::string> a) : name(std::move(n)), argv(std::move(a)) {}
  std::string name;
  std::vector<std::string> argv;
  std::vector<double> wall, cpu;
  bool failed = false;
};

void run_into(Series &s) {
  // A program that failed once, for example one not installed, is skipped in every later round.
  if (s.failed) return;
  const Timing t = run_once(s.argv);
  if (t.wall < 0) {
    s.failed = true;
    return;
  }
  s.wall.push_back(t.wall);
  s.cpu.push_back(t.cpu);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

void report(const Series &s) {
  if (s.failed || s.wall.empty()) {
    printf("  %-16s failed or not installed\n", s.name.c_str());
    return;
  }
  printf("  %-16s wall %.3f s (min %.3f, max %.3f)   CPU %.3f s (min %.3f, max %.3f)\n",
         s.name.c_str(), median(s.wall), *std::min_element(s.wall.begin(), s.wall.end()),
         *std::max_element(s.wall.begin(), s.wall.end()), median(s.cpu),
         *std::min_element(s.cpu.begin(), s.cpu.end()),
         *std::max_element(s.cpu.begin(), s.cpu.end()));
}

void ratio(const Series &ours, const Series &peer) {
  if (ours.failed || peer.failed || ours.wall.empty() || peer.wall.empty()) return;
  printf("  %s / %s: wall %.2f, CPU %.2f\n", ours.name.c_str(), peer.name.c_str(),
         median(ours.wall) / median(peer.wall), median(ours.cpu) / median(peer.cpu));
}

// Reads the two columns and plots them with Agg; 7.27 x 5.76 inches at dpi 100 gives 727 x 576
// pixels. savefig picks the format from the extension of argv[2].
const char kMatplotlib[] =
    "import sys\n"
    "import numpy as np\n"
    "import matplotlib\n"
    "matplotlib.use('Agg')\n"
    "import matplotlib.pyplot as plt\n"
    "d = np.loadtxt(sys.argv[1])\n"
    "fig, ax = plt.subplots(figsize=(7.27, 5.76))\n"
    "ax.plot(d[:, 0], d[:, 1], lw=0.5)\n"
    "fig.savefig(sys.argv[2], dpi=100)\n";

// Draws the frame and the line into a new in-memory plot.
memplot *draw(const std::vector<float> &y) {
  memplot *mp = mplot_create(1.3f);
  const graf_real aspect = 1.3f;
  memplt_(&aspect);
  // Frame fractions and user ranges: x spans 0 to N, and y spans -1.5 to 1.5, which holds the sine
  // plus the noise.
  const graf_real fx1 = 0.16f, fx2 = 1.26f, fy1 = 0.12f, fy2 = 0.9f;
  const graf_real ux1 = 0, ux2 = (graf_real)y.size(), uy1 = -1.5f, uy2 = 1.5f;
  const graf_int lin = 1;
  setmap_(&fx1, &fx2, &fy1, &fy2, &ux1, &ux2, &uy1, &uy2, &lin);
  grafkit_tick4(10, 5, 10, 5);
  grafkit_labmod(10, 10);
  grafkit_perimm(5, 2, 6, 5, 1);
  setclp_(&fx1, &fx2, &fy1, &fy2);
  mplot_colour(1, 0, 0);
  const graf_real x0 = 0;
  // The first point goes through frstpt_; each later point is mapped by zzphys_ and joined to the
  // pen coordinates held in graf_state().
  frstpt_(&x0, &y[0]);
  for (size_t i = 1; i < y.size(); i++) {
    graf_real px = (graf_real)i, py = y[i];
    zzphys_(&px, &py);
    zzline_(&graf_state()->penx, &graf_state()->peny, &px, &py);
  }
  return mp;
}

}  // namespace

int main(int argc, char **argv) {
  const long n = argc > 1 ? atol(argv[1]) : 1000000;
  const int pairs = argc > 2 ? atoi(argv[2]) : 5;
  // Requiring n >= 2 guarantees that y[0] exists for frstpt_ and that the line has at least one
  // segment.
  if (n < 2 || pairs < 1) {
    fprintf(stderr, "usage: bench_graf [N >= 2] [PAIRS >= 1]\n");
    return 1;
  }
  // mkdtemp fills in the XXXXXX in place; every file goes into this directory, which is removed at
  // the end.
  char tmpl[] = "/tmp/bench_graf.XXXXXX";
  if (!mkdtemp(tmpl)) {
    perror("bench_graf: mkdtemp");
    return 1;
  }
  const std::string dir = tmpl;
  const std::vector<float> y = make_series(n);
  const std::string data = dir + "/series.txt", script = dir + "/plot.py";
  FILE *f = fopen(data.c_str(), "w");
  // The loop stops early when fopen failed; that failure is reported together with the others
  // below.
  for (long i = 0; f && i < n; i++) fprintf(f, "%ld %.7g\n", i, y[i]);
  FILE *py = fopen(script.c_str(), "w");
  // A failed fclose counts as a failed write, since buffered data may not have reached the file.
  if (!f || fclose(f) != 0 || !py || fputs(kMatplotlib, py) < 0 || fclose(py) != 0) {
    fprintf(stderr, "bench_graf: cannot write in %s\n", dir.c_str());
    return 1;
  }
  printf("%ld points plotted as one line (text file %.1f MB)\n", n, file_size(data) / 1e6);

  double best_draw = 1e30, best_write = 1e30;
  const std::string lib_ps = dir + "/lib.ps";
  int nline = 0;
  // Draw and write take their best times independently across the three passes; nline comes from
  // the last pass.
  for (int k = 0; k < 3; k++) {
    const double t0 = now();
    memplot *mp = draw(y);
    const double t1 = now();
    memplot_to_postscript(lib_ps.c_str(), mp);
    const double t2 = now();
    nline = mp->nline;
    mplot_free(mp);
    best_draw = std::min(best_draw, t1 - t0);
    best_write = std::min(best_write, t2 - t1);
  }
  printf("libgraf alone (best of 3): draw %.3f s + write %.3f s, %d line records, %.2f MB\n",
         best_draw, best_write, nline, file_size(lib_ps) / 1e6);

  const std::string bin = KOVA_BIN_DIR;
  const std::string python = "/usr/bin/python3";
  Series gp_ps{"grafplot ps", {bin + "/grafplot", "-x", "-o", dir + "/g.ps", data}};
  Series mp_ps{"matplotlib ps", {python, script, data, dir + "/m.ps"}};
  Series gn_ps{"gnuplot ps",
               {"gnuplot", "-e",
                "set terminal postscript; set output '" + dir + "/n.ps'; plot '" + data +
                    "' using 1:2 with lines"}};
  Series gp_png{"grafplot png", {bin + "/grafplot", "-x", "-o", dir + "/g.png", data}};
  Series mp_png{"matplotlib png", {python, script, data, dir + "/m.png"}};
  std::vector<Series *> all = {&gp_ps, &mp_ps, &gn_ps, &gp_png, &mp_png};
  printf("whole processes, %d interleaved rounds (the machine may be shared: see min and max)\n",
         pairs);
  // Even rounds run the programs forwards and odd rounds backwards, so no program always runs
  // right after the same neighbour.
  for (int k = 0; k < pairs; k++) {
    if (k % 2 == 0)
      for (Series *s : all) run_into(*s);
    else
      for (auto it = all.rbegin(); it != all.rend(); ++it) run_into(**it);
  }
  for (const Series *s : all) report(*s);
  printf("ratios of the medians (below 1: grafplot is faster)\n");
  ratio(gp_ps, mp_ps);
  ratio(gp_ps, gn_ps);
  ratio(gp_png, mp_png);
  printf(
      "output sizes: grafplot %.2f MB ps, %.3f MB png; matplotlib %.2f MB ps, %.3f MB png; "
      "gnuplot %.2f MB ps\n",
      file_size(dir + "/g.ps") / 1e6, file_size(dir + "/g.png") / 1e6,
      file_size(dir + "/m.ps") / 1e6, file_size(dir + "/m.png") / 1e6,
      file_size(dir + "/n.ps") / 1e6);
  // The files are removed first, because rmdir only removes an empty directory.
  for (const char *name :
       {"/series.txt", "/plot.py", "/lib.ps", "/g.ps", "/m.ps", "/n.ps", "/g.png", "/m.png"})
    unlink((dir + name).c_str());
  rmdir(dir.c_str());
  return 0;
}
