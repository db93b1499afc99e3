// bench_tstat -- the time-series statistic (Sigma, after detrending) of
// a 64x64x32 dataset of 200 float time points:
//   - the plug-in run in this process (voxels already in memory; the
//     run includes writing the small result dataset),
//   - numpy on the same array (reading through nibabel, then the same
//     statistic: mean and line removed, root of the sum of squares / (n-1)),
//   - whole processes, interleaved in rounds: vplugrun with the data file
//     mapped, vplugrun reading it into memory (KOVA_NOMMAP=YES, as before
//     mapping), and a python process that reads with nibabel, computes the
//     same statistic with numpy and saves it; wall time and peak memory of
//     each, median / min / max over the rounds, and the ratios.
//
//   bench_tstat [--reps N] [--rounds N]
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pluto.h"

namespace {

// 64*64*32 = 131072 voxels, times 200 points, times 4 bytes, is 104,857,600 bytes: the "105 MB"
// printed below.
const int kNx = 64, kNy = 64, kNz = 32, kNt = 200;

// Steady clock, so only differences between two calls are meaningful.
double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Processor time of the whole process, summed over its threads, so it leaves out time spent
// waiting for the core.
double cpu_now() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + 1e-9 * ts.tv_nsec;
}

// The meter marks the voxel loop: opened at its start, filled at its end.
double g_loop_start = 0, g_loop_end = 0, g_cpu_start = 0, g_cpu_end = 0;
// Meter callback. The start is taken only when the meter is at 0 and reports 0, and the end when
// it reports 100, so each run overwrites the previous run's pair.
void mark(PLUGIN_interface *p, int percent) {
  if (p->meter == 0 && percent == 0) g_loop_start = now(), g_cpu_start = cpu_now();
  if (percent == 100) g_loop_end = now(), g_cpu_end = cpu_now();
}

// Brick values are 1000 + v%97 + 0.05*t*(v%7) plus Gaussian noise of spread 5, with seed 11. For
// example, voxel 8 at t=100 gives 1000 + 8 + 5 = 1013 before noise. Returns true only when the
// write returns 1.
bool write_input(const std::string &dir) {
  THD_dataset *ds = THD_new_dataset(THD_int3{{kNx, kNy, kNz}}, nullptr, kNt, MRI_KIND_FLOAT);
  if (ds == nullptr) return false;
  const int nvox = kNx * kNy * kNz;
  std::mt19937 rng(11);
  std::normal_distribution<float> g(0.0f, 5.0f);
  for (int t = 0; t < kNt; ++t) {
    auto *d = static_cast<float *>(std::malloc(sizeof(float) * nvox));
    for (int v = 0; v < nvox; ++v) d[v] = 1000.0f + (v % 97) + 0.05f * t * (v % 7) + g(rng);
    EDIT_substitute_brick(ds, t, MRI_KIND_FLOAT, d);
  }
  const int ok = THD_write_3dim_dataset(dir.c_str(), "ts", ds, 1);
  THD_delete_dataset(ds, 0);
  return ok == 1;
}

// Argument 1 is the header path and argument 2 the repetition count. The script times the load
// once, keeps the best of the repetitions of the statistic, and prints "load best", which main
// reads with fscanf. It drops the first 3 points, centres the index, takes slope = (y-mean)·i /
// i·i, and gives sigma = sqrt(sum d^2 / (n-1)).
const char *const kNumpy = R"PY(
import sys, time, numpy as np, nibabel as nib
t0 = time.perf_counter()
x = np.asarray(nib.load(sys.argv[1]).dataobj, dtype=np.float32)
t1 = time.perf_counter()
best = 1e9
for _ in range(int(sys.argv[2])):
    s = time.perf_counter()
    y = x.reshape(-1, x.shape[-1], order='F')[:, 3:].astype(np.float64)
    n = y.shape[1]
    i = np.arange(n) - 0.5 * (n - 1)
    mean = y.mean(axis=1)
    slope = ((y - mean[:, None]) @ i) / (i @ i)
    d = (y - mean[:, None] - slope[:, None] * i).astype(np.float32)
    sigma = np.sqrt((d * d).astype(np.float64).sum(axis=1) / (n - 1))
    best = min(best, time.perf_counter() - s)
print(f"{t1 - t0:.4f} {best:.4f}")
)PY";

// Runs the same statistic once and saves the result as NIfTI, so the whole-process timing includes
// writing an output. order='F' maps the rows back onto the voxel grid.
const char *const kNumpyWhole = R"PY(
import sys, numpy as np, nibabel as nib
img = nib.load(sys.argv[1])
x = np.asarray(img.dataobj, dtype=np.float32)
y = x.reshape(-1, x.shape[-1], order='F')[:, 3:].astype(np.float64)
n = y.shape[1]
i = np.arange(n) - 0.5 * (n - 1)
mean = y.mean(axis=1)
slope = ((y - mean[:, None]) @ i) / (i @ i)
d = (y - mean[:, None] - slope[:, None] * i).astype(np.float32)
sigma = np.sqrt((d * d).astype(np.float64).sum(axis=1) / (n - 1)).astype(np.float32)
nib.save(nib.Nifti1Image(sigma.reshape(x.shape[:3], order='F'), img.affine), sys.argv[2])
)PY";

