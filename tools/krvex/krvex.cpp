// krvex -- the fitting program: loads model plug-ins, evaluates them and
// fits a signal model plus a noise model to a time series.
#include <sys/stat.h>
#include <unistd.h>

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

#include "catalogue.h"
#include "cli.h"
#include "dbg_trace.h"
#include "degenerate.h"
#include "fit_dataset.h"
#include "kova_outfile.h"
#include "kova_parser.h"
#include "kova_util.h"
#include "libkrfit.h"
#include "mri_image.h"
#include "plugin_search.h"

namespace {

using kova_cli::fail;
using kova_cli::quoted;

// One -sbound or -nbound option: the parameter index K and its lower and upper bound. Here K is
// only checked to be at least 0. krfit_fit_set_bounds gets it in make_fit, and any error from
// there carries the option's name.
struct BoundOverride {
  long index;
  double lo, hi;
};

// The search settings (the fitting library's defaults).
struct Search {
  // Zero in either field is passed to krfit_fit_set_search as it is; -samples only sets values
  // from 2 up and -starts from 1 up.
  int samples = 0, starts = 0;
};

// Everything the command line gave. Here -1 in nt, tcol, dcol or ortcol, 0 in jobs and an empty
// mode mean "not given". dt starts at 1, and have_dt records whether -dt set it, so a dataset can
// fall back on its own time step.
struct Settings {
  std::string mode, plugin, signal, noise, input;
  std::vector<double> params, times, ort;
  long nt = -1, tcol = -1, dcol = -1, ortcol = -1;
  double dt = 1.0;
  bool have_dt = false;
  std::vector<BoundOverride> sbounds, nbounds;
  Search search;
  std::string mask, prefix, fitted, residuals;
  long jobs = 0;
  bool overwrite = false;
};

// Models take single-precision values: a finite double beyond FLT_MAX
// would reach them as an infinity.
bool fits_single(double v) { return std::fabs(v) <= FLT_MAX; }

// The range note shown when a single-precision option's value is refused.
const char kSingle[] = "single precision";

// One number limited to plus or minus FLT_MAX, so it reaches the models finite.
double single(const char *option, const char *text) {
  return kova_cli::to_double(option, text, -FLT_MAX, FLT_MAX, kSingle);
}

// A time step: positive and a normal single-precision number.  A smaller
// one is 0 or keeps too few digits once the models take it.
double time_step(const char *text) {
  // FLT_MIN is the smallest positive normal float, so this refuses 0, negatives and subnormal
  // steps in one range check.
  return kova_cli::to_double("-dt", text, FLT_MIN, FLT_MAX,
                             "1.17549e-38 to 3.40282e+38: a time step is positive and normal in "
                             "single precision");
}

// A comma-separated list, each value held to the same single-precision range as single().
std::vector<double> singles(const char *option, const char *text) {
  return kova_cli::to_doubles(option, text, -FLT_MAX, FLT_MAX, kSingle);
}

// A column index from 0 up; -1 stays free as Settings' "not given".
long column(const char *option, const char *text) {
  return kova_cli::to_long(option, text, 0, INT_MAX, "columns count from 0");
}

// Any second mode option is refused, including the same one given twice, such as -fit -fit.
void set_mode(Settings &s, const char *mode) {
  if (!s.mode.empty()) fail("give only one of -info, -eval, -fit");
  s.mode = mode;
}

// The head of the help text; spec() builds the rest from kEpilogue, the catalogue help and the
// parser's help.
const char kUsage[] =
    "Usage: krvex -eval PLUGIN -params P0,P1,... TIMES [-ort R0,R1,...]\n"
    "       krvex -fit -signal PLUGIN -noise PLUGIN -input FILE [options]\n"
    "       krvex -info [PLUGIN]\n"
    "\n"
    "Loads model plug-ins (shared objects) and evaluates or fits them.\n"
    "\n";

// Follows the option list in the help, before the catalogue and expression-parser help that spec()
// appends.
const char kEpilogue[] =
    "\n"
    "Bounds default to the model records' own, except that the parameters that\n"
    "enter linearly (a baseline's coefficients, a signal's amplitude) and that\n"
    "no -nbound or -sbound sets are widened to each series' own scale.\n"
    "Parameters that enter linearly are solved exactly under their bounds; the\n"
    "others are searched on a fixed grid, then refined.  Fit results are printed as\n"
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
  // The handlers capture `s` by reference, so the Settings must outlive the parser built from
  // these options. -eval uses the comma operator to set the mode and then the plug-in. -info takes
  // no argument, and its optional plug-in arrives through the spec's bare-word handler.
  return {
      Option{"-info", "",
             "-info PLUGIN: print the model's label, kind, formula, and\n"
             "its parameters with their default bounds and units, and\n"
             "whether the bounds fix them; -info alone: every model\n"
             "found where bare plug-in names are looked for",
             [&s](char **) { set_mode(s, "info"); }},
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
  // Captures `into` by reference and `option` as a pointer, so both must outlive parsing; callers
  // pass string literals and Settings members. v[0], v[1] and v[2] are K, LO and HI.
  return [&into, option](char **v) {
    BoundOverride b{to_long(option, v[0], 0, INT_MAX, "parameters count from 0"),
                    single(option, v[1]), single(option, v[2])};
    // Equal bounds pass and fix the parameter, which print_maps reports as "(fixed)". The negated
    // test also refuses a pair that does not compare.
    if (!(b.lo <= b.hi)) fail(std::string(option) + ": lower bound above upper bound");
    into.push_back(b);
  };
}

// -fit and what any input takes.
std::vector<Option> fit_options(Settings &s) {
  // These options serve both text and dataset input. run_fit and run_dataset_fit then refuse the
  // ones that do not apply to the input actually given.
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
             "grid points per searched parameter (default 31 for one,\n"
             "15 for two, 9 for three, fewer beyond)",
             [&s](char **v) {
               // The cast cannot overflow, because to_long has already held the value to
               // 2..1000000.
               s.search.samples = static_cast<int>(to_long("-samples", v[0], 2, 1000000));
             },
             2},
      Option{"-starts", "N",
             "local refinements from the grid's best minima, at most\n"
             "(default: every bracket of a minimum within reach of the\n"
             "best, up to 16, for one searched parameter; 3 for more)",
             [&s](char **v) {
               // Held to 1..100000 before the cast.
               s.search.starts = static_cast<int>(to_long("-starts", v[0], 1, 100000));
             },
             2},
      Option{"-fitted", "OUT",
             "also write the fitted series (signal + noise): a 4-D\n"
             "dataset on the input's grid, or for text input a text\n"
             "file, one value per line",
             [&s](char **v) { s.fitted = v[0]; }, 2},
      Option{"-residuals", "OUT", "also write the residuals (data - fitted), likewise",
             [&s](char **v) { s.residuals = v[0]; }, 2},
  };
}

