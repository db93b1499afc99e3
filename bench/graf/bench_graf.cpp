// bench_graf [N]: N points (default 10^6) plotted as one line and written as
// PostScript: the library on its own (drawing into the in-memory plot, then
// writing the page), grafplot as a whole process on a text file, and
// gnuplot's postscript terminal on the same file where gnuplot is installed.
// Prints the best of three wall-clock times and the file sizes.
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

#include "plotcore.h"

namespace {

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

long file_size(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (long)st.st_size : -1;
}

// A slow sine with deterministic noise.
std::vector<float> make_series(long n) {
  std::vector<float> y(n);
  unsigned long long s = 88172645463325252ULL;
  for (long i = 0; i < n; i++) {
    s ^= s << 13, s ^= s >> 7, s ^= s << 17;
    y[i] = (float)(std::sin(i * 2e-5) + 0.2 * ((double)(s >> 11) / 9007199254740992.0 - 0.5));
  }
  return y;
}

struct Timing {
  double wall, cpu;  // seconds; cpu = user + system of the child
};

// One run of argv with stdout to /dev/null; wall -1 when it fails.
Timing run_once(const std::vector<std::string> &argv) {
  fflush(stdout);
  const double t0 = now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (!freopen("/dev/null", "w", stdout)) _exit(126);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  const double t = now() - t0;
  const double cpu = ru.ru_utime.tv_sec + 1e-6 * ru.ru_utime.tv_usec + ru.ru_stime.tv_sec +
                     1e-6 * ru.ru_stime.tv_usec;
  return Timing{WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t : -1.0, cpu};
}

// Best wall and best CPU time of three runs; wall -1 when a run fails.
Timing best_run(const std::vector<std::string> &argv) {
  Timing best{1e30, 1e30};
  for (int k = 0; k < 3; k++) {
    const Timing t = run_once(argv);
    if (t.wall < 0) return t;
    best.wall = std::min(best.wall, t.wall);
    best.cpu = std::min(best.cpu, t.cpu);
  }
  return best;
}

// Draws the frame and the line into a new in-memory plot.
memplot *draw(const std::vector<float> &y) {
  memplot *mp = mplot_create(1.3f);
  const graf_real aspect = 1.3f;
  memplt_(&aspect);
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
  frstpt_(&x0, &y[0]);
  for (size_t i = 1; i < y.size(); i++) {
    graf_real px = (graf_real)i, py = y[i];
    zzphys_(&px, &py);
    zzline_(&zzzplt_.penx, &zzzplt_.peny, &px, &py);
  }
  return mp;
}

}  // namespace

int main(int argc, char **argv) {
  const long n = argc > 1 ? atol(argv[1]) : 1000000;
  if (n < 2) {
    fprintf(stderr, "usage: bench_graf [N >= 2]\n");
    return 1;
  }
  char tmpl[] = "/tmp/bench_graf.XXXXXX";
  if (!mkdtemp(tmpl)) {
    perror("bench_graf: mkdtemp");
    return 1;
  }
  const std::string dir = tmpl;
  const std::vector<float> y = make_series(n);
  const std::string data = dir + "/series.txt";
  FILE *f = fopen(data.c_str(), "w");
  for (long i = 0; f && i < n; i++) fprintf(f, "%ld %.7g\n", i, y[i]);
  if (!f || fclose(f) != 0) {
    fprintf(stderr, "bench_graf: cannot write %s\n", data.c_str());
    return 1;
  }
  printf("%ld points plotted as one line, written as PostScript (best of 3)\n", n);

  double best_draw = 1e30, best_write = 1e30;
  const std::string lib_ps = dir + "/lib.ps";
  int nline = 0;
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
  printf("  libgraf:  draw %.3f s + write %.3f s, %d line records, %.1f MB\n", best_draw,
         best_write, nline, file_size(lib_ps) / 1e6);

  const std::string bin = KOVA_BIN_DIR;
  const std::string gp_ps = dir + "/grafplot.ps";
  const Timing tg = best_run({bin + "/grafplot", "-x", "-o", gp_ps, data});
  if (tg.wall < 0)
    printf("  grafplot: failed\n");
  else
    printf("  grafplot: %.3f s wall, %.3f s CPU (whole process, text file in), %.1f MB\n",
           tg.wall, tg.cpu, file_size(gp_ps) / 1e6);

  const std::string gn_ps = dir + "/gnuplot.ps";
  const std::string script = "set terminal postscript; set output '" + gn_ps +
                             "'; plot '" + data + "' using 1:2 with lines";
  const Timing tn = best_run({"gnuplot", "-e", script});
  if (tn.wall < 0) {
    printf("  gnuplot:  not installed or failed\n");
  } else {
    printf("  gnuplot:  %.3f s wall, %.3f s CPU (whole process, postscript terminal), %.1f MB\n",
           tn.wall, tn.cpu, file_size(gn_ps) / 1e6);
    if (tg.wall > 0)
      printf("  grafplot / gnuplot: CPU time %.2f, file size %.2f\n", tg.cpu / tn.cpu,
             (double)file_size(gp_ps) / (double)file_size(gn_ps));
  }
  for (const std::string &p : {data, lib_ps, gp_ps, gn_ps}) unlink(p.c_str());
  rmdir(dir.c_str());
  return 0;
}
