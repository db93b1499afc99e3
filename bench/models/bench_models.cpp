// Evaluation cost per point of every model plug-in on a 10,000-point
// series, next to the cost of the maths functions the models call.
// Reported as "ns_per_point".
//
// The expression model is also timed under each state of the routine
// trace (off, the default depth bookkeeping, history kept, lines printed
// to /dev/null) on long and short series, where a per-call cost would
// show most.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dbg_trace.h"
#include "fitmodel.h"
#include "kova_parts.h"

namespace {

constexpr int kPoints = 10000;

struct Series {
  std::vector<float> store;
  std::vector<float *> rows;
  std::vector<float> out;
  Series() : store(3 * kPoints), rows(kPoints), out(kPoints) {
    for (int i = 0; i < kPoints; ++i) {
      store[3 * i] = static_cast<float>(i);
      store[3 * i + 1] = 40.0f + 0.02f * static_cast<float>(i);  // 40 .. 240 s
      store[3 * i + 2] = std::sin(0.01f * static_cast<float>(i));
      rows[i] = &store[3 * i];
    }
  }
};

// Points per evaluation of the benchmarks that do not use kPoints.
std::map<std::string, int> points_of;

void set_per_point(benchmark::State &state) {
  state.counters["points"] =
      benchmark::Counter(kPoints, benchmark::Counter::kIsIterationInvariantRate);
}

// The usual console table, then one line per benchmark in nanoseconds per
// point (CPU time per iteration / points).
class PerPointReporter : public benchmark::ConsoleReporter {
 public:
  // Colour codes only on a terminal: a file or pipe gets plain text.
  PerPointReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs) {
      auto n = points_of.find(r.run_name.str());
      rows_.emplace_back(r.benchmark_name(), r.GetAdjustedCPUTime() * 1e9 /
                                                 benchmark::GetTimeUnitMultiplier(r.time_unit) /
                                                 (n == points_of.end() ? kPoints : n->second));
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-24s %12s\n", "benchmark", "ns/point");
    for (const auto &row : rows_) std::printf("%-24s %12.2f\n", row.first.c_str(), row.second);
  }

 private:
  std::vector<std::pair<std::string, double>> rows_;
};

void BM_model(benchmark::State &state, MODEL_record *rec) {
  Series s;
  std::vector<float> p(rec->param_count + 1, 0.0f);
  for (int k = 0; k < rec->param_count; ++k)  // middle of the default box
    p[k] = 0.5f * (rec->lower_bounds[k] + rec->upper_bounds[k]);
  for (auto _ : state) {
    rec->evaluate(p.data(), kPoints, s.rows.data(), s.out.data());
    benchmark::DoNotOptimize(s.out.data());
    benchmark::ClobberMemory();
  }
  set_per_point(state);
}

enum class Trace { kOff, kDefault, kHistory, kPrint };

// The trace in one state for the life of the object (lines to /dev/null),
// back to its defaults afterwards.
class TraceState {
 public:
  explicit TraceState(Trace mode) : devnull_(std::fopen("/dev/null", "w")) {
    DBG_stoff = mode == Trace::kOff;
    DBG_hist = mode == Trace::kHistory;
    DBG_trace = mode == Trace::kPrint ? 2 : 0;
    DBG_fp = devnull_;
  }
  ~TraceState() {
    DBG_stoff = DBG_hist = DBG_trace = 0;
    DBG_fp = nullptr;
    if (devnull_) std::fclose(devnull_);
  }
  TraceState(const TraceState &) = delete;
  TraceState &operator=(const TraceState &) = delete;

 private:
  FILE *devnull_;
};

void BM_traced(benchmark::State &state, MODEL_record *rec, int n, Trace mode) {
  Series s;
  std::vector<float> p = {0.5f, 0.7f, 0.3f, 0.0f};
  TraceState trace(mode);
  for (auto _ : state) {
    rec->evaluate(p.data(), n, s.rows.data(), s.out.data());
    benchmark::DoNotOptimize(s.out.data());
    benchmark::ClobberMemory();
  }
  state.counters["points"] = benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate);
}