// What only a dataset as -input takes, then -trace.
std::vector<Option> dataset_options(Settings &s) {
  // -trace acts at once while parsing. It sets the global trace level and stream, so it holds
  // whatever mode follows.
  return {
      text("  with a dataset as -input:"),
      Option{"-mask", "M", "fit only where sub-brick 0 of dataset M is not zero",
             [&s](char **v) { s.mask = v[0]; }, 2},
      Option{"-prefix", "OUT",
             "output dataset (default krvex_fit); sub-bricks are each\n"
             "noise:LABEL and signal:LABEL parameter, RSS, R2, F\n"
             "(signal + noise against noise alone), its p-value\n"
             "(labelled \"p(F) df=DF1,DF2\"), AIC, BIC and each\n"
             "parameter's standard error (SE:LABEL; NaN at a bound)",
             [&s](char **v) { s.prefix = v[0]; }, 2},
      Option{"-overwrite", "", "replace an existing output (dataset or file)",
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

// Builds the parser description. The options of the three groups are appended in order, eval, fit
// and then dataset. Each group's handlers write into the same Settings.
kova_cli::Spec spec(Settings &s) {
  kova_cli::Spec p("krvex", kUsage,
                   std::string(kEpilogue) + krvex::catalogue_help() + "\n" + PARSER_help_text(),
                   21);
  for (auto part : {eval_options, fit_options, dataset_options})
    for (Option &o : part(s)) p.options.push_back(std::move(o));
  // The plug-in of -info follows it as a bare word.
  p.other = [&s](const char *arg) {
    // A word that starts with '-' and has more after it goes to unknown_option; a lone "-" is
    // treated as a bare word.
    if (arg[0] == '-' && arg[1] != '\0') kova_cli::unknown_option(arg);
    // A bare word is taken only when -info has already been seen and no plug-in has been taken
    // yet. A second word, or a word before -info, is declined.
    if (s.mode != "info" || !s.plugin.empty()) return false;
    s.plugin = arg;
    return true;
  };
  return p;
}

// The parser holds lambdas bound to the local `s`. It is built and used up before `s` is returned,
// so no handler outlives the Settings it writes.
Settings parse_args(int argc, char **argv) {
  Settings s;
  const kova_cli::Parser parser(spec(s));
  if (argc < 2) kova_cli::usage_error("no options given");
  const int rest = parser.parse(argc, argv);
  // A word the parser did not consume, such as a stray bare word, ends the run as a usage error.
  if (rest < argc) kova_cli::usage_error("unexpected argument " + quoted(argv[rest]));
  if (s.mode.empty()) kova_cli::usage_error("give one of -info, -eval, -fit");
  return s;
}

// A loaded model, released when it goes.
struct Model {
  // Owns the loaded model; the deleted copy operations keep krfit_model_release to one call per
  // model.
  krfit_model *m = nullptr;
  explicit Model(krfit_model *model) : m(model) {}
  Model(const Model &) = delete;
  Model &operator=(const Model &) = delete;
  ~Model() { krfit_model_release(m); }
};

// The plug-in the user named, found as every program finds plug-ins, and
// loaded; errors name it as the user wrote it.
krfit_model *load_or_fail(const std::string &path) {
  // find_plugin turns the user's name into a file, following the lookup rules given in kEpilogue.
  std::string why, file;
  if (!kova_cli::find_plugin(path, file, why)) fail(quoted(path) + ": " + why);
  krfit_error err;
  krfit_model *m = krfit_model_load(file.c_str(), &err);
  if (m == nullptr) {
    std::string message = err.message;
    const std::string named = quoted(file) + ": ";
    // The loader's message may begin with the resolved file's quoted name and ": ". That prefix is
    // cut, so the error carries the name as typed, not the full path found.
    if (message.compare(0, named.size(), named) == 0) message = message.substr(named.size());
    fail(quoted(path) + ": " + message);
  }
  return m;
}

// The format attribute lets the compiler check each call's arguments against its printf format.
void put_line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void put_line(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int rc = std::vfprintf(stdout, fmt, ap);
  va_end(ap);
  // A failed write to standard output ends the run with errno's text, so results are never
  // silently cut short.
  if (rc < 0) fail(std::string("write error: ") + std::strerror(errno) + " (standard output)");
}

void finish_output() { kova_cli::finish_stdout(); }

// -info alone: every model plug-in in the folders where bare names are
// looked for (the first of a name, as for the lookup), in name order;
// files that do not load as a model (other plug-ins) are left out.
int run_catalogue() {
  // Lists the catalogue's files in its own order. Each file is loaded only to print its
  // description and is then released.
  krfit_error err;
  krfit_catalog *c = krfit_catalog_open(&err);
  if (c == nullptr) fail(err.message);
  int shown = 0;
  for (int i = 0; i < krfit_catalog_count(c); ++i) {
    krfit_model *m = krfit_model_load(krfit_catalog_file(c, i), &err);
    // A file that does not load as a model (another kind of plug-in) is skipped without a message;
    // `err` is reused for the next file.
    if (m == nullptr) continue;
    // shown++ counts the models printed; every entry after the first starts with a blank line.
    put_line("%splugin: %s\n", shown++ > 0 ? "\n" : "", krfit_catalog_file(c, i));
    put_line("%s", krvex::model_text(m).c_str());
    krfit_model_release(m);
  }
  krfit_catalog_release(c);
  // Fails when no file loaded as a model, even if the catalogue listed files.
  if (shown == 0) fail("no model plug-in found where plug-ins are looked for");
  finish_output();
  return 0;
}

int run_info(const Settings &s) {
  // -info with no bare word lists every model the catalogue finds.
  if (s.plugin.empty()) return run_catalogue();
  Model model(load_or_fail(s.plugin));
  put_line("%s", krvex::model_text(model.m).c_str());
  finish_output();
  return 0;
}

// Times 0, dt, 2*dt, ... for `n` points; refused when they leave single
// precision.
std::vector<double> stepped_times(size_t n, double dt) {
  // Each time is i*dt, not a running sum, so rounding does not build up. For example, n = 3 and dt
  // = 2 give 0, 2 and 4, and n = 0 gives an empty list. The first product beyond FLT_MAX fails and
  // names its index.
  std::vector<double> t;
  for (size_t i = 0; i < n; ++i) {
    const double v = static_cast<double>(i) * dt;
    if (!fits_single(v))
      fail("-dt puts time point " + std::to_string(i) + " out of single-precision range");
    t.push_back(v);
  }
  return t;
}

std::vector<double> make_times(const Settings &s) {
  std::vector<double> t;
  // -times and -nt exclude each other. -nt 0 is accepted and gives no times at all.
  if (!s.times.empty()) {
    if (s.nt >= 0) fail("give either -times or -nt, not both");
    t = s.times;
  } else if (s.nt >= 0) {
    t = stepped_times(static_cast<size_t>(s.nt), s.dt);
  } else {
    fail("-eval needs -times or -nt");
  }
  return t;
}

int run_eval(const Settings &s) {
  Model model(load_or_fail(s.plugin));
  const krfit_model *m = model.m;
  // The parameter count must match exactly; the error names the model's label and both counts.
  if (static_cast<int>(s.params.size()) != krfit_model_param_count(m))
    fail("model '" + std::string(krfit_model_label(m)) + "' takes " +
         std::to_string(krfit_model_param_count(m)) + " parameters, -params gave " +
         std::to_string(s.params.size()));
  std::vector<double> times = make_times(s);
  // The extra regressor is optional, but when given it needs one value per time; empty passes as
  // NULL.
  if (!s.ort.empty() && s.ort.size() != times.size()) fail("-ort must give one value per time");
  std::vector<float> out(times.size() + 1, 0.0f);
  krfit_error err;
  if (krfit_model_evaluate(m, s.params.data(), static_cast<int>(times.size()), times.data(),
                           s.ort.empty() ? nullptr : s.ort.data(), out.data(), &err) != 0)
    fail(err.message);
  // %.9g prints nine significant digits, enough to read each single-precision value back exactly.
  for (size_t i = 0; i < times.size(); ++i) put_line("%.9g\n", static_cast<double>(out[i]));
  finish_output();
  return 0;
}

// The fit of signal + noise on `times` with the user's bounds and search
// settings; NULL with `why` on failure.
krfit_fit *make_fit(const Settings &s, const krfit_model *sig, const krfit_model *noi,
                    const std::vector<double> &times, const std::vector<double> &ort,
                    std::string &why) {
  // Creates the fit, applies the signal overrides and then the noise overrides in the order given,
  // then sets the search and the worker count. Every failure after creation releases the fit
  // before returning NULL, so the caller owns only a non-NULL result.
  krfit_error err;
  krfit_fit *fit = krfit_fit_create(sig, noi, static_cast<int>(times.size()), times.data(),
                                    ort.empty() ? nullptr : ort.data(), &err);
  if (fit == nullptr) {
    why = err.message;
    return nullptr;
  }
  for (int kind : {KRFIT_SIGNAL, KRFIT_NOISE})
    for (const BoundOverride &o : kind == KRFIT_SIGNAL ? s.sbounds : s.nbounds)
      if (krfit_fit_set_bounds(fit, kind, static_cast<int>(o.index), o.lo, o.hi, &err) != 0) {
        // The message names the option whose bound was refused.
        why = std::string(kind == KRFIT_SIGNAL ? "-sbound: " : "-nbound: ") + err.message;
        krfit_fit_release(fit);
        return nullptr;
      }
  // With -jobs not given, jobs is 0 and goes to krfit_fit_set_jobs unchanged.
  if (krfit_fit_set_search(fit, s.search.samples, s.search.starts, 0, &err) != 0 ||
      krfit_fit_set_jobs(fit, static_cast<int>(s.jobs), &err) != 0) {
    why = err.message;
    krfit_fit_release(fit);
    return nullptr;
  }
  return fit;
}

// A fit, released when it goes.
struct Fit {
  // Releases the fit it was given when it leaves scope. It cannot be copied, so each fit is
  // released once.
  krfit_fit *f;
  explicit Fit(krfit_fit *fit) : f(fit) {}
  Fit(const Fit &) = delete;
  Fit &operator=(const Fit &) = delete;
  ~Fit() { krfit_fit_release(f); }
};

// A 1D image stores its columns one after another: column `col` is the nx floats starting at
// col*nx, and ny counts the columns. `col` must already be checked against ny.
std::vector<float> column_of(const MRI_image *im, long col) {
  const float *v = static_cast<const float *>(mri_data_pointer(im));
  return std::vector<float>(v + static_cast<size_t>(col) * im->nx,
                            v + static_cast<size_t>(col + 1) * im->nx);
}

// An empty column, such as times or a regressor that was not asked for, passes without a check.
void require_finite(const std::vector<float> &column, const char *what, const std::string &input) {
  for (size_t i = 0; i < column.size(); ++i)
    if (!std::isfinite(column[i]))
      fail("the " + std::string(what) + " column of " + quoted(input) +
           " holds a non-finite value at point " + std::to_string(i));
}

// Which signal parameters a -sbound set (the others keep the model's
// default bounds).
std::vector<bool> signal_bounds_given(const Settings &s, const krfit_model *sig) {
  // Sized to the signal model's parameter count; an index past that count is ignored here.
  std::vector<bool> given(static_cast<size_t>(krfit_model_param_count(sig)), false);
  for (const BoundOverride &o : s.sbounds)
    if (o.index >= 0 && o.index < static_cast<long>(given.size())) given[o.index] = true;
  return given;
}

// Writes `values`, one per line, to the text file `path`, through a
// temporary beside it renamed into place (kova_outfile.h); an existing
// file is kept unless `overwrite`.
void write_values(const std::string &path, const std::vector<double> &values, bool overwrite,
                  const char *option) {
  const std::string named = std::string(option) + ": " + quoted(path);
  // A non-NULL result describes what the path names instead of a file, and the write is refused.
  if (const char *what = KOVA_outfile_refusal(path.c_str()))
    fail(named + " is " + what + ", not a file");
  struct stat st;
  // lstat does not follow a symbolic link, so a link at the path counts as an existing output.
  if (!overwrite && lstat(path.c_str(), &st) == 0)
    fail(named + " already exists (give -overwrite to replace it)");
  char tmp[4096];
  // The temporary is created beside `path`, and its name goes into `tmp` for the later commit or
  // discard.
  const int fd = KOVA_outfile_temp(path.c_str(), ".tmp", tmp, sizeof tmp);
  if (fd < 0)
    fail(std::string(option) + ": cannot write " + quoted(path) + ": " + std::strerror(errno));
  std::FILE *f = fdopen(fd, "w");
  bool ok = f != nullptr;
  for (size_t i = 0; ok && i < values.size(); ++i) ok = std::fprintf(f, "%.9g\n", values[i]) > 0;
  // When fdopen failed, the descriptor is closed directly. Otherwise fclose closes it, and a
  // failed fclose also counts as a failed write.
  if (f != nullptr)
    ok = std::fclose(f) == 0 && ok;
  else
    close(fd);
  // errno is saved before the discard can change it; the message uses it when the write failed,
  // and the commit's errno otherwise.
  const int err = errno;
  if (!ok) KOVA_outfile_discard(tmp, 1);
  if (!ok || KOVA_outfile_commit(tmp, path.c_str()) != 0)
    fail(std::string(option) + ": cannot write " + quoted(path) + ": " +
         std::strerror(ok ? errno : err));
}

// The inference lines of text mode from the series' maps.
void print_maps(const krfit_fit *fit, const krfit_model *sig, const krfit_model *noi,
                const std::vector<double> &maps, const std::vector<double> &p) {
  // The maps follow the header's order: the parameters (noise first), RSS, R2, F, p(F), AIC, BIC,
  // then one standard error per parameter. For example, 2 noise and 3 signal parameters give np =
  // 5, R2 at index 6, and the SE of signal[0] at 5 + 6 + 2 = 13.
  const int np = krfit_fit_param_count(fit);
  int df1 = 0, df2 = 0;
  krfit_fit_f_df(fit, &df1, &df2);
  put_line("r2 = %.9g\n", maps[np + 1]);
  put_line("F = %.9g\n", maps[np + 2]);
  put_line("df1 = %d\n", df1);
  put_line("df2 = %d\n", df2);
  put_line("p(F) = %.9g\n", maps[np + 3]);
  put_line("aic = %.9g\n", maps[np + 4]);
  put_line("bic = %.9g\n", maps[np + 5]);
  int at = 0;
  // `at` runs on across both models, so it indexes p and the standard errors in the same
  // noise-then-signal order.
  for (const krfit_model *m : {noi, sig}) {
    const int kind = m == noi ? KRFIT_NOISE : KRFIT_SIGNAL;
    for (int k = 0; k < krfit_model_param_count(m); ++k, ++at) {
      double lo = 0.0, hi = 0.0;
      krfit_fit_bounds(fit, kind, k, &lo, &hi);
      // A negative `side` means the value sits at the lower bound and a positive one at the upper.
      // A fixed parameter (hi not above lo) is reported as fixed first.
      const int side = krfit_fit_at_bound(fit, kind, k, p[at]);
      put_line("se %s[%d] %s = %.9g%s\n", kind == KRFIT_NOISE ? "noise" : "signal", k,
               krfit_model_param_label(m, k), maps[np + 6 + at],
               !(hi > lo) ? " (fixed)"
               : side < 0 ? " (at the lower bound)"
               : side > 0 ? " (at the upper bound)"
                          : "");
    }
  }
}

// Text mode's inference, from the same maps as a dataset's: R², F against
// the noise model alone with its degrees of freedom and p-value, AIC and
// BIC, each parameter's standard error (unrounded); and the fitted series
// and residuals when asked for.
void print_inference(const Settings &s, krfit_fit *fit, const krfit_model *sig,
                     const krfit_model *noi, const std::vector<float> &data,
                     const std::vector<double> &p) {
  // Sized by the library's own map count, which holds at least the np + 6 + np slots print_maps
  // reads.
  std::vector<double> maps(static_cast<size_t>(krfit_fit_map_count(fit)));
  krfit_error err;
  // A negative status is an error. Any status other than KRFIT_FITTED is taken as a constant
  // series, whose statistics are not printed.
  const int status = krfit_fit_one_maps(fit, data.data(), 0, maps.data(), &err);
  if (status < 0) fail(err.message);
  if (status != KRFIT_FITTED) {
    std::fprintf(stderr,
                 "** krvex: warning: the series is constant: R2, F and the standard "
                 "errors are not defined\n");
  } else {
    print_maps(fit, sig, noi, maps, p);
  }
  // Without -fitted or -residuals, nothing more is computed.
  if (s.fitted.empty() && s.residuals.empty()) return;
  std::vector<double> curve(data.size()), res(data.size());
  // The curve comes from the fitted parameters p. The residuals are data minus curve, worked in
  // double.
  if (krfit_fit_curve(fit, p.data(), curve.data(), &err) != 0) fail(err.message);
  for (size_t i = 0; i < data.size(); ++i) res[i] = data[i] - curve[i];
  if (!s.fitted.empty()) write_values(s.fitted, curve, s.overwrite, "-fitted");
  if (!s.residuals.empty()) write_values(s.residuals, res, s.overwrite, "-residuals");
}

int run_dataset_fit(const Settings &s, const krfit_model *sig, const krfit_model *noi) {
  // A dataset's times come from its own grid, so the text-column options are refused here.
  if (s.tcol >= 0 || s.dcol >= 0 || s.ortcol >= 0)
    fail("-tcol, -dcol and -ortcol apply to text input, not to a dataset");
  krvex::DatasetJob job;
  // Captures `s`, `sig` and `noi` by reference; fit_dataset calls this within their lifetime. An
  // empty regressor is passed, since a dataset brings none.
  job.make_fit = [&](const std::vector<double> &times, std::string &why) {
    return make_fit(s, sig, noi, times, {}, why);
  };
  job.signal = sig;
  job.noise = noi;
  job.input = s.input;
  job.mask = s.mask;
  // An empty -prefix keeps the job's default output name.
  if (!s.prefix.empty()) job.prefix = s.prefix;
  // fit_dataset uses this step only when have_dt is set, and otherwise the dataset's own.
  job.dt = s.dt;
  job.have_dt = s.have_dt;
  job.overwrite = s.overwrite;
  job.fitted_prefix = s.fitted;
  job.residuals_prefix = s.residuals;
  // Runs once the fit exists on the dataset's times. It gives the same degenerate-model warnings
  // that text mode prints before fitting.
  job.warn = [&](const krfit_fit *fit, const std::vector<double> &times) {
    krvex::warn_degenerate(stderr, krvex::RunModels(fit, sig, noi, times, {}),
                           signal_bounds_given(s, sig));
  };
  std::string why;
  if (!krvex::fit_dataset(job, why)) fail(why);
  return 0;
}

// Float to double, element by element, for the library's double-valued times and regressor.
std::vector<double> widened(const std::vector<float> &v) { return {v.begin(), v.end()}; }

int run_fit(const Settings &s) {
  if (s.signal.empty() || s.noise.empty() || s.input.empty())
    fail("-fit needs -signal, -noise and -input");
  // Decides between the dataset path and the text path. The checks that follow refuse options that
  // belong only to the other path.
  const bool dataset_input = krvex::names_dataset(s.input);
  if (!dataset_input && (!s.mask.empty() || !s.prefix.empty() || s.jobs > 0))
    fail("-mask, -prefix and -jobs apply to a dataset as -input");
  if (!dataset_input && s.overwrite && s.fitted.empty() && s.residuals.empty())
    fail("-overwrite applies to a dataset as -input, or with -fitted or -residuals");
  // Two empty names do not clash; the check applies only when -fitted is given.
  if (!s.fitted.empty() && s.fitted == s.residuals)
    fail("-fitted and -residuals name the same output " + quoted(s.fitted));
  // With -tcol the times come from the file, so a -dt as well would conflict.
  if (s.tcol >= 0 && s.have_dt) fail("give either -tcol or -dt, not both");
  if (!(s.dt > 0.0)) fail("-dt must be positive");
  Model sig(load_or_fail(s.signal));
  Model noi(load_or_fail(s.noise));
  // A plug-in loads as either kind, so each one's kind is checked against the role it was given.
  if (krfit_model_kind(sig.m) != KRFIT_SIGNAL)
    fail(quoted(s.signal) + " is a noise model, not a signal model");
  if (krfit_model_kind(noi.m) != KRFIT_NOISE)
    fail(quoted(s.noise) + " is a signal model, not a noise model");
  // The models' bounds and the bound options, checked before any input is
  // read.
  std::string why;
  // A fit on the single time 0 checks the models and every bound option before any input is read.
  // Text mode also takes its free-parameter count from it.
  Fit probe(make_fit(s, sig.m, noi.m, {0.0}, {}, why));
  if (probe.f == nullptr) fail(why);
  if (dataset_input) return run_dataset_fit(s, sig.m, noi.m);

  MRI_image *im = mri_read_1D(s.input.c_str());
  if (im == nullptr) fail("cannot read the time series " + quoted(s.input));
  const long ncols = im->ny;
  // The data column defaults to 0, or to 1 when -tcol 0 takes column 0. For example, -tcol 0 reads
  // data from column 1, while -tcol 2 leaves the data in column 0.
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
  }
  if (s.ortcol >= 0) {
    check_col(s.ortcol, "-ortcol");
    ort = column_of(im, s.ortcol);
  }
  // The columns are copies, so the image can be freed before checking them.
  mri_free(im);
  require_finite(data, "data", s.input);
  require_finite(times, "time", s.input);
  require_finite(ort, "regressor", s.input);
  // Column times and data come from the same image, so they have the same length. Otherwise the
  // times are 0, dt, 2*dt and so on, with dt defaulting to 1.
  const std::vector<double> t = s.tcol >= 0 ? widened(times) : stepped_times(data.size(), s.dt);
  const size_t nfree = static_cast<size_t>(krfit_fit_free_count(probe.f));
  // Fewer points than free parameters are refused; an equal count is accepted.
  if (data.size() < nfree)
    fail("the time series " + quoted(s.input) + " has " + std::to_string(data.size()) +
         " point(s), fewer than the " + std::to_string(nfree) + " free parameters");

  // The same search as for each voxel of a dataset: a series fitted here
  // and as a one-voxel dataset gets the same parameters.
  Fit fit(make_fit(s, sig.m, noi.m, t, widened(ort), why));
  if (fit.f == nullptr) fail(why);
  krvex::warn_degenerate(stderr, krvex::RunModels(fit.f, sig.m, noi.m, t, widened(ort)),
                         signal_bounds_given(s, sig.m));
  // p holds the noise parameters first, then the signal parameters, as the printing below reads
  // them.
  std::vector<double> p(static_cast<size_t>(krfit_fit_param_count(fit.f)) + 1);
  double rss = 0.0;
  // The warnings about the fit follow its results.
  char *report_text = nullptr;
  size_t report_size = 0;
  // The library's report is kept in memory, so its warnings reach standard error only after the
  // results. If the stream cannot be opened, NULL is passed as the report.
  std::FILE *report = open_memstream(&report_text, &report_size);
  krfit_error err;
  const int rc = krfit_fit_one(fit.f, data.data(), 0, p.data(), &rss, report, &err);
  if (report != nullptr) std::fclose(report);
  // The text is copied before the buffer is freed, and before a failed fit ends the run.
  const std::string warnings = report_text != nullptr ? report_text : "";
  std::free(report_text);
  if (rc != 0) fail(err.message);
  put_line("signal model: %s\n", krfit_model_label(sig.m));
  put_line("noise model: %s\n", krfit_model_label(noi.m));
  put_line("points: %zu\n", data.size());
  const int nn = krfit_model_param_count(noi.m);
  for (int k = 0; k < nn; ++k)
    put_line("noise[%d] %s = %.9g\n", k, krfit_model_param_label(noi.m, k), p[k]);
  for (int k = 0; k < krfit_model_param_count(sig.m); ++k)
    put_line("signal[%d] %s = %.9g\n", k, krfit_model_param_label(sig.m, k), p[nn + k]);
  put_line("rss = %.9g\n", rss);
  print_inference(s, fit.f, sig.m, noi.m, data, p);
  finish_output();
  // Standard output is finished first, so the warnings come after every result line.
  std::fputs(warnings.c_str(), stderr);
  return 0;
}

}  // namespace

// parse_args makes sure the mode is info, eval or fit, so any mode left after the first two tests
// is fit.
int main(int argc, char **argv) {
  Settings s = parse_args(argc, argv);
  if (s.mode == "info") return run_info(s);
  if (s.mode == "eval") return run_eval(s);
  return run_fit(s);
}
