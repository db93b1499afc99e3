// bench_depth -- the whole distance transform on 256^3 volumes (a binary
// ball; about 200 overlapping labelled boxes), voxel sizes 0.5, 1, 2 mm,
// edge rule on: seconds and peak memory per run, and the ball through
// scipy.ndimage.distance_transform_edt in the same run as a ratio.
//
//   bench_depth [--reps N] [--no-scipy] [--n SIZE] [--dump PREFIX]
//
// N runs per volume (5 by default, so that a run with scipy's two calls,
// about 10 s of it, stays near 15 s; more give steadier least times).
// The floor is one plain pass that reads every label and reads and writes
// every output voxel once; each run times three such passes (one per axis
// of the transform) right after the transform, over the same two arrays.
// The goal is the transform within 4 times the three passes.  --dump
// writes both volumes' results to PREFIX.ball and PREFIX.boxes (for
// comparing two builds bit for bit) and measures nothing.
//
// Each measured run happens in a child process so that its peak resident
// memory (VmHWM) belongs to that run alone.  Timed as the transform: as a
// caller would use it, allocating the output and the transform, so the
// first touch of the fresh output (the kernel handing out zeroed pages)
// is part of it, while the passes run over memory already touched.
// Ratios are taken in CPU time of the thread (time the thread was not
// scheduled counts for neither side), the columns of seconds in wall time.
// A busy machine only ever adds time, so the ratio of the least times is
// the steadiest figure.  Columns, over the runs of one volume:
//   best s, median s    wall seconds of the transform
//   Mvox/s              voxels per second of the best run
//   peak MiB            memory the run's process grew by (last run), against
//   arrays MiB          the label and output arrays themselves
//   3x stream s         wall seconds of the three passes (last run)
//   cpu/floor           transform over one pass (a third of the three), per
//                       run: median (least-most)
//   cpu/3 passes        transform over the same run's three passes: median
//   min/min             the transform's least CPU time over the least CPU
//                       time of the three passes (runs interleave both)
//   touch/3 passes      informative: the least CPU time of touching a
//                       fresh block the size of the output (one write per
//                       page, huge pages asked for as the transform does)
//                       over the least time of the three passes; a part
//                       of every figure above, not to be taken out of it
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "libvolcore.h"

namespace {

int g_n = 256;
const float kSizes[3] = {0.5f, 1.0f, 2.0f};

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// CPU time of this thread: on a shared machine the time it was scheduled
// would otherwise count against whichever side was running.
double cpu_now() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Resident high-water mark and current size of this process, in bytes.
long status_kib(const char *field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n + 1);
  return -1;
}

int *new_labels(size_t nvox) {
  void *p = nullptr;
  if (posix_memalign(&p, size_t(2) << 20, nvox * sizeof(int)) != 0) return nullptr;
  madvise(p, nvox * sizeof(int), MADV_HUGEPAGE);
  return static_cast<int *>(p);
}

void make_ball(int *labels, int n) {
  const double c = (n - 1) / 2.0, r = n * 0.39;
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        double d2 = (x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c);
        labels[x + size_t(n) * (y + size_t(n) * z)] = d2 <= r * r ? 1 : 0;
      }
}

void make_boxes(int *labels, int n) {
  const size_t nvox = size_t(n) * n * n;
  std::fill(labels, labels + nvox, 0);
  std::mt19937 rng(2024);
  for (int b = 1; b <= 200; ++b) {
    int sx = 8 + rng() % (n / 4), sy = 8 + rng() % (n / 4), sz = 8 + rng() % (n / 4);
    int x0 = rng() % (n - sx), y0 = rng() % (n - sy), z0 = rng() % (n - sz);
    for (int z = z0; z < z0 + sz; ++z)
      for (int y = y0; y < y0 + sy; ++y) {
        int *row = labels + size_t(n) * (y + size_t(n) * z);
        std::fill(row + x0, row + x0 + sx, b);
      }
  }
}

struct Result {
  double seconds = 0, stream_seconds = 0;
  double cpu_seconds = 0, stream_cpu_seconds = 0, touch_cpu_seconds = 0;
  double peak_mib = 0, arrays_mib = 0;
  double checksum = 0;
};

