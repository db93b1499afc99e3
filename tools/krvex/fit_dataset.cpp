// fit_dataset.cpp -- the dataset mode of the fitting program: load the
// 3D+time dataset and the mask, fit each voxel's series in worker
// processes, and write the parameter maps atomically.
#include "fit_dataset.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "message_text.h"
#include "progress.h"
#include "sidecar.h"
#include "thd_dataset.h"

namespace krvex {

namespace {

struct DatasetCloser {
  void operator()(THD_dataset *ds) const { THD_delete_dataset(ds, 0); }
};
using DatasetPtr = std::unique_ptr<THD_dataset, DatasetCloser>;

struct FitReleaser {
  void operator()(krfit_fit *fit) const { krfit_fit_release(fit); }
};
using FitPtr = std::unique_ptr<krfit_fit, FitReleaser>;

void show_progress(int64_t done, int64_t, void *bar) {
  static_cast<ProgressBar *>(bar)->update(done);
}

bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool ends_with(const std::string &s, const char *tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

std::string grid_text(const THD_dataset *ds) {
  return std::to_string(DSREC_NX(ds)) + "x" + std::to_string(DSREC_NY(ds)) + "x" +
         std::to_string(DSREC_NZ(ds));
}

// Value of voxel v of sub-brick b as a float, whatever the voxel kind.
float voxel_value(const THD_dataset *ds, int b, int64_t v) {
  const void *p = DSREC_ARRAY(ds, b);
  switch (DSREC_BRICK_KIND(ds, b)) {
    case MRI_KIND_BYTE: return static_cast<const uint8_t *>(p)[v];
    case MRI_KIND_SHORT: return static_cast<const int16_t *>(p)[v];
    case MRI_KIND_INT: return static_cast<float>(static_cast<const int32_t *>(p)[v]);
    default: return static_cast<const float *>(p)[v];
  }
}

DatasetPtr open_loaded(const std::string &name, const char *role, std::string &why) {
  DatasetPtr ds(THD_open_dataset(name.c_str()));
  if (!ds || !THD_load_datablock(ds->datablk)) {
    why = std::string("cannot read the ") + role + " dataset " + quoted(name);
    return nullptr;
  }
  return ds;
}

// The two datasets map voxel (i, j, k) to the same place, within a
// thousandth of the smallest voxel size.
bool same_mapping(const THD_dataset *a, const THD_dataset *b) {
  const double tol =
      1e-3 * std::min({std::fabs(DSREC_DX(b)), std::fabs(DSREC_DY(b)), std::fabs(DSREC_DZ(b))});
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c)
      if (!(std::fabs(a->axes_rec->to_xyz[r][c] - b->axes_rec->to_xyz[r][c]) <= tol)) return false;
  return true;
}

// Indices of the voxels to fit: those of the mask's first sub-brick that
// are not zero, or every voxel.
bool voxels_to_fit(const DatasetJob &job, const THD_dataset *in, std::vector<int64_t> &voxels,
                   std::string &why) {
  const int64_t nvox = DSREC_NVOX(in);
  if (job.mask.empty()) {
    voxels.resize(static_cast<size_t>(nvox));
    for (int64_t v = 0; v < nvox; ++v) voxels[static_cast<size_t>(v)] = v;
    return true;
  }
  DatasetPtr mask = open_loaded(job.mask, "mask", why);
  if (!mask) return false;
  if (DSREC_NX(mask) != DSREC_NX(in) || DSREC_NY(mask) != DSREC_NY(in) ||
      DSREC_NZ(mask) != DSREC_NZ(in)) {
    why = "the mask " + quoted(job.mask) + " is on a " + grid_text(mask.get()) +
          " grid, the input on " + grid_text(in);
    return false;
  }
  if (!same_mapping(mask.get(), in)) {
    why = "the mask " + quoted(job.mask) +
          " is not on the input's grid: its voxel-to-world mapping (origin, voxel sizes or "
          "orientation) differs";
    return false;
  }
  for (int64_t v = 0; v < nvox; ++v)
    if (voxel_value(mask.get(), 0, v) != 0.0f) voxels.push_back(v);
  return true;
}

// What map `label` of the fit holds, for the sidecar: its unit (none
// named for parameters, whose units are the model's) and a description.
// A map the engine adds is described here.
kova_cli::SubBrick map_meaning(const std::string &label) {
  struct Known {
    const char *label, *unit, *description;
  };
  static const Known kKnown[] = {
      {"RSS", "squared data units", "residual sum of squares of the fit of signal plus noise"},
      {"R2", "", "coefficient of determination: 1 - RSS / total sum of squares"},
      {"F", "",
       "F statistic of signal plus noise against the noise model alone, with the degrees of "
       "freedom given in DegreesOfFreedom"},
      {"AIC", "", "Akaike information criterion: n ln(RSS/n) + 2k, k the free parameters"},
      {"BIC", "", "Bayesian information criterion: n ln(RSS/n) + k ln n, k the free parameters"},
  };
  for (const Known &k : kKnown)
    if (label == k.label) return {label, k.unit, k.description};
  if (label.compare(0, 4, "p(F)") == 0)
    return {label, "",
            "upper-tail probability of F under its F distribution (degrees of freedom in the "
            "label and in DegreesOfFreedom); 0 below the smallest single-precision number"};
  if (label.compare(0, 3, "SE:") == 0)
    return {label, "",
            "standard error of " + label.substr(3) +
                " (unit of the parameter): NaN where it ended at a bound, 0 where its bounds "
                "fix it"};
  for (const char *kind : {"noise", "signal"}) {
    const std::string lead = std::string(kind) + ":";
    if (label.compare(0, lead.size(), lead) == 0)
      return {label, "",
              "parameter '" + label.substr(lead.size()) + "' of the " + kind +
                  " model at the best fit"};
  }
  return {label, "", ""};
}

// The fit's maps, one sub-brick each, labelled as in the dataset.
std::vector<kova_cli::SubBrick> map_bricks(const krfit_fit *fit) {
  std::vector<kova_cli::SubBrick> bricks;
  for (int b = 0; b < krfit_fit_map_count(fit); ++b)
    bricks.push_back(map_meaning(krfit_fit_map_label(fit, b)));
  return bricks;
}

// A model and the bounds its parameters were given (before the widening
// of the noise model's linear coefficients to the data), for the sidecar.
kova_cli::Json model_entry(const krfit_fit *fit, const krfit_model *model, int kind) {
  std::vector<kova_cli::Json> params;
  for (int k = 0; k < krfit_model_param_count(model); ++k) {
    double lo = 0.0, hi = 0.0;
    krfit_fit_bounds(fit, kind, k, &lo, &hi);
    params.push_back(kova_cli::Json::object(
        {{"Name", krfit_model_param_label(model, k)}, {"Lower", lo}, {"Upper", hi}}));
  }
  return kova_cli::Json::object({{"Name", krfit_model_label(model)},
                                 {"File", krfit_model_file(model)},
                                 {"Parameters", kova_cli::Json::array(params)}});
}

bool output_exists(const THD_dataset *out) {
  const std::string data = DSREC_DATA_PATH(out);
  const std::string twin = ends_with(data, ".gz") ? data.substr(0, data.size() - 3) : data + ".gz";
  return exists(DSREC_HEADER_PATH(out)) || exists(data) || exists(twin);
}

// What one output dataset holds: its prefix, sub-brick labels, time step
// (0 for maps) and intent.
struct OutputKind {
  std::string prefix;
  std::vector<std::string> labels;
  double time_step = 0.0;
  int intent = THD_INTENT_ESTIMATE;
  const char *intent_name = "fit parameters";
};

// The maps' dataset: one sub-brick per map of the fit.
OutputKind map_output(const DatasetJob &job, const krfit_fit *fit) {
  OutputKind kind;
  kind.prefix = job.prefix;
  for (int b = 0; b < krfit_fit_map_count(fit); ++b)
    kind.labels.push_back(krfit_fit_map_label(fit, b));
  return kind;
}

// The fitted series (or the residuals): one sub-brick per time point, the
// input's time step.
OutputKind series_output(const std::string &prefix, int nt, double dt, const char *what) {
  OutputKind kind;
  kind.prefix = prefix;
  for (int i = 0; i < nt; ++i) kind.labels.push_back(std::string(what) + "#" + std::to_string(i));
  kind.time_step = dt;
  kind.intent = 0;
  kind.intent_name = what;
  return kind;
}

// An output dataset: the input's grid, one float sub-brick per label, no
// voxels yet.
DatasetPtr make_output(const DatasetJob &job, const THD_dataset *in, const OutputKind &kind,
                       std::string &why) {
  const std::vector<std::string> &labels = kind.labels;
  DatasetPtr out(EDIT_empty_copy(in));
  if (!out) {
    why = "out of memory";
    return nullptr;
  }
  // A prefix without a folder means the current folder, not the input's.
  const std::string prefix =
      kind.prefix.find('/') == std::string::npos ? "./" + kind.prefix : kind.prefix;
  if (EDIT_dset_items(out.get(), EDIT_ITEM_NVALS, static_cast<int>(labels.size()),
                      EDIT_ITEM_DATUM_ALL, MRI_KIND_FLOAT, EDIT_ITEM_TIME_STEP, kind.time_step,
                      EDIT_ITEM_INTENT, kind.intent, kind.intent_name, EDIT_ITEM_PREFIX,
                      prefix.c_str(), EDIT_ITEM_END) != 0) {
    why = "cannot use the output prefix " + quoted(kind.prefix);
    return nullptr;
  }
  for (size_t b = 0; b < labels.size(); ++b)
    if (EDIT_brick_label(out.get(), static_cast<int>(b), labels[b].c_str()) != 0) {
      why = "out of memory";
      return nullptr;
    }
  if (!job.overwrite && output_exists(out.get())) {
    why = "the output dataset " + quoted(DSREC_HEADER_PATH(out)) +
          " already exists (give -overwrite to replace it)";
    return nullptr;
  }
  return out;
}

// No two of the outputs (those not null) are the same file.
bool distinct_outputs(std::initializer_list<const THD_dataset *> outs, std::string &why) {
  std::vector<std::string> seen;
  for (const THD_dataset *o : outs) {
    if (o == nullptr) continue;
    const std::string path = DSREC_HEADER_PATH(o);
    if (std::find(seen.begin(), seen.end(), path) != seen.end()) {
      why = "two outputs would be written to " + quoted(path) +
            ": give -prefix, -fitted and -residuals different names";
      return false;
    }
    seen.push_back(path);
  }
  return true;
}

// Fills the sub-bricks of `out`, sub-brick b of voxel voxels[i] from
// values[b * count + i] (0 elsewhere), and writes it.
bool write_output(THD_dataset *out, const std::vector<float> &values,
                  const std::vector<int64_t> &voxels, bool overwrite, std::string &why) {
  for (int b = 0; b < DSREC_BRICK_COUNT(out); ++b) {
    if (EDIT_substitute_brick(out, b, MRI_KIND_FLOAT, nullptr) != 0) {
      why = "out of memory";
      return false;
    }
    auto *map = static_cast<float *>(DSREC_ARRAY(out, b));
    const float *from = &values[static_cast<size_t>(b) * voxels.size()];
    for (size_t i = 0; i < voxels.size(); ++i) map[voxels[i]] = from[i];
  }
  THD_load_statistics(out);
  THD_set_overwrite(overwrite ? 1 : 0);
  if (!THD_write_3dim_dataset(nullptr, nullptr, out, 1)) {
    why = "cannot write the output dataset " + quoted(DSREC_HEADER_PATH(out));
    return false;
  }
  return true;
}

// Writes the fitted series or the residuals (`what`) and their sidecar:
// one sub-brick per time point, in data units, with where they came from
// (`source`) and the maps of the same fit (`maps_path`).
bool write_series_output(THD_dataset *out, const std::vector<float> &values,
                         const std::vector<int64_t> &voxels, const DatasetJob &job,
                         const std::string &what, const kova_cli::Json::Members &source,
                         const std::string &maps_path, std::string &why) {
  if (!write_output(out, values, voxels, job.overwrite, why)) return false;
  const std::string description = what == "fitted"
                                      ? "signal plus noise models at the best fit, at time point "
                                      : "data minus the fitted signal plus noise, at time point ";
  std::vector<kova_cli::SubBrick> bricks;
  for (int b = 0; b < DSREC_BRICK_COUNT(out); ++b) {
    const char *label = THD_brick_label(out, b);
    bricks.push_back(
        {label != nullptr ? label : "", "data units", description + std::to_string(b)});
  }
  kova_cli::Json::Members about = source;
  about.push_back({"Maps", maps_path.compare(0, 2, "./") == 0 ? maps_path.substr(2) : maps_path});
  if (!kova_cli::write_sidecar(DSREC_HEADER_PATH(out), bricks, about, why)) {
    why = "the " + what + " series were written, but not their sidecar: " + why;
    return false;
  }
  return true;
}

// The fitted series and the residuals of the fitted voxels, time point
// major as write_output takes them (0 for the others): the models
// evaluated at each voxel's parameters as the maps hold them.
bool fitted_series(const krfit_fit *fit, const std::vector<float> &maps,
                   const std::vector<uint8_t> &status, const std::vector<float> &series, int nt,
                   std::vector<float> &fitted, std::vector<float> &residuals, std::string &why) {
  const size_t count = status.size(), np = static_cast<size_t>(krfit_fit_param_count(fit));
  fitted.assign(count * nt, 0.0f);
  residuals.assign(count * nt, 0.0f);
  std::vector<double> params(np + 1), curve(static_cast<size_t>(nt));
  krfit_error err;
  for (size_t i = 0; i < count; ++i) {
    if (status[i] != KRFIT_FITTED) continue;
    for (size_t k = 0; k < np; ++k) params[k] = maps[k * count + i];
    if (krfit_fit_curve(fit, params.data(), curve.data(), &err) != 0) {
      why = err.message;
      return false;
    }
    for (int t = 0; t < nt; ++t) {
      fitted[t * count + i] = static_cast<float>(curve[t]);
      residuals[t * count + i] = static_cast<float>(series[i * nt + t] - curve[t]);
    }
  }
  return true;
}

// Largest |value| of the finite entries of v[0 .. n).
double largest_magnitude(const float *v, size_t n) {
  double top = 0.0;
  for (size_t i = 0; i < n; ++i)
    if (std::isfinite(v[i])) top = std::max(top, std::fabs(static_cast<double>(v[i])));
  return top;
}

// Names the voxels whose largest |value| is more than kWild times the
// median voxel's: each is fitted on its own scale, but its maps say
// little.
void report_wild_voxels(const int64_t *grid, const std::vector<float> &series, int nt,
                        const std::vector<int64_t> &voxels) {
  const double kWild = 1e6;
  const size_t n = voxels.size();
  std::vector<double> top(n);
  for (size_t i = 0; i < n; ++i)
    top[i] = largest_magnitude(&series[i * nt], static_cast<size_t>(nt));
  std::vector<double> sorted = top;
  std::nth_element(sorted.begin(), sorted.begin() + n / 2, sorted.end());
  const double typical = sorted[n / 2];
  if (!(typical > 0.0)) return;
  std::string named;
  int64_t count = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!(top[i] > kWild * typical)) continue;
    if (++count > 10) continue;
    const int64_t v = voxels[i];
    const int64_t x = v % grid[0], y = (v / grid[0]) % grid[1], z = v / (grid[0] * grid[1]);
    char where[96];
    std::snprintf(where, sizeof where, "%s(%lld,%lld,%lld) %.3g", named.empty() ? "" : ", ",
                  static_cast<long long>(x), static_cast<long long>(y), static_cast<long long>(z),
                  top[i]);
    named += where;
  }
  if (count == 0) return;
  std::fprintf(stderr,
               "** krvex: warning: %lld voxel(s) hold values over %g times the median voxel's "
               "largest |value| %.3g (each is fitted on its own scale): %s%s\n",
               static_cast<long long>(count), kWild, typical, named.c_str(),
               count > 10 ? ", ..." : "");
}

