// bench_tstat -- the time-series statistic (Sigma, after detrending) of
// a 64x64x32 dataset of 200 float time points:
//   - the plug-in run in this process (voxels already in memory; the
//     run includes writing the small result dataset),
//   - the whole vplugrun program (reading 105 MB, the run, writing),
//   - numpy on the same array (reading through nibabel, then the same
//     statistic: mean and line removed, root of the sum of squares / (n-1)).
//
//   bench_tstat [--reps N]
#include <dlfcn.h>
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

const int kNx = 64, kNy = 64, kNz = 32, kNt = 200;

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double cpu_now() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + 1e-9 * ts.tv_nsec;
}

// The meter marks the voxel loop: opened at its start, filled at its end.
double g_loop_start = 0, g_loop_end = 0, g_cpu_start = 0, g_cpu_end = 0;
void mark(PLUGIN_interface *p, int percent) {
  if (p->meter == 0 && percent == 0) g_loop_start = now(), g_cpu_start = cpu_now();
  if (percent == 100) g_loop_end = now(), g_cpu_end = cpu_now();
}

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

}  // namespace

int main(int argc, char **argv) {
  int reps = 5;
  if (argc == 3 && std::strcmp(argv[1], "--reps") == 0) reps = std::max(1, std::atoi(argv[2]));
  char tmpl[] = "/tmp/bench_tstat.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const std::string dir = tmpl;
  if (!write_input(dir)) return 1;
  setenv("KOVA_ALLOW_3DSTATISTIC_PLUGIN", "YES", 1);

  void *h = dlopen(KOVA_PLUGIN_DIR "/vplug_tstat.so", RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    std::fprintf(stderr, "bench_tstat: %s\n", dlerror());
    return 1;
  }
  auto init = reinterpret_cast<PLUGIN_interface *(*)(int)>(dlsym(h, "PLUGIN_init"));
  PLUTO_open_session(dir.c_str());
  PLUGIN_interface *p = init(0);
  PLUTO_set_item_value(p, 0, 0, "ts", nullptr, 0);
  PLUTO_set_item_value(p, 1, 0, "Sigma", nullptr, 0);
  double t = now();
  THD_load_datablock(PLUTO_dataset_by_name("ts")->datablk);
  const double load = now() - t;
  std::vector<double> runs, loops, cpu;
  PLUTO_set_meter_watch(mark);
  for (int r = 0; r < reps; ++r) {
    const std::string prefix = "sigma" + std::to_string(r);
    PLUTO_set_item_value(p, 2, 0, prefix.c_str(), nullptr, 0);
    t = now();
    const char *msg = PLUTO_run_main(p);
    runs.push_back(now() - t);
    loops.push_back(g_loop_end - g_loop_start);
    cpu.push_back(g_cpu_end - g_cpu_start);
    if (msg != nullptr || PLUTO_failure_count() != 0) {
      std::fprintf(stderr, "bench_tstat: run failed\n");
      return 1;
    }
  }
  std::sort(runs.begin(), runs.end());
  std::sort(loops.begin(), loops.end());
  std::sort(cpu.begin(), cpu.end());
  free_PLUGIN_interface(p);
  PLUTO_close_sessions();

  const std::string cmd = std::string(KOVA_BIN_DIR "/vplugrun -session ") + dir +
                          " vplug_tstat 3D+time=ts Method=Sigma Prefix=whole";
  t = now();
  const int rc = std::system(cmd.c_str());
  const double whole = now() - t;

  const std::string script = dir + "/numpy_stat.py";
  FILE *sf = std::fopen(script.c_str(), "w");
  const bool have_script = sf != nullptr && std::fputs(kNumpy, sf) >= 0 && std::fclose(sf) == 0;
  const std::string py = std::string(KOVA_PYTHON " ") + script + " " + dir + "/ts.native.hdr " + std::to_string(reps);
  FILE *fp = have_script ? popen(py.c_str(), "r") : nullptr;
  double np_load = -1, np_stat = -1;
  if (fp == nullptr || std::fscanf(fp, "%lf %lf", &np_load, &np_stat) != 2) np_load = np_stat = -1;
  if (fp != nullptr) pclose(fp);

  std::printf("statistic (Sigma, detrended) of %dx%dx%d voxels x %d time points, 3 ignored\n", kNx, kNy, kNz, kNt);
  std::printf("  plug-in run, voxels in memory:  best %.4f s, median %.4f s  (%d runs)\n", runs.front(),
              runs[runs.size() / 2], reps);
  std::printf("    of which the voxel loop:       best %.4f s, median %.4f s\n", loops.front(), loops[loops.size() / 2]);
  std::printf("    its processor time:            best %.4f s (wall time above counts other processes' turns)\n",
              cpu.front());
  std::printf("  reading the 105 MB dataset:     %.4f s\n", load);
  std::printf("  whole vplugrun process:         %.4f s%s\n", whole, rc == 0 ? "" : "  (FAILED)");
  if (np_stat >= 0)
    std::printf("  numpy, same statistic:          best %.4f s  (nibabel read %.4f s); voxel loop/numpy %.2f\n", np_stat,
                np_load, loops.front() / np_stat);
  else
    std::printf("  numpy: not available\n");
  std::system((std::string("rm -rf ") + dir).c_str());
  return 0;
}