// One entry and exit step alone, per call.
void BM_trace_steps(benchmark::State &state, Trace mode) {
  TraceState trace(mode);
  for (auto _ : state) {
    DBG_enter("bench", "bench_models.cpp", 1);
    DBG_leave("bench_models.cpp", 2);
    benchmark::ClobberMemory();
  }
}

template <typename F>
void BM_maths(benchmark::State &state, F f) {
  Series s;
  for (auto _ : state) {
    for (int i = 0; i < kPoints; ++i) s.out[i] = f(s.rows[i][1]);
    benchmark::DoNotOptimize(s.out.data());
    benchmark::ClobberMemory();
  }
  set_per_point(state);
}

// Every model plug-in of the build, from its CMake lists.
const char *const kModels[] = {KOVA_MODELS};

// Settings of the rate and expression models; the rate table goes to a
// scratch file removed at exit.
std::string rate_file;
void remove_rate_file() { std::remove(rate_file.c_str()); }

bool make_settings() {
  char path[] = "/tmp/bench_models_rates_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return false;
  const char table[] = "1 50\n2 200\n3 20\n";
  const bool ok = write(fd, table, sizeof table - 1) == static_cast<ssize_t>(sizeof table - 1);
  close(fd);
  rate_file = path;
  std::atexit(remove_rate_file);
  setenv("KOVA_MM_MODEL_RATE_FILE", path, 1);
  setenv("KOVA_MM_MODEL_DT", "0.01", 1);  // below the series' spacing
  setenv("KOVA_KRVEX_EXPR2", "a*exp(-t/(100*b))*sin(c*t)", 1);
  setenv("KOVA_KRVEX_EXPR2_NPAR", "3", 1);
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  if (!make_settings()) {
    std::fprintf(stderr, "** bench_models: cannot write the rate table\n");
    return 1;
  }
  MODEL_record *formula = nullptr;
  for (const char *name : kModels) {
    std::string path = std::string(KOVA_PLUGIN_DIR) + "/" + name + ".so";
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
      std::fprintf(stderr, "** bench_models: %s\n", dlerror());
      return 1;
    }
    auto *init = reinterpret_cast<model_init_fn *>(dlsym(h, "initialize_model"));
    MODEL_record *rec = init();
    benchmark::RegisterBenchmark((std::string("model/") + rec->model_label).c_str(), BM_model, rec);
    if (std::string(name) == "fitmod_formula") formula = rec;
  }
  const std::pair<const char *, Trace> modes[] = {{"off", Trace::kOff},
                                                  {"default", Trace::kDefault},
                                                  {"hist", Trace::kHistory},
                                                  {"print", Trace::kPrint}};
  for (int n : {kPoints, 100}) {
    for (const auto &m : modes) {
      const std::string label = "trace/Expr2_n" + std::to_string(n) + "_" + m.first;
      points_of[label] = n;
      benchmark::RegisterBenchmark(label.c_str(), BM_traced, formula, n, m.second);
    }
  }
  for (const auto &m : modes) {
    const std::string label = std::string("trace/steps_") + m.first;
    points_of[label] = 1;  // per entry-and-exit pair
    benchmark::RegisterBenchmark(label.c_str(), BM_trace_steps, m.second);
  }
  benchmark::RegisterBenchmark("maths/sinf", BM_maths<float (*)(float)>,
                               [](float t) { return sinf(t); });
  benchmark::RegisterBenchmark("maths/sin", BM_maths<float (*)(float)>, [](float t) {
    return static_cast<float>(sin(static_cast<double>(t)));
  });
  benchmark::RegisterBenchmark("maths/exp", BM_maths<float (*)(float)>,
                               [](float t) { return static_cast<float>(exp(-0.01 * t)); });
  benchmark::RegisterBenchmark("maths/log", BM_maths<float (*)(float)>, [](float t) {
    return static_cast<float>(log(static_cast<double>(t)));
  });
  benchmark::Initialize(&argc, argv);
  PerPointReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
