// Time per point of the expression model for one formula and one series
// length, for bench_formula.py: the plug-in's evaluation (what the fitting
// program calls: single-precision times in, single-precision values out)
// and the parser's vector evaluation alone.
//
//   bench_formula_eval FORMULA N SECONDS
// prints "plugin NS parser NS" (nanoseconds per point, the mean over as
// many calls as fill SECONDS for each), in CPU time of the thread, as the
// driver times its peers: on a shared machine wall time would also count
// the time other processes held the core.
#include <dlfcn.h>

#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fitmodel.h"
#include "kova_parser.h"

namespace {

constexpr double kA = 0.5, kB = 0.7, kC = 0.3;  // parameters a, b, c

double cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

template <typename F>
double ns_per_point(F call, int n, double seconds) {
  call();  // first call: compile, allocate
  long calls = 0;
  const double start = cpu_seconds();
  double elapsed = 0;
  do {
    for (int k = 0; k < 8; ++k) call();
    calls += 8;
    elapsed = cpu_seconds() - start;
  } while (elapsed < seconds);
  return elapsed * 1e9 / (static_cast<double>(calls) * n);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_formula_eval FORMULA N SECONDS\n");
    return 1;
  }
  const char *formula = argv[1];
  const int n = std::atoi(argv[2]);
  const double seconds = std::atof(argv[3]);
  if (n < 2 || !(seconds > 0)) {
    std::fprintf(stderr, "** bench_formula_eval: bad N or SECONDS\n");
    return 1;
  }
  setenv("KOVA_KRVEX_EXPR2", formula, 1);
  setenv("KOVA_KRVEX_EXPR2_NPAR", "3", 1);
  const std::string path = std::string(KOVA_PLUGIN_DIR) + "/fitmod_formula.so";
  void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    std::fprintf(stderr, "** bench_formula_eval: %s\n", dlerror());
    return 1;
  }
  MODEL_record *rec = reinterpret_cast<model_init_fn *>(dlsym(h, "initialize_model"))();

  // Times 0 to 240 s, as numexpr and numpy get them.
  std::vector<float> store(3 * static_cast<size_t>(n));
  std::vector<float *> rows(n);
  std::vector<double> t(n);
  for (int i = 0; i < n; ++i) {
    t[i] = 240.0 * i / (n - 1);
    store[3 * static_cast<size_t>(i) + 1] = static_cast<float>(t[i]);
    rows[i] = &store[3 * static_cast<size_t>(i)];
  }
  float params[3] = {static_cast<float>(kA), static_cast<float>(kB), static_cast<float>(kC)};
  std::vector<float> out(n);
  const double plugin =
      ns_per_point([&] { rec->evaluate(params, n, rows.data(), out.data()); }, n, seconds);

  PARSER_code *code = PARSER_generate_code(formula);
  if (code == nullptr) {
    std::fprintf(stderr, "** bench_formula_eval: the formula does not compile\n");
    return 1;
  }
  std::vector<double> a(n, kA), b(n, kB), c(n, kC), result(n);
  double *letters[PARSER_NUM_LETTERS] = {};
  letters[0] = a.data();
  letters[1] = b.data();
  letters[2] = c.data();
  letters['t' - 'a'] = t.data();
  const double parser =
      ns_per_point([&] { PARSER_evaluate_vector(code, letters, n, result.data()); }, n, seconds);
  PARSER_free_code(code);
  std::printf("plugin %.3f parser %.3f\n", plugin, parser);
  return 0;
}