// Warns of the voxels that were not fitted and reports the fitted ones;
// the number of those.
int64_t report_voxels(const krfit_fit *fit, const std::vector<float> &maps,
                      const std::vector<uint8_t> &status) {
  int64_t count[4] = {0, 0, 0, 0};
  for (uint8_t st : status) ++count[st & 3];
  if (count[KRFIT_NONFINITE] > 0)
    std::fprintf(stderr, "** krvex: %lld voxel(s) hold non-finite values; their maps are 0\n",
                 static_cast<long long>(count[KRFIT_NONFINITE]));
  if (count[KRFIT_NOFIT] > 0)
    std::fprintf(stderr, "** krvex: no finite fit in %lld voxel(s); their maps are 0\n",
                 static_cast<long long>(count[KRFIT_NOFIT]));
  return krfit_fit_report(fit, static_cast<int64_t>(status.size()), maps.data(), status.data(),
                          "voxel", 1, stderr);
}

// The times 0, dt, 2 dt, ...; false when one leaves single precision.
bool stepped_times(int nt, double dt, std::vector<double> &times, std::string &why) {
  times.resize(static_cast<size_t>(nt));
  for (int i = 0; i < nt; ++i) {
    const double t = i * dt;
    if (!(std::fabs(t) <= FLT_MAX)) {
      char step[32];
      std::snprintf(step, sizeof step, "%g", dt);
      why = std::string("the time step ") + step + " puts time point " + std::to_string(i) +
            " out of single-precision range";
      return false;
    }
    times[i] = t;
  }
  return true;
}