// CPU seconds of the first touch of a fresh block of `bytes` (one write
// per 4 KiB page), with huge pages asked for on its aligned interior as
// the transform asks for its output: what handing out zeroed pages costs.
double fresh_touch_seconds(size_t bytes) {
  const double c0 = cpu_now();
  char *p = static_cast<char *>(std::malloc(bytes));
  if (p == nullptr) std::exit(2);
  const uintptr_t huge = uintptr_t(2) << 20;
  const uintptr_t lo = (reinterpret_cast<uintptr_t>(p) + huge - 1) & ~(huge - 1);
  const uintptr_t hi = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(huge - 1);
  if (hi > lo) madvise(reinterpret_cast<void *>(lo), hi - lo, MADV_HUGEPAGE);
  for (size_t i = 0; i < bytes; i += 4096) p[i] = 1;
  const double seconds = cpu_now() - c0;
  volatile char keep = p[bytes / 2];
  (void)keep;
  std::free(p);
  return seconds;
}

// One measured run in this (child) process.
Result run_once(bool ball, const char *dump) {
  Result res;
  const int n = g_n;
  const size_t nvox = size_t(n) * n * n;
  const long base_kib = status_kib("VmRSS:");
  int *labels = new_labels(nvox);
  if (labels == nullptr) std::exit(2);
  if (ball)
    make_ball(labels, n);
  else
    make_boxes(labels, n);

  double t0 = now(), c0 = cpu_now();
  float *out = static_cast<float *>(std::malloc(nvox * sizeof(float)));
  if (out == nullptr) std::exit(2);
  if (img3d_Euclidean_DT(labels, n, n, n, false, true, kSizes, out) != 0) std::exit(3);
  res.seconds = now() - t0;
  res.cpu_seconds = cpu_now() - c0;
  res.peak_mib = (status_kib("VmHWM:") - base_kib) / 1024.0;
  res.arrays_mib = nvox * (sizeof(int) + sizeof(float)) / 1048576.0;
  for (size_t i = 0; i < nvox; i += 4097) res.checksum += out[i];

  // Reference: three plain streaming passes over the same two arrays.
  t0 = now();
  c0 = cpu_now();
  for (int pass = 0; pass < 3; ++pass)
    for (size_t i = 0; i < nvox; ++i) out[i] = out[i] * 0.5f + static_cast<float>(labels[i]);
  res.stream_seconds = now() - t0;
  res.stream_cpu_seconds = cpu_now() - c0;
  if (out[nvox / 2] == -1.0f) std::puts("");
  res.touch_cpu_seconds = fresh_touch_seconds(nvox * sizeof(float));

  if (dump != nullptr) {
    // Recompute cleanly and save for the comparison with scipy.
    img3d_Euclidean_DT(labels, n, n, n, false, true, kSizes, out);
    FILE *fp = std::fopen(dump, "wb");
    if (fp == nullptr || std::fwrite(out, sizeof(float), nvox, fp) != nvox || std::fclose(fp) != 0)
      std::exit(4);
  }
  std::free(out);
  std::free(labels);
  return res;
}

Result run_in_child(bool ball, const char *dump) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(5);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Result r = run_once(ball, dump);
    ssize_t w = write(fds[1], &r, sizeof r);
    _exit(w == sizeof r ? 0 : 6);
  }
  close(fds[1]);
  Result r;
  ssize_t got = read(fds[0], &r, sizeof r);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (got != sizeof r || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "** benchmark child failed\n");
    std::exit(1);
  }
  return r;
}

