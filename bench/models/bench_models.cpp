// Evaluation cost per point of every model plug-in on a 10,000-point
// series, next to the cost of the maths functions the models call.
// Reported as "ns_per_point".
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "fitmodel.h"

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

void set_per_point(benchmark::State &state) {
  state.counters["points"] = benchmark::Counter(kPoints, benchmark::Counter::kIsIterationInvariantRate);
}

// The usual console table, then one line per benchmark in nanoseconds per
// point (CPU time per iteration / points).
class PerPointReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs)
      rows_.emplace_back(r.benchmark_name(), r.GetAdjustedCPUTime() * 1e9 /
                                                 benchmark::GetTimeUnitMultiplier(r.time_unit) /
                                                 kPoints);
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

const char *const kModels[] = {
    "fitmod_const",  "fitmod_lin",     "fitmod_quad",   "fitmod_lin_ort", "fitmod_nil",
    "fitmod_void",   "fitmod_sine_ap", "fitmod_sine_apf", "fitmod_sq_ap", "fitmod_sq_apf",
    "fitmod_tri_ap", "fitmod_tri_apf", "fitmod_expo",   "fitmod_twoexp",  "fitmod_gamvar",
    "fitmod_betafn", "fitmod_washio",  "fitmod_washio3", "fitmod_diffuse"};

}  // namespace

int main(int argc, char **argv) {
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
  }
  benchmark::RegisterBenchmark("maths/sinf", BM_maths<float (*)(float)>, [](float t) { return sinf(t); });
  benchmark::RegisterBenchmark("maths/sin", BM_maths<float (*)(float)>,
                               [](float t) { return static_cast<float>(sin(static_cast<double>(t))); });
  benchmark::RegisterBenchmark("maths/exp", BM_maths<float (*)(float)>,
                               [](float t) { return static_cast<float>(exp(-0.01 * t)); });
  benchmark::RegisterBenchmark("maths/log", BM_maths<float (*)(float)>,
                               [](float t) { return static_cast<float>(log(static_cast<double>(t))); });
  benchmark::Initialize(&argc, argv);
  PerPointReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