// Bytes as "8.6 GB" (powers of 1000, as memory is sold and shown).
std::string byte_text(double bytes) {
  char text[32];
  const char *unit[] = {"bytes", "kB", "MB", "GB", "TB", "PB"};
  int u = 0;
  while (bytes >= 1000.0 && u < 5) bytes /= 1000.0, ++u;
  std::snprintf(text, sizeof text, u == 0 ? "%.0f %s" : "%.1f %s", bytes, unit[u]);
  return text;
}

// The memory the machine can give one process: its physical memory, or
// less when the address space of this process is limited.  `what` names
// the figure.
double memory_ceiling(std::string &what) {
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
  double ceiling = pages > 0 && page > 0 ? static_cast<double>(pages) * page : HUGE_VAL;
  what = "this machine has " + byte_text(ceiling) + " of memory";
  struct rlimit lim;
  if (getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY &&
      static_cast<double>(lim.rlim_cur) < ceiling) {
    ceiling = static_cast<double>(lim.rlim_cur);
    what = "the address space of a process is limited to " + byte_text(ceiling) + " (ulimit -v)";
  }
  return ceiling;
}

// The memory available now (MemAvailable of /proc/meminfo); 0 if unknown.
double memory_available() {
  FILE *f = std::fopen("/proc/meminfo", "r");
  if (f == nullptr) return 0.0;
  char line[256];
  double kb = 0.0;
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::sscanf(line, "MemAvailable: %lf kB", &kb) == 1) break;
  std::fclose(f);
  return kb * 1024.0;
}

