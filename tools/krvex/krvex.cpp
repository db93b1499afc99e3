// krvex -- the fitting program: loads model plug-ins, evaluates them and
// fits a signal model plus a noise model to a time series.
#include <cerrno>
#include <cfloat>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dbg_trace.h"
#include "fit.h"
#include "kova_parser.h"
#include "fit_dataset.h"
#include "fit_report.h"
#include "message_text.h"
#include "kova_util.h"
#include "model_plugin.h"
#include "mri_image.h"
#include "plugin_search.h"

namespace {

const char kUsage[] =
    "Usage: krvex -eval PLUGIN -params P0,P1,... TIMES [-ort R0,R1,...]\n"
    "       krvex -fit -signal PLUGIN -noise PLUGIN -input FILE [options]\n"
    "       krvex -info PLUGIN\n"
    "\n"
    "Loads model plug-ins (shared objects) and evaluates or fits them.\n"
    "\n"
    "  -info PLUGIN      print the model's label, kind, parameters and bounds\n"
    "  -eval PLUGIN      print the model's value at each time, one per line\n"
    "    -params LIST    parameter values, comma separated (exactly param_count)\n"
    "    TIMES is one of:\n"
    "      -times LIST   the times, comma separated\n"
    "      -nt N -dt DT  N times 0, DT, 2*DT, ...\n"
    "    -ort LIST       values of the extra regressor (column 2 of each row)\n"
    "\n"
    "  -fit              fit signal + noise to the series by least squares\n"
    "    -signal PLUGIN  the signal model\n"
    "    -noise PLUGIN   the noise (baseline) model\n"
    "    -input FILE     numeric text file, one time point per line, or a\n"
    "                    3D+time dataset (.nii, .nii.gz, .hdr/.img pair): every\n"
    "                    voxel is fitted and parameter maps are written\n"
    "    -dcol K         column of FILE holding the data (default 0, or 1 when\n"
    "                    -tcol 0 is given)\n"
    "    -tcol K         column of FILE holding the times; otherwise\n"
    "    -dt DT          time step (default 1): times 0, DT, 2*DT, ...\n"
    "    -ortcol K       column of FILE holding the extra regressor\n"
    "    -sbound K LO HI set the bounds of signal parameter K\n"
    "    -nbound K LO HI set the bounds of noise parameter K\n"
    "    -samples N      points sampled in the box of the searched parameters\n"
    "                    (default 4 per searched parameter + 8)\n"
    "    -starts N       local refinements from the best samples, at most;\n"
    "                    fewer when two agree on the minimum or one fits\n"
    "                    down to the data's noise (default 3)\n"
    "    -seed S         seed of the samples (default 12345)\n"
    "  with a dataset as -input:\n"
    "    -mask M         fit only where sub-brick 0 of dataset M is not zero\n"
    "    -prefix OUT     output dataset (default krvex_fit); sub-bricks are each\n"
    "                    noise:LABEL and signal:LABEL parameter, RSS, R2 and F\n"
    "                    (signal + noise against noise alone)\n"
    "    -overwrite      replace an existing output dataset\n"
    "    -jobs N         worker processes (default: the available cores)\n"
    "    -dt DT          time step (default: the dataset's own)\n"
    "\n"
    "  -trace            print the routine trace of traced models (the expression\n"
    "                    model) on standard error\n"
    "\n"
    "Bounds default to the model records' own, except that the noise model's\n"
    "linear coefficients not set by -nbound are widened to the data's scale.\n"
    "Parameters that enter linearly are solved exactly; the others are\n"
    "searched.  Fit results are printed as\n"
    "  noise[K] LABEL = VALUE / signal[K] LABEL = VALUE / rss = VALUE\n"
    "\n"
    "PLUGIN is a path (holding a '/'), or the name of a plug-in such as\n"
    "fitmod_expo (or fitmod_expo.so), looked for in the current folder, then in\n"
    "each folder of the environment variable KOVA_PLUGIN_PATH (colon separated),\n"
    "then in the plug-in folder of the installation (PREFIX/lib/kova/plugins\n"
    "for PREFIX/bin/krvex).\n"
    "\n"
    "Exit status 0 on success, 1 on any error (message on standard error).\n";

[[noreturn]] void fail(const std::string &msg) {
  std::fprintf(stderr, "** krvex: %s\n", msg.c_str());
  std::exit(1);
}

using krvex::quoted;

// Models take single-precision values: a finite double beyond FLT_MAX
// would reach them as an infinity.
bool fits_single(double v) { return std::fabs(v) <= FLT_MAX; }

bool parse_double(const char *text, double &value) {
  if (text == nullptr || *text == '\0') return false;
  char *end = nullptr;
  errno = 0;
  value = std::strtod(text, &end);
  return end != text && *end == '\0' && errno != ERANGE && std::isfinite(value);
}

bool parse_int(const char *text, long &value) {
  if (text == nullptr || *text == '\0') return false;
  char *end = nullptr;
  errno = 0;
  value = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && errno != ERANGE;
}

std::vector<double> parse_list(const char *option, const char *text) {
  std::vector<double> out;
  std::string s(text);
  size_t start = 0;
  while (start <= s.size()) {
    size_t comma = s.find(',', start);
    std::string item = s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    double v = 0.0;
    if (!parse_double(item.c_str(), v)) fail("bad number " + quoted(item) + " in " + option);
    if (!fits_single(v))
      fail("number " + quoted(item) + " in " + option + " is out of single-precision range");
    out.push_back(v);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

struct Args {
  int argc;
  char **argv;
  int i = 1;
  const char *next(const char *option) {
    if (i + 1 >= argc) fail(std::string("option ") + option + " needs a value");
    return argv[++i];
  }
  long next_int(const char *option) {
    long v = 0;
    const char *t = next(option);
    if (!parse_int(t, v)) fail("bad integer " + quoted(t) + " for " + option);
    return v;
  }
  long next_column(const char *option) {
    long v = next_int(option);
    if (v < 0) fail(std::string(option) + " " + std::to_string(v) + ": columns count from 0");
    return v;
  }
  // A number handed to the models, so within single precision.
  double next_single(const char *option) {
    double v = 0.0;
    const char *t = next(option);
    if (!parse_double(t, v)) fail("bad number " + quoted(t) + " for " + option);
    if (!fits_single(v))
      fail("number " + quoted(t) + " for " + option + " is out of single-precision range");
    return v;
  }
};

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

void set_mode(Settings &s, const char *mode) {
  if (!s.mode.empty()) fail("give only one of -info, -eval, -fit");
  s.mode = mode;
}

Settings parse_args(int argc, char **argv) {
  Settings s;
  Args a{argc, argv};
  if (argc < 2) {
    std::fputs("** krvex: no options given\n\n", stderr);
    std::fputs(kUsage, stderr);
    std::exit(1);
  }
  for (; a.i < argc; ++a.i) {
    const std::string opt = argv[a.i];
    if (opt == "-help" || opt == "-h" || opt == "--help") {
      if (std::fputs(kUsage, stdout) == EOF || std::fputs("\n", stdout) == EOF ||
          std::fputs(PARSER_help_text(), stdout) == EOF || std::fflush(stdout) != 0)
        fail(std::string("write error: ") + std::strerror(errno));
      std::exit(0);
    } else if (opt == "-info") {
      set_mode(s, "info");
      s.plugin = a.next("-info");
    } else if (opt == "-eval") {
      set_mode(s, "eval");
      s.plugin = a.next("-eval");
    } else if (opt == "-fit") {
      set_mode(s, "fit");
    } else if (opt == "-params") {
      s.params = parse_list("-params", a.next("-params"));
    } else if (opt == "-times") {
      s.times = parse_list("-times", a.next("-times"));
    } else if (opt == "-ort") {
      s.ort = parse_list("-ort", a.next("-ort"));
    } else if (opt == "-nt") {
      s.nt = a.next_int("-nt");
      if (s.nt < 0 || s.nt > 100000000) fail("-nt must be from 0 to 100000000");
    } else if (opt == "-dt") {
      s.dt = a.next_single("-dt");
      s.have_dt = true;
    } else if (opt == "-signal") {
      s.signal = a.next("-signal");
    } else if (opt == "-noise") {
      s.noise = a.next("-noise");
    } else if (opt == "-input") {
      s.input = a.next("-input");
    } else if (opt == "-tcol") {
      s.tcol = a.next_column("-tcol");
    } else if (opt == "-dcol") {
      s.dcol = a.next_column("-dcol");
    } else if (opt == "-ortcol") {
      s.ortcol = a.next_column("-ortcol");
    } else if (opt == "-sbound" || opt == "-nbound") {
      BoundOverride b{a.next_int(opt.c_str()), a.next_single(opt.c_str()), a.next_single(opt.c_str())};
      if (!(b.lo <= b.hi)) fail(opt + ": lower bound above upper bound");
      (opt == "-sbound" ? s.sbounds : s.nbounds).push_back(b);
    } else if (opt == "-starts") {
      long n = a.next_int("-starts");
      if (n < 1 || n > 100000) fail("-starts must be from 1 to 100000");
      s.search.refinements = static_cast<int>(n);
    } else if (opt == "-trace") {
      DBG_trace = 2;
      DBG_fp = stderr;
    } else if (opt == "-seed") {
      long n = a.next_int("-seed");
      s.search.seed = static_cast<unsigned long>(n);
    } else if (opt == "-mask") {
      s.mask = a.next("-mask");
    } else if (opt == "-prefix") {
      s.prefix = a.next("-prefix");
    } else if (opt == "-overwrite") {
      s.overwrite = true;
    } else if (opt == "-jobs") {
      s.jobs = a.next_int("-jobs");
      if (s.jobs < 1 || s.jobs > 1024) fail("-jobs must be from 1 to 1024");
    } else if (opt == "-samples") {
      long n = a.next_int("-samples");
      if (n < 1 || n > 1000000) fail("-samples must be from 1 to 1000000");
      s.search.samples = static_cast<int>(n);
    } else {
      fail("unknown option " + quoted(opt) + " (try krvex -help)");
    }
  }
  if (s.mode.empty()) fail("give one of -info, -eval, -fit (try krvex -help)");
  return s;
}

krvex::LoadedModel load_or_fail(const std::string &path) {
  krvex::LoadedModel m;
  std::string why;
  if (path.empty()) fail("no plug-in named");
  std::string file;
  if (!krvex::find_plugin(path, file, why)) fail(quoted(path) + ": " + why);
  if (!krvex::load_model(file, m, why)) fail(quoted(path) + ": " + why);
  return m;
}

void put_line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void put_line(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int rc = std::vfprintf(stdout, fmt, ap);
  va_end(ap);
  if (rc < 0) fail(std::string("write error: ") + std::strerror(errno));
}

void finish_output() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    fail(std::string("write error: ") + std::strerror(errno));
}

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
      fail(std::string(which) + " model '" + r->model_label + "' has invalid default bounds for parameter " +
           std::to_string(k));
  }
  for (const BoundOverride &o : over) {
    if (o.index < 0 || o.index >= r->param_count)
      fail(std::string("-") + which[0] + "bound: parameter " + std::to_string(o.index) +
           " does not exist in model '" + r->model_label + "' (" +
           std::to_string(r->param_count) + " parameters)");
    b.lower[o.index] = o.lo;
    b.upper[o.index] = o.hi;
  }
  return b;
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
  if (!dataset_input &&
      (!s.mask.empty() || !s.prefix.empty() || s.overwrite || s.jobs > 0))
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

  // The same search as for each voxel of a dataset: a series fitted here
  // and as a one-voxel dataset gets the same parameters.
  krvex::TimeRows rows;
  rows.build(times, ort);
  krvex::Term noise{noi.record, nb}, signal{sig.record, sb};
  krvex::scale_noise_bounds(noise, rows, bound_given(noi.record, s.nbounds),
                            krvex::largest_magnitude(data.data(), data.size()));
  krvex::BoxSearch search({noise, signal}, rows, s.search);
  std::vector<double> p(static_cast<size_t>(search.param_count()) + 1);
  const double rss = search.fit(data.data(), 0, p.data());
  if (!(rss < DBL_MAX)) fail("fit failed: the models give no finite fit to the data within the bounds");
  put_line("signal model: %s\n", sig.record->model_label);
  put_line("noise model: %s\n", noi.record->model_label);
  put_line("points: %zu\n", data.size());
  const int nn = noi.record->param_count;
  for (int k = 0; k < nn; ++k) put_line("noise[%d] %s = %.9g\n", k, noi.record->param_labels[k], p[k]);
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