// scipy on the ball: the two calls (inside and outside distances).
// Prints the seconds of the two calls; compares with our dump.
bool run_scipy(const std::string &ours, double *seconds, double *maxrel) {
  const std::string script =
      "import sys, time, numpy as np\n"
      "from scipy import ndimage\n"
      "n = int(sys.argv[1]); ours = sys.argv[2]\n"
      "c = (n - 1) / 2.0; r = n * 0.39\n"
      "z, y, x = np.ogrid[:n, :n, :n]\n"
      "ball = ((x - c)**2 + (y - c)**2 + (z - c)**2) <= r * r\n"
      "samp = (2.0, 1.0, 0.5)\n"  // numpy axes are z, y, x
      "t0 = time.perf_counter()\n"
      "inside = ndimage.distance_transform_edt(ball, sampling=samp)\n"
      "outside = ndimage.distance_transform_edt(~ball, sampling=samp)\n"
      "t = time.perf_counter() - t0\n"
      "want = np.where(ball, inside, outside) ** 2\n"
      "got = np.fromfile(ours, dtype=np.float32).reshape((n, n, n)).astype(np.float64)\n"
      "rel = np.max(np.abs(got - want) / np.maximum(want, 1e-12))\n"
      "print(t, rel)\n";
  std::string cmd =
      std::string(KOVA_PYTHON) + " -c '" + script + "' " + std::to_string(g_n) + " " + ours;
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return false;
  int got = std::fscanf(p, "%lf %lf", seconds, maxrel);
  int rc = pclose(p);
  return got == 2 && rc == 0;
}

double least(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  int reps = 5;
  bool scipy = true;
  const char *dump = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--reps") && i + 1 < argc)
      reps = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--n") && i + 1 < argc)
      g_n = std::max(8, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--no-scipy"))
      scipy = false;
    else if (!std::strcmp(argv[i], "--dump") && i + 1 < argc)
      dump = argv[++i];
    else {
      std::fprintf(stderr,
                   "usage: bench_depth [--reps N] [--n SIZE] [--no-scipy] [--dump PREFIX]\n");
      return 1;
    }
  }
  if (dump != nullptr) {
    for (bool ball : {true, false})
      run_in_child(ball, (std::string(dump) + (ball ? ".ball" : ".boxes")).c_str());
    return 0;
  }
  std::printf("depth transform, %d^3 voxels, sizes 0.5 1 2 mm, edge on, %d runs each\n", g_n, reps);
  std::printf("%-8s %10s %10s %10s %10s %10s %12s %20s %13s %8s %15s\n", "volume", "best s",
              "median s", "Mvox/s", "peak MiB", "arrays MiB", "3x stream s", "cpu/floor",
              "cpu/3 passes", "min/min", "touch/3 passes");
  double ball_best = 0;
  for (bool ball : {true, false}) {
    std::vector<double> t, ratio, ratio3, cpu, stream_cpu, touch_cpu;
    Result last;
    for (int r = 0; r < reps; ++r) {
      last = run_in_child(ball, nullptr);
      t.push_back(last.seconds);
      // Against the same run's floor, in CPU time of the thread.
      ratio.push_back(last.cpu_seconds / (last.stream_cpu_seconds / 3));
      ratio3.push_back(last.cpu_seconds / last.stream_cpu_seconds);  // one pass per axis
      cpu.push_back(last.cpu_seconds);
      stream_cpu.push_back(last.stream_cpu_seconds);
      touch_cpu.push_back(last.touch_cpu_seconds);
    }
    const double best = least(t);
    if (ball) ball_best = best;
    std::printf(
        "%-8s %10.3f %10.3f %10.1f %10.1f %10.1f %12.3f %8.2f (%.2f-%.2f) %13.2f %8.2f %15.2f\n",
        ball ? "ball" : "boxes", best, median(t), double(g_n) * g_n * g_n / best / 1e6,
        last.peak_mib, last.arrays_mib, last.stream_seconds, median(ratio), least(ratio),
        *std::max_element(ratio.begin(), ratio.end()), median(ratio3),
        least(cpu) / least(stream_cpu), least(touch_cpu) / least(stream_cpu));
  }
  if (scipy) {
    char path[] = "/tmp/bench_depth.XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return 1;
    close(fd);
    run_in_child(true, path);
    double s = 0, rel = 0;
    bool ok = run_scipy(path, &s, &rel);
    unlink(path);
    if (!ok) {
      std::fprintf(stderr, "** scipy comparison failed (python3-scipy missing?)\n");
      return 1;
    }
    std::printf("scipy distance_transform_edt, ball, two calls: %.3f s; ours %.3f s; ratio %.1fx\n",
                s, ball_best, s / ball_best);
    std::printf("largest relative difference from scipy (squared distances): %.2e\n", rel);
  }
  return 0;
}