// Whether the fit of `nfit` voxels of `in` with `maps` output maps and
// `series_outputs` fitted or residual series (0 to 2) fits in memory.  At
// the peak it holds the input's voxels and the series to fit (then the
// input is released), or the series, the results and the maps, then the
// fitted series, the residuals and the series outputs' voxels.
bool fits_in_memory(const THD_dataset *in, int64_t nfit, int maps, int series_outputs,
                    std::string &why) {
  const double nvox = static_cast<double>(DSREC_NVOX(in)), nt = DSREC_BRICK_COUNT(in);
  double input = 0.0;
  for (int b = 0; b < DSREC_BRICK_COUNT(in); ++b) input += nvox * DSREC_BRICK(in, b)->pixel_size;
  const double n = static_cast<double>(nfit);
  const double series = n * nt * sizeof(float) + n * sizeof(int64_t);
  const double results = n * (maps + 1) * sizeof(float), out = nvox * maps * sizeof(float);
  const double curves = series_outputs > 0 ? 2.0 * n * nt * sizeof(float) : 0.0;
  const double curve_out = series_outputs * nvox * nt * sizeof(float);
  const double need = std::max(input + series, series + results + out + curves + curve_out);
  std::string what;
  const double ceiling = memory_ceiling(what);
  if (need > ceiling) {
    why = "fitting " + quoted(DSREC_HEADER_PATH(in)) + " needs about " + byte_text(need) +
          " of memory (" + byte_text(input) + " of input voxels, " + byte_text(series) +
          " of series to fit), but " + what;
    return false;
  }
  const double available = memory_available();
  if (available > 0.0 && need > available)
    std::fprintf(stderr, "** krvex: warning: the fit needs about %s of memory; %s is free now\n",
                 byte_text(need).c_str(), byte_text(available).c_str());
  return true;
}

}  // namespace

