// krvex -- the fitting program: loads model plug-ins, evaluates them and
// fits a signal model plus a noise model to a time series.
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cli.h"
#include "dbg_trace.h"
#include "fit.h"
#include "kova_parser.h"
#include "fit_dataset.h"
#include "fit_report.h"
#include "kova_util.h"
#include "model_plugin.h"
#include "mri_image.h"
#include "plugin_search.h"

namespace {

using kova_cli::fail;
using kova_cli::quoted;

struct BoundOverride {
  long index;
  double lo, hi;
};

struct Settings {
  std::string mode, plugin, signal, noise, input;
  std::vector<double> params, times, ort;
  long nt = -1, tcol = -1, dcol = -1, ortcol = -1;
  double dt = 1.0;
  bool have_dt = false;
  std::vector<BoundOverride> sbounds, nbounds;
  krvex::SearchOptions search;
  std::string mask, prefix;
  long jobs = 0;
  bool overwrite = false;
};

// Models take single-precision values: a finite double beyond FLT_MAX
// would reach them as an infinity.
bool fits_single(double v) { return std::fabs(v) <= FLT_MAX; }

const char kSingle[] = "single precision";

double single(const char *option, const char *text) {
  return kova_cli::to_double(option, text, -FLT_MAX, FLT_MAX, kSingle);
}

// A time step: positive and a normal single-precision number.  A smaller
// one is 0 or keeps too few digits once the models take it.
double time_step(const char *text) {
  return kova_cli::to_double("-dt", text, FLT_MIN, FLT_MAX,
                             "1.17549e-38 to 3.40282e+38: a time step is positive and normal in "
                             "single precision");
}

std::vector<double> singles(const char *option, const char *text) {
  return kova_cli::to_doubles(option, text, -FLT_MAX, FLT_MAX, kSingle);
}

long column(const char *option, const char *text) {
  return kova_cli::to_long(option, text, 0, INT_MAX, "columns count from 0");
}

void set_mode(Settings &s, const char *mode) {
  if (!s.mode.empty()) fail("give only one of -info, -eval, -fit");
  s.mode = mode;
}

const char kUsage[] =
    "Usage: krvex -eval PLUGIN -params P0,P1,... TIMES [-ort R0,R1,...]\n"
    "       krvex -fit -signal PLUGIN -noise PLUGIN -input FILE [options]\n"
    "       krvex -info PLUGIN\n"
    "\n"
    "Loads model plug-ins (shared objects) and evaluates or fits them.\n"
    "\n";

const char kEpilogue[] =
    "\n"
    "Bounds default to the model records' own, except that the noise model's\n"
    "linear coefficients not set by -nbound are widened to the data's scale.\n"
    "Parameters that enter linearly are solved exactly; the others are\n"
    "searched.  Fit results are printed as\n"
    "  noise[K] LABEL = VALUE / signal[K] LABEL = VALUE / rss = VALUE\n"
    "\n"
    "PLUGIN is a path (holding a '/', such as ./mine.so), loaded as given, or\n"
    "the name of a plug-in such as fitmod_expo (or fitmod_expo.so), looked for\n"
    "in each folder of the environment variable KOVA_PLUGIN_PATH (colon\n"
    "separated; only absolute folders count, others are skipped with a\n"
    "warning), then in the plug-in folder of the installation\n"
    "(PREFIX/lib/kova/plugins for PREFIX/bin/krvex), then in the build tree's\n"
    "plug-in folder beside the program's folder.  A bare name is never looked\n"
    "for in the current folder.\n"
    "\n"
    "Exit status 0 on success, 1 on any error (message on standard error).\n"
    "\n";

using kova_cli::Option;
using kova_cli::text;
using kova_cli::to_long;

// -info and -eval.
std::vector<Option> eval_options(Settings &s) {
  return {
      Option{"-info", "PLUGIN", "print the model's label, kind, parameters and bounds",
             [&s](char **v) { set_mode(s, "info"), s.plugin = v[0]; }},
      Option{"-eval", "PLUGIN", "print the model's value at each time, one per line",
             [&s](char **v) { set_mode(s, "eval"), s.plugin = v[0]; }},
      Option{"-params", "LIST", "parameter values, comma separated (exactly param_count)",
             [&s](char **v) { s.params = singles("-params", v[0]); }, 2},
      text("    TIMES is one of:"),
      Option{"-times", "LIST", "the times, comma separated",
             [&s](char **v) { s.times = singles("-times", v[0]); }, 4},
      Option{"-nt", "N", "N times 0, DT, 2*DT, ... (with -dt DT)",
             [&s](char **v) { s.nt = to_long("-nt", v[0], 0, 100000000); }, 4},
      Option{"-ort", "LIST", "values of the extra regressor (column 2 of each row)",
             [&s](char **v) { s.ort = singles("-ort", v[0]); }, 2},
      text(""),
  };
}

// -sbound/-nbound K LO HI into `into`.
std::function<void(char **)> take_bound(const char *option, std::vector<BoundOverride> &into) {
  return [&into, option](char **v) {
    BoundOverride b{to_long(option, v[0], 0, INT_MAX, "parameters count from 0"),
                    single(option, v[1]), single(option, v[2])};
    if (!(b.lo <= b.hi)) fail(std::string(option) + ": lower bound above upper bound");
    into.push_back(b);
  };
}

// -fit and what any input takes.
std::vector<Option> fit_options(Settings &s) {
  return {
      Option{"-fit", "", "fit signal + noise to the series by least squares",
             [&s](char **) { set_mode(s, "fit"); }},
      Option{"-signal", "PLUGIN", "the signal model", [&s](char **v) { s.signal = v[0]; }, 2},
      Option{"-noise", "PLUGIN", "the noise (baseline) model", [&s](char **v) { s.noise = v[0]; },
             2},
      Option{"-input", "FILE",
             "numeric text file, one time point per line, or a\n"
             "3D+time dataset (.nii, .nii.gz, .hdr/.img pair): every\n"
             "voxel is fitted and parameter maps are written",
             [&s](char **v) { s.input = v[0]; }, 2},
      Option{"-dcol", "K",
             "column of FILE holding the data (default 0, or 1 when\n"
             "-tcol 0 is given)",
             [&s](char **v) { s.dcol = column("-dcol", v[0]); }, 2},
      Option{"-tcol", "K", "column of FILE holding the times; otherwise -dt",
             [&s](char **v) { s.tcol = column("-tcol", v[0]); }, 2},
      Option{"-dt", "DT",
             "time step: times 0, DT, 2*DT, ... (default 1, or the\n"
             "dataset's own for a dataset)",
             [&s](char **v) { s.dt = time_step(v[0]), s.have_dt = true; }, 2},
      Option{"-ortcol", "K", "column of FILE holding the extra regressor",
             [&s](char **v) { s.ortcol = column("-ortcol", v[0]); }, 2},
      Option{"-sbound", "K LO HI", "set the bounds of signal parameter K",
             take_bound("-sbound", s.sbounds), 2},
      Option{"-nbound", "K LO HI", "set the bounds of noise parameter K",
             take_bound("-nbound", s.nbounds), 2},
      Option{"-samples", "N",
             "points sampled in the box of the searched parameters\n"
             "(default 4 per searched parameter + 8)",
             [&s](char **v) {
               s.search.samples = static_cast<int>(to_long("-samples", v[0], 1, 1000000));
             },
             2},
      Option{"-starts", "N",
             "local refinements from the best samples, at most; fewer\n"
             "when two agree on the minimum or one fits down to the\n"
             "data's noise (default 3)",
             [&s](char **v) {
               s.search.refinements = static_cast<int>(to_long("-starts", v[0], 1, 100000));
             },
             2},
      Option{"-seed", "S", "seed of the samples (default 12345)",
             [&s](char **v) {
               s.search.seed =
                   static_cast<unsigned long>(to_long("-seed", v[0], LONG_MIN, LONG_MAX));
             },
             2},
  };
}

// What only a dataset as -input takes, then -trace.
std::vector<Option> dataset_options(Settings &s) {
  return {
      text("  with a dataset as -input:"),
      Option{"-mask", "M", "fit only where sub-brick 0 of dataset M is not zero",
             [&s](char **v) { s.mask = v[0]; }, 2},
      Option{"-prefix", "OUT",
             "output dataset (default krvex_fit); sub-bricks are each\n"
             "noise:LABEL and signal:LABEL parameter, RSS, R2 and F\n"
             "(signal + noise against noise alone)",
             [&s](char **v) { s.prefix = v[0]; }, 2},
      Option{"-overwrite", "", "replace an existing output dataset",
             [&s](char **) { s.overwrite = true; }, 2},
      Option{"-jobs", "N", "worker processes (default: the available cores)",
             [&s](char **v) { s.jobs = to_long("-jobs", v[0], 1, 1024); }, 2},
      text(""),
      Option{"-trace", "",
             "print the routine trace of traced models (the expression\n"
             "model) on standard error",
             [](char **) { DBG_trace = 2, DBG_fp = stderr; }},
  };
}

kova_cli::Spec spec(Settings &s) {
  kova_cli::Spec p("krvex", kUsage, std::string(kEpilogue) + PARSER_help_text(), 21);
  for (auto part : {eval_options, fit_options, dataset_options})
    for (Option &o : part(s)) p.options.push_back(std::move(o));
  return p;
}

Settings parse_args(int argc, char **argv) {
  Settings s;
  const kova_cli::Parser parser(spec(s));
  if (argc < 2) kova_cli::usage_error("no options given");
  const int rest = parser.parse(argc, argv);
  if (rest < argc) kova_cli::usage_error("unexpected argument " + quoted(argv[rest]));
  if (s.mode.empty()) kova_cli::usage_error("give one of -info, -eval, -fit");
  return s;
}

krvex::LoadedModel load_or_fail(const std::string &path) {
  krvex::LoadedModel m;
  std::string why, file;
  if (!kova_cli::find_plugin(path, file, why)) fail(quoted(path) + ": " + why);
  if (!krvex::load_model(file, m, why)) fail(quoted(path) + ": " + why);
  return m;
}

void put_line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void put_line(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int rc = std::vfprintf(stdout, fmt, ap);
  va_end(ap);
  if (rc < 0) fail(std::string("write error: ") + std::strerror(errno) + " (standard output)");
}

void finish_output() { kova_cli::finish_stdout(); }

int run_info(const Settings &s) {
  krvex::LoadedModel m = load_or_fail(s.plugin);
  const MODEL_record *r = m.record;
  put_line("label: %s\n", r->model_label);
  put_line("kind: %s\n", r->model_kind == MODEL_KIND_SIGNAL ? "signal" : "noise");
  put_line("param_count: %d\n", r->param_count);
  for (int k = 0; k < r->param_count; ++k)
    put_line("param[%d] %s: %.9g %.9g\n", k, r->param_labels[k], r->lower_bounds[k],
             r->upper_bounds[k]);
  finish_output();
  krvex::unload_model(m);
  return 0;
}

// Times 0, dt, 2*dt, ... for `n` points; refused when they leave single
// precision.
std::vector<float> stepped_times(size_t n, double dt) {
  std::vector<float> t;
  for (size_t i = 0; i < n; ++i) {
    const double v = static_cast<double>(i) * dt;
    if (!fits_single(v))
      fail("-dt puts time point " + std::to_string(i) + " out of single-precision range");
    t.push_back(static_cast<float>(v));
  }
  return t;
}

std::vector<float> make_times(const Settings &s) {
  std::vector<float> t;
  if (!s.times.empty()) {
    if (s.nt >= 0) fail("give either -times or -nt, not both");
    for (double v : s.times) t.push_back(static_cast<float>(v));
  } else if (s.nt >= 0) {
    t = stepped_times(static_cast<size_t>(s.nt), s.dt);
  } else {
    fail("-eval needs -times or -nt");
  }
  return t;
}

int run_eval(const Settings &s) {
  krvex::LoadedModel m = load_or_fail(s.plugin);
  if (static_cast<int>(s.params.size()) != m.record->param_count)
    fail("model '" + std::string(m.record->model_label) + "' takes " +
         std::to_string(m.record->param_count) + " parameters, -params gave " +
         std::to_string(s.params.size()));
  std::vector<float> times = make_times(s);
  std::vector<float> ort(s.ort.begin(), s.ort.end());
  if (!ort.empty() && ort.size() != times.size()) fail("-ort must give one value per time");
  krvex::TimeRows rows;
  rows.build(times, ort);
  std::vector<float> p(s.params.begin(), s.params.end());
  if (p.empty()) p.push_back(0.0f);
  std::vector<float> out(times.size() + 1, 0.0f);
  m.record->evaluate(p.data(), rows.count(), rows.rows.data(), out.data());
  for (size_t i = 0; i < times.size(); ++i) put_line("%.9g\n", static_cast<double>(out[i]));
  finish_output();
  krvex::unload_model(m);
  return 0;
}

krvex::Bounds record_bounds(const MODEL_record *r, const std::vector<BoundOverride> &over,
                            const char *which) {
  krvex::Bounds b;
  for (int k = 0; k < r->param_count; ++k) {
    b.lower.push_back(r->lower_bounds[k]);
    b.upper.push_back(r->upper_bounds[k]);
    if (!std::isfinite(b.lower.back()) || !std::isfinite(b.upper.back()) ||
        b.lower.back() > b.upper.back())
      fail(std::string(which) + " model '" + r->model_label +
           "' has invalid default bounds for parameter " + std::to_string(k));
  }
  for (const BoundOverride &o : over) {
    if (o.index < 0 || o.index >= r->param_count)
      fail(std::string("-") + which[0] + "bound: parameter " + std::to_string(o.index) +
           " does not exist in model '" + r->model_label + "' (" + std::to_string(r->param_count) +
           " parameters)");
    b.lower[o.index] = o.lo;
    b.upper[o.index] = o.hi;
  }
  return b;
}

std::vector<float> column_of(const MRI_image *im, long col) {
  const float *v = static_cast<const float *>(mri_data_pointer(im));
  return std::vector<float>(v + static_cast<size_t>(col) * im->nx,
                            v + static_cast<size_t>(col + 1) * im->nx);
}

void require_finite(const std::vector<float> &column, const char *what, const std::string &input) {
  for (size_t i = 0; i < column.size(); ++i)
    if (!std::isfinite(column[i]))
      fail("the " + std::string(what) + " column of " + quoted(input) +
           " holds a non-finite value at point " + std::to_string(i));
}

// Which parameters of model `r` a bound option set.
std::vector<bool> bound_given(const MODEL_record *r, const std::vector<BoundOverride> &over) {
  std::vector<bool> given(static_cast<size_t>(r->param_count), false);
  for (const BoundOverride &o : over)
    if (o.index >= 0 && o.index < r->param_count) given[o.index] = true;
  return given;
}

// Sum of squares about the mean.
double total_squares(const std::vector<float> &y) {
  double mean = 0.0, tss = 0.0;
  for (float v : y) mean += v;
  mean /= static_cast<double>(y.size());
  for (float v : y) tss += (v - mean) * (v - mean);
  return tss;
}

int run_dataset_fit(const Settings &s, krvex::LoadedModel &sig, const krvex::Bounds &sb,
                    krvex::LoadedModel &noi, const krvex::Bounds &nb) {
  if (s.tcol >= 0 || s.dcol >= 0 || s.ortcol >= 0)
    fail("-tcol, -dcol and -ortcol apply to text input, not to a dataset");
  krvex::DatasetJob job;
  job.signal = sig.record;
  job.noise = noi.record;
  job.signal_bounds = sb;
  job.noise_bounds = nb;
  job.input = s.input;
  job.mask = s.mask;
  if (!s.prefix.empty()) job.prefix = s.prefix;
  job.dt = s.dt;
  job.have_dt = s.have_dt;
  job.jobs = static_cast<int>(s.jobs);
  job.overwrite = s.overwrite;
  job.search = s.search;
  job.noise_bound_given = bound_given(noi.record, s.nbounds);
  std::string why;
  if (!krvex::fit_dataset(job, why)) fail(why);
  krvex::unload_model(sig);
  krvex::unload_model(noi);
  return 0;
}

int run_fit(const Settings &s) {
  if (s.signal.empty() || s.noise.empty() || s.input.empty())
    fail("-fit needs -signal, -noise and -input");
  const bool dataset_input = krvex::names_dataset(s.input);
  if (!dataset_input && (!s.mask.empty() || !s.prefix.empty() || s.overwrite || s.jobs > 0))
    fail("-mask, -prefix, -overwrite and -jobs apply to a dataset as -input");
  if (s.tcol >= 0 && s.have_dt) fail("give either -tcol or -dt, not both");
  if (!(s.dt > 0.0)) fail("-dt must be positive");
  krvex::LoadedModel sig = load_or_fail(s.signal);
  krvex::LoadedModel noi = load_or_fail(s.noise);
  if (sig.record->model_kind != MODEL_KIND_SIGNAL)
    fail(quoted(s.signal) + " is a noise model, not a signal model");
  if (noi.record->model_kind != MODEL_KIND_NOISE)
    fail(quoted(s.noise) + " is a signal model, not a noise model");
  krvex::Bounds sb = record_bounds(sig.record, s.sbounds, "signal");
  krvex::Bounds nb = record_bounds(noi.record, s.nbounds, "noise");
  if (dataset_input) return run_dataset_fit(s, sig, sb, noi, nb);

  MRI_image *im = mri_read_1D(s.input.c_str());
  if (im == nullptr) fail("cannot read the time series " + quoted(s.input));
  const long ncols = im->ny;
  long dcol = s.dcol >= 0 ? s.dcol : (s.tcol == 0 ? 1 : 0);
  auto check_col = [&](long c, const char *opt) {
    if (c < 0 || c >= ncols)
      fail(std::string(opt) + " " + std::to_string(c) + ": " + quoted(s.input) + " has " +
           std::to_string(ncols) + " column(s)");
  };
  check_col(dcol, "-dcol");
  std::vector<float> data = column_of(im, dcol);
  std::vector<float> times, ort;
  if (s.tcol >= 0) {
    check_col(s.tcol, "-tcol");
    times = column_of(im, s.tcol);
  } else {
    times = stepped_times(data.size(), s.dt);
  }
  if (s.ortcol >= 0) {
    check_col(s.ortcol, "-ortcol");
    ort = column_of(im, s.ortcol);
  }
  mri_free(im);
  require_finite(data, "data", s.input);
  require_finite(times, "time", s.input);
  require_finite(ort, "regressor", s.input);
  const size_t nfree = krvex::free_count(nb) + krvex::free_count(sb);
  if (data.size() < nfree)
    fail("the time series " + quoted(s.input) + " has " + std::to_string(data.size()) +
         " point(s), fewer than the " + std::to_string(nfree) + " free parameters");

  krvex::TimeRows rows;
  rows.build(times, ort);
  // The same search as for each voxel of a dataset: a series fitted here
  // and as a one-voxel dataset gets the same parameters.
  krvex::Term noise{noi.record, nb}, signal{sig.record, sb};
  krvex::scale_noise_bounds(noise, rows, bound_given(noi.record, s.nbounds),
                            krvex::largest_magnitude(data.data(), data.size()));
  krvex::BoxSearch search({noise, signal}, rows, s.search);
  std::vector<double> p(static_cast<size_t>(search.param_count()) + 1);
  const double rss = search.fit(data.data(), 0, p.data());
  if (!(rss < DBL_MAX))
    fail("fit failed: the models give no finite fit to the data within the bounds");
  put_line("signal model: %s\n", sig.record->model_label);
  put_line("noise model: %s\n", noi.record->model_label);
  put_line("points: %zu\n", data.size());
  const int nn = noi.record->param_count;
  for (int k = 0; k < nn; ++k)
    put_line("noise[%d] %s = %.9g\n", k, noi.record->param_labels[k], p[k]);
  for (int k = 0; k < sig.record->param_count; ++k)
    put_line("signal[%d] %s = %.9g\n", k, sig.record->param_labels[k], p[nn + k]);
  put_line("rss = %.9g\n", rss);
  finish_output();
  krvex::FitTally tally(noise, signal);
  tally.add(p.data(), 1.0 - rss / total_squares(data));
  tally.report(stderr, "series", false);
  krvex::unload_model(sig);
  krvex::unload_model(noi);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  Settings s = parse_args(argc, argv);
  if (s.mode == "info") return run_info(s);
  if (s.mode == "eval") return run_eval(s);
  return run_fit(s);
}