// Values of -1 mark a failed run.
struct Whole {
  double wall = -1;  // seconds
  long rss_kb = -1;  // peak resident memory
};

// Run argv (with extra environment entries) to its end, output to
// /dev/null; its wall time and peak memory, or wall -1 on failure.
Whole run_whole(const std::vector<std::string> &args, const std::vector<std::string> &env) {
  // The clock starts before fork, so fork and exec count in the wall time. Only the child calls
  // putenv, so the parent's environment stays unchanged. Only stdout is redirected. wait4 returns
  // that child's usage, whose ru_maxrss is in kilobytes on Linux.
  Whole w;
  const double t = now();
  const pid_t pid = fork();
  if (pid < 0) return w;
  if (pid == 0) {
    for (const std::string &e : env) putenv(const_cast<char *>(e.c_str()));
    FILE *null = std::fopen("/dev/null", "w");
    if (null != nullptr) dup2(fileno(null), 1);
    std::vector<char *> av;
    for (const std::string &a : args) av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    execv(av[0], av.data());
    _exit(127);
  }
  int status = 0;
  struct rusage ru;
  if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return w;
  w.wall = now() - t;
  w.rss_kb = ru.ru_maxrss;
  return w;
}

struct Summary {
  double median, min, max;
};

// Sorts a copy. For an even count the median is the upper middle element; with 7 rounds it is
// index 3.
Summary summarize(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

void print_row(const char *what, const std::vector<double> &wall, const std::vector<double> &rss) {
  const Summary w = summarize(wall), m = summarize(rss);
  // Divides by 1024 to turn the kilobyte values into MB.
  std::printf("  %-34s %7.3f s  (min %.3f, max %.3f)   peak memory %6.1f MB (min %.1f, max %.1f)\n",
              what, w.median, w.min, w.max, m.median / 1024.0, m.min / 1024.0, m.max / 1024.0);
}

// The rounds of whole processes, interleaved: every round runs each of
// the three once.  Returns false when one failed.
bool whole_processes(const std::string &dir, int rounds) {
  // If the script cannot be written, the function returns false before any round runs.
  const std::string script = dir + "/numpy_whole.py";
  FILE *sf = std::fopen(script.c_str(), "w");
  if (sf == nullptr || std::fputs(kNumpyWhole, sf) < 0 || std::fclose(sf) != 0) return false;
  std::vector<double> wall[3], rss[3], ratio_map, ratio_copy;
  for (int r = 0; r < rounds; ++r) {
    const std::string n = std::to_string(r);
    const std::vector<std::string> vplug = {
        KOVA_BIN_DIR "/vplugrun", "-session", dir, "vplug_tstat", "3D+time=ts", "Method=Sigma"};
    std::vector<std::string> mapped = vplug, copied = vplug;
    mapped.push_back("Prefix=mapped" + n);
    copied.push_back("Prefix=copied" + n);
    // Runs the three in a fixed order in every round, so changes in machine load fall on all three
    // alike. The round number in each prefix and output name keeps a round's outputs apart from
    // earlier ones.
    const Whole w[3] = {
        run_whole(mapped, {}), run_whole(copied, {"KOVA_NOMMAP=YES"}),
        run_whole({KOVA_PYTHON, script, dir + "/ts.native.hdr", dir + "/np" + n + ".nii"}, {})};
    for (int k = 0; k < 3; ++k) {
      if (w[k].wall < 0) {
        std::fprintf(stderr, "bench_tstat: whole-process run %d of round %d failed\n", k, r);
        return false;
      }
      wall[k].push_back(w[k].wall);
      rss[k].push_back(static_cast<double>(w[k].rss_kb));
    }
    // Takes the ratios within each round and summarizes them afterwards, rather than dividing the
    // medians.
    ratio_map.push_back(w[0].wall / w[2].wall);
    ratio_copy.push_back(w[1].wall / w[2].wall);
  }
  std::printf(
      "whole processes, %d interleaved rounds (median, min, max; a shared machine adds noise):\n",
      rounds);
  print_row("vplugrun, data file mapped:", wall[0], rss[0]);
  print_row("vplugrun, data read (KOVA_NOMMAP):", wall[1], rss[1]);
  print_row("python: nibabel + numpy + save:", wall[2], rss[2]);
  const Summary a = summarize(ratio_map), b = summarize(ratio_copy);
  std::printf("  ratio vplugrun mapped / numpy:     %.2f (min %.2f, max %.2f)\n", a.median, a.min,
              a.max);
  std::printf("  ratio vplugrun read / numpy:       %.2f (min %.2f, max %.2f)\n", b.median, b.min,
              b.max);
  std::printf("  peak memory mapped / read:         %.2f\n",
              summarize(rss[0]).median / summarize(rss[1]).median);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  int reps = 5, rounds = 7;
  // Reads flags in pairs; unknown flags are skipped, and a last flag with no value is ignored.
  // Values are raised to at least 1 repetition and 5 rounds.
  for (int a = 1; a + 1 < argc; a += 2) {
    if (std::strcmp(argv[a], "--reps") == 0) reps = std::max(1, std::atoi(argv[a + 1]));
    if (std::strcmp(argv[a], "--rounds") == 0) rounds = std::max(5, std::atoi(argv[a + 1]));
  }
  char tmpl[] = "/tmp/bench_tstat.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const std::string dir = tmpl;
  if (!write_input(dir)) return 1;
  // Set before the plug-in is loaded and run.
  setenv("KOVA_ALLOW_3DSTATISTIC_PLUGIN", "YES", 1);

  void *h = dlopen(KOVA_PLUGIN_DIR "/vplug_tstat.so", RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    std::fprintf(stderr, "bench_tstat: %s\n", dlerror());
    return 1;
  }
  auto init = reinterpret_cast<PLUGIN_interface *(*)(int)>(dlsym(h, "PLUGIN_init"));
  PLUTO_open_session(dir.c_str());
  PLUGIN_interface *p = init(0);
  // Item 0 gets the dataset "ts" and item 1 the method "Sigma"; item 2 gets a new prefix before
  // each run.
  PLUTO_set_item_value(p, 0, 0, "ts", nullptr, 0);
  PLUTO_set_item_value(p, 1, 0, "Sigma", nullptr, 0);
  double t = now();
  // Loads the voxels before the timed runs, so the runs measure data already in memory; the load
  // is reported on its own.
  THD_load_datablock(PLUTO_dataset_by_name("ts")->datablk);
  const double load = now() - t;
  std::vector<double> runs, loops, cpu;
  // Installed after the load, so only the runs move the marks.
  PLUTO_set_meter_watch(mark);
  for (int r = 0; r < reps; ++r) {
    const std::string prefix = "sigma" + std::to_string(r);
    PLUTO_set_item_value(p, 2, 0, prefix.c_str(), nullptr, 0);
    t = now();
    const char *msg = PLUTO_run_main(p);
    runs.push_back(now() - t);
    loops.push_back(g_loop_end - g_loop_start);
    cpu.push_back(g_cpu_end - g_cpu_start);
    // The timings are pushed before this check; a failure exits at once.
    if (msg != nullptr || PLUTO_failure_count() != 0) {
      std::fprintf(stderr, "bench_tstat: run failed\n");
      return 1;
    }
  }
  // After sorting, front() is the best value and [size/2] the median.
  std::sort(runs.begin(), runs.end());
  std::sort(loops.begin(), loops.end());
  std::sort(cpu.begin(), cpu.end());
  free_PLUGIN_interface(p);
  PLUTO_close_sessions();

  const std::string script = dir + "/numpy_stat.py";
  FILE *sf = std::fopen(script.c_str(), "w");
  const bool have_script = sf != nullptr && std::fputs(kNumpy, sf) >= 0 && std::fclose(sf) == 0;
  const std::string py =
      std::string(KOVA_PYTHON " ") + script + " " + dir + "/ts.native.hdr " + std::to_string(reps);
  FILE *fp = have_script ? popen(py.c_str(), "r") : nullptr;
  double np_load = -1, np_stat = -1;
  // A failed popen or fewer than two numbers leaves both values at -1, which prints "numpy: not
  // available".
  if (fp == nullptr || std::fscanf(fp, "%lf %lf", &np_load, &np_stat) != 2) np_load = np_stat = -1;
  if (fp != nullptr) pclose(fp);

  std::printf("statistic (Sigma, detrended) of %dx%dx%d voxels x %d time points, 3 ignored\n", kNx,
              kNy, kNz, kNt);
  std::printf("  plug-in run, voxels in memory:  best %.4f s, median %.4f s  (%d runs)\n",
              runs.front(), runs[runs.size() / 2], reps);
  std::printf("    of which the voxel loop:       best %.4f s, median %.4f s\n", loops.front(),
              loops[loops.size() / 2]);
  std::printf(
      "    its processor time:            best %.4f s (wall time above counts other processes' "
      "turns)\n",
      cpu.front());
  std::printf("  reading the 105 MB dataset:     %.4f s\n", load);
  if (np_stat >= 0)
    std::printf(
        "  numpy, same statistic:          best %.4f s  (nibabel read %.4f s); voxel loop/numpy "
        "%.2f\n",
        np_stat, np_load, loops.front() / np_stat);
  else
    std::printf("  numpy: not available\n");
  const bool ok = whole_processes(dir, rounds);
  // Removes the scratch directory with the inputs, results and scripts, whether or not the
  // whole-process rounds succeeded.
  std::system((std::string("rm -rf ") + dir).c_str());
  return ok ? 0 : 1;
}