bool names_dataset(const std::string &name) {
  for (const char *e : {".nii", ".nii.gz", ".hdr", ".img", ".img.gz"})
    if (ends_with(name, e)) return true;
  if (exists(name)) return false;
  for (const char *e : {".nii", ".nii.gz", ".hdr"})
    if (exists(name + e)) return true;
  for (int v = 0; v < get_nspaces(); ++v)
    if (exists(name + "." + THD_view_name(v) + ".hdr")) return true;
  return false;
}

bool fit_dataset(const DatasetJob &job, std::string &why) {
  DatasetPtr in(THD_open_dataset(job.input.c_str()));
  if (!in) {
    why = "cannot read the input dataset " + quoted(job.input);
    return false;
  }
  const int nt = DSREC_BRICK_COUNT(in);
  if (nt < 2) {
    why = "the input " + quoted(job.input) + " is a 3-D dataset (one sub-brick), not a time series";
    return false;
  }
  const double dt = job.have_dt ? job.dt : DSREC_TIME_STEP(in);
  if (dt == 0.0) {
    why = "the input " + quoted(job.input) + " has no time step; give -dt";
    return false;
  }
  if (!(dt >= FLT_MIN && dt <= FLT_MAX)) {
    char step[32];
    std::snprintf(step, sizeof step, "%g", dt);
    why = "the time step " + std::string(step) + " of " + quoted(job.input) +
          " is not a positive normal single-precision number; give -dt";
    return false;
  }
  std::vector<double> times;
  if (!stepped_times(nt, dt, times, why)) return false;
  FitPtr fit(job.make_fit(times, why));
  if (!fit) return false;
  const int nfree = krfit_fit_free_count(fit.get());
  if (nt < nfree) {
    why = "the series of " + quoted(job.input) + " have " + std::to_string(nt) +
          " points, fewer than the " + std::to_string(nfree) + " free parameters";
    return false;
  }
  // Refused up front when the machine cannot hold it: once with every voxel
  // (or none, when a mask chooses them), then with the voxels chosen.
  const int nmaps = krfit_fit_map_count(fit.get());
  const int series_outputs = !job.fitted_prefix.empty() + !job.residuals_prefix.empty();
  if (!fits_in_memory(in.get(), job.mask.empty() ? DSREC_NVOX(in) : 0, nmaps, series_outputs, why))
    return false;
  std::vector<int64_t> voxels;
  if (!voxels_to_fit(job, in.get(), voxels, why)) return false;
  if (!fits_in_memory(in.get(), static_cast<int64_t>(voxels.size()), nmaps, series_outputs, why))
    return false;
  if (voxels.empty()) {
    why = "the mask " + quoted(job.mask) + " selects no voxel";
    return false;
  }
  DatasetPtr out = make_output(job, in.get(), map_output(job, fit.get()), why);
  if (!out) return false;
  DatasetPtr fitted_out, residuals_out;
  if (!job.fitted_prefix.empty() &&
      !(fitted_out =
            make_output(job, in.get(), series_output(job.fitted_prefix, nt, dt, "fitted"), why)))
    return false;
  if (!job.residuals_prefix.empty() &&
      !(residuals_out = make_output(job, in.get(),
                                    series_output(job.residuals_prefix, nt, dt, "residuals"), why)))
    return false;
  if (!distinct_outputs({out.get(), fitted_out.get(), residuals_out.get()}, why)) return false;
  if (!THD_load_datablock(in->datablk)) {
    why = "cannot read the voxels of " + quoted(job.input);
    return false;
  }
  // The series of the voxels to fit, one after another.
  std::vector<float> series(voxels.size() * static_cast<size_t>(nt));
  for (int b = 0; b < nt; ++b)
    for (size_t i = 0; i < voxels.size(); ++i)
      series[i * nt + b] = voxel_value(in.get(), b, voxels[i]);
  const int64_t in_grid[3] = {DSREC_NX(in), DSREC_NY(in), DSREC_NZ(in)};
  in.reset();
  report_wild_voxels(in_grid, series, nt, voxels);

  const int64_t count = static_cast<int64_t>(voxels.size());
  std::vector<float> maps(static_cast<size_t>(nmaps) * voxels.size());
  std::vector<uint8_t> status(voxels.size());
  if (job.warn) job.warn(fit.get(), times);
  ProgressBar bar("voxels", count);
  krfit_error err;
  if (krfit_fit_series(fit.get(), count, series.data(), voxels.data(), maps.data(), status.data(),
                       &show_progress, &bar, &err) != 0) {
    if (bar.shown()) std::fputc('\n', stderr);
    why = err.message;
    return false;
  }
  bar.finish();
  const int64_t fitted = report_voxels(fit.get(), maps, status);
  if (fitted == 0) {
    why = "no voxel could be fitted; nothing written";
    return false;
  }

  if (!write_output(out.get(), maps, voxels, job.overwrite, why)) return false;
  const kova_cli::Json::Members source = {
      {"Input", job.input},
      {"Mask", job.mask.empty() ? kova_cli::Json() : kova_cli::Json(job.mask)},
      {"TimePoints", nt},
      {"TimeStep", dt},
      {"TimeStepUnits", "s"}};
  if (fitted_out || residuals_out) {
    std::vector<float> fitted, residuals;
    if (!fitted_series(fit.get(), maps, status, series, nt, fitted, residuals, why)) return false;
    if (fitted_out && !write_series_output(fitted_out.get(), fitted, voxels, job, "fitted", source,
                                           DSREC_HEADER_PATH(out), why))
      return false;
    if (residuals_out && !write_series_output(residuals_out.get(), residuals, voxels, job,
                                              "residuals", source, DSREC_HEADER_PATH(out), why))
      return false;
  }
  int df1 = 0, df2 = 0;
  krfit_fit_f_df(fit.get(), &df1, &df2);
  kova_cli::Json::Members about = source;
  about.insert(
      about.end(),
      {{"NoiseModel", model_entry(fit.get(), job.noise, KRFIT_NOISE)},
       {"SignalModel", model_entry(fit.get(), job.signal, KRFIT_SIGNAL)},
       {"DegreesOfFreedom",
        kova_cli::Json::object({{"F", kova_cli::Json::array({df1, df2})}, {"Residual", df2}})},
       {"VoxelsFitted", static_cast<long long>(fitted)},
       {"VoxelsInMask", static_cast<long long>(voxels.size())}});
  if (!kova_cli::write_sidecar(DSREC_HEADER_PATH(out), map_bricks(fit.get()), about, why)) {
    why = "the maps were written, but not their sidecar: " + why;
    return false;
  }
  return true;
}

}  // namespace krvex
