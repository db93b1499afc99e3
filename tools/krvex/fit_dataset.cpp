// fit_dataset.cpp -- the dataset mode of the fitting program: load the
// 3D+time dataset and the mask, fit each voxel's series in worker
// processes, and write the parameter maps atomically.
#include "fit_dataset.h"

#include <sys/stat.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "degenerate.h"
#include "fit_report.h"
#include "inference.h"
#include "message_text.h"
#include "progress.h"
#include "thd_dataset.h"
#include "workers.h"

namespace krvex {

namespace {

// What became of one voxel (the last, unwritten column of its results).
enum VoxelStatus { kFitted = 0, kConstant = 1, kNonFinite = 2, kNoFit = 3 };

struct DatasetCloser {
  void operator()(THD_dataset *ds) const { THD_delete_dataset(ds, 0); }
};
using DatasetPtr = std::unique_ptr<THD_dataset, DatasetCloser>;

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

// Sub-brick labels: "noise:LABEL" and "signal:LABEL" for each parameter,
// then "RSS", "R2", "F", the p-value of F with its degrees of freedom,
// "AIC", "BIC", and "SE:" and each parameter's label for its standard
// error.
std::vector<std::string> map_labels(const DatasetJob &job, const FitShape &shape) {
  std::vector<std::string> params;
  for (const MODEL_record *m : {job.noise, job.signal})
    for (int k = 0; k < m->param_count; ++k) {
      std::string l = std::string(m == job.noise ? "noise:" : "signal:") + m->param_labels[k];
      for (char &c : l)
        if (c == '\n' || c == '\r') c = ' ';
      params.push_back(l);
    }
  std::vector<std::string> labels = params;
  labels.insert(labels.end(), {"RSS", "R2", "F", p_value_label(shape), "AIC", "BIC"});
  for (const std::string &l : params) labels.push_back("SE:" + l);
  for (std::string &l : labels)
    if (l.size() >= THD_LABEL_MAX) l.resize(THD_LABEL_MAX - 1);
  return labels;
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

// The sub-bricks of the fitted series (or of the residuals): one per time
// point, the input's time step.
OutputKind series_output(const std::string &prefix, int nt, double dt, const char *what) {
  OutputKind kind;
  kind.prefix = prefix;
  for (int i = 0; i < nt; ++i) kind.labels.push_back(std::string(what) + "#" + std::to_string(i));
  kind.time_step = dt;
  kind.intent = 0;
  kind.intent_name = what;
  return kind;
}

// Where each voxel's results lie: the parameters, RSS, R2, F, p, AIC,
// BIC, the standard errors, then the fitted series and the residuals when
// asked for, and last the status (not written).
struct ResultLayout {
  int params = 0, nt = 0;
  bool fitted = false, residuals = false;
  int maps() const { return 2 * params + 6; }
  int rss() const { return params; }
  int r2() const { return params + 1; }
  int stats() const { return params + 2; }  // F, p, AIC, BIC
  int se() const { return params + 6; }
  int fitted_at() const { return maps(); }
  int residuals_at() const { return maps() + (fitted ? nt : 0); }
  int status() const { return residuals_at() + (residuals ? nt : 0); }
  int width() const { return status() + 1; }
};

// Per-voxel fitting: the full model, and the noise model alone for F.
class VoxelFitter {
 public:
  VoxelFitter(const Term &noise, const Term &signal, const SearchOptions &search, TimeRows &rows,
              const std::vector<float> &series, const std::vector<int64_t> &voxels,
              const ResultLayout &layout, const FitShape &shape)
      : full_({noise, signal}, rows, search),
        baseline_({noise}, rows, search),
        curve_({noise, signal}, rows),
        series_(series),
        voxels_(voxels),
        layout_(layout),
        shape_(shape),
        nt_(rows.count()),
        params_(full_.param_count() + 1),
        baseline_params_(baseline_.param_count() + 1),
        se_(full_.param_count() + 1),
        values_(static_cast<size_t>(nt_)) {}

  int width() const { return layout_.width(); }

  void fit(int64_t item, float *out) {
    const int status_at = layout_.status();
    for (int b = 0; b <= status_at; ++b) out[b] = 0.0f;
    const float *y = &series_[static_cast<size_t>(item) * nt_];
    const VoxelStatus status = screen(y);
    if (status != kFitted) {
      out[status_at] = status;
      return;
    }
    const uint64_t voxel = static_cast<uint64_t>(voxels_[static_cast<size_t>(item)]);
    const double rss = full_.fit(y, voxel, params_.data());
    const double rss0 = baseline_.fit(y, voxel, baseline_params_.data());
    if (!(rss < DBL_MAX) || !(rss0 < DBL_MAX)) {
      out[status_at] = kNoFit;
      return;
    }
    const int p = full_.param_count();
    for (int k = 0; k < p; ++k) out[k] = static_cast<float>(params_[k]);
    const FitStats st = fit_stats(shape_, rss, rss0, total_squares(y));
    const double maps[] = {st.rss, st.r2, st.f, st.p, st.aic, st.bic};
    for (int j = 0; j < 6; ++j) out[layout_.rss() + j] = static_cast<float>(maps[j]);
    curve_.standard_errors(params_.data(), rss, se_.data());
    for (int k = 0; k < p; ++k) out[layout_.se() + k] = static_cast<float>(se_[k]);
    if (layout_.fitted || layout_.residuals) {
      curve_.values(params_.data(), values_.data());
      for (int i = 0; i < nt_; ++i) {
        if (layout_.fitted) out[layout_.fitted_at() + i] = static_cast<float>(values_[i]);
        if (layout_.residuals) out[layout_.residuals_at() + i] = static_cast<float>(y[i] - values_[i]);
      }
    }
  }

 private:
  VoxelStatus screen(const float *y) const {
    bool constant = true;
    for (int i = 0; i < nt_; ++i) {
      if (!std::isfinite(y[i])) return kNonFinite;
      constant = constant && y[i] == y[0];
    }
    return constant ? kConstant : kFitted;
  }

  double total_squares(const float *y) const {
    double mean = 0.0;
    for (int i = 0; i < nt_; ++i) mean += y[i];
    mean /= nt_;
    double tss = 0.0;
    for (int i = 0; i < nt_; ++i) tss += (y[i] - mean) * (y[i] - mean);
    return tss;
  }

  BoxSearch full_, baseline_;
  FitCurve curve_;
  const std::vector<float> &series_;
  const std::vector<int64_t> &voxels_;
  ResultLayout layout_;
  FitShape shape_;
  int nt_;
  std::vector<double> params_, baseline_params_, se_, values_;
};

// Warns of the voxels that were not fitted and reports the fitted ones;
// the number of those.
int64_t report_voxels(const std::vector<float> &results, const ResultLayout &layout,
                      const Term &noise, const Term &signal) {
  const int width = layout.width();
  int64_t count[4] = {0, 0, 0, 0};
  FitTally tally(noise, signal);
  std::vector<double> params(static_cast<size_t>(width));
  for (size_t at = 0; at < results.size(); at += width) {
    const int status = static_cast<int>(results[at + layout.status()]) & 3;
    ++count[status];
    if (status != kFitted) continue;
    std::copy(&results[at], &results[at] + width, params.begin());
    tally.add(params.data(), params[layout.r2()]);
  }
  if (count[kNonFinite] > 0)
    std::fprintf(stderr, "** krvex: %lld voxel(s) hold non-finite values; their maps are 0\n",
                 static_cast<long long>(count[kNonFinite]));
  if (count[kNoFit] > 0)
    std::fprintf(stderr, "** krvex: no finite fit in %lld voxel(s); their maps are 0\n",
                 static_cast<long long>(count[kNoFit]));
  tally.report(stderr, "voxel", true);
  return tally.fitted();
}

// The times 0, dt, 2 dt, ...; false when one leaves single precision.
bool stepped_times(int nt, double dt, std::vector<float> &times, std::string &why) {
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
    times[i] = static_cast<float>(t);
  }
  return true;
}

// No two of the outputs (those not null) are the same file.
bool distinct_outputs(std::initializer_list<const THD_dataset *> outs, std::string &why) {
  std::vector<std::string> seen;
  for (const THD_dataset *o : outs) {
    if (o == nullptr) continue;
    const std::string path = DSREC_HEADER_PATH(o);
    for (const std::string &s : seen)
      if (s == path) {
        why = "two outputs would be written to " + quoted(path) +
              ": give -prefix, -fitted and -residuals different names";
        return false;
      }
    seen.push_back(path);
  }
  return true;
}

// Fills the sub-bricks of `out` from the results, sub-brick b from column
// first + b of each voxel's results (0 elsewhere), and writes it.
bool write_output(THD_dataset *out, const std::vector<float> &results, int width, int first,
                  const std::vector<int64_t> &voxels, bool overwrite, std::string &why) {
  for (int b = 0; b < DSREC_BRICK_COUNT(out); ++b) {
    if (EDIT_substitute_brick(out, b, MRI_KIND_FLOAT, nullptr) != 0) {
      why = "out of memory";
      return false;
    }
    auto *map = static_cast<float *>(DSREC_ARRAY(out, b));
    for (size_t i = 0; i < voxels.size(); ++i) map[voxels[i]] = results[i * width + first + b];
  }
  THD_load_statistics(out);
  THD_set_overwrite(overwrite ? 1 : 0);
  if (!THD_write_3dim_dataset(nullptr, nullptr, out, 1)) {
    why = "cannot write the output dataset " + quoted(DSREC_HEADER_PATH(out));
    return false;
  }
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
  if (!(dt > 0.0)) {
    why = "the input " + quoted(job.input) + " has no time step; give -dt";
    return false;
  }
  const size_t nfree = free_count(job.noise_bounds) + free_count(job.signal_bounds);
  if (static_cast<size_t>(nt) < nfree) {
    why = "the series of " + quoted(job.input) + " have " + std::to_string(nt) +
          " points, fewer than the " + std::to_string(nfree) + " free parameters";
    return false;
  }
  std::vector<float> times;
  if (!stepped_times(nt, dt, times, why)) return false;
  std::vector<int64_t> voxels;
  if (!voxels_to_fit(job, in.get(), voxels, why)) return false;
  if (voxels.empty()) {
    why = "the mask " + quoted(job.mask) + " selects no voxel";
    return false;
  }
  const FitShape shape = fit_shape(job, nt);
  OutputKind maps;
  maps.prefix = job.prefix;
  maps.labels = map_labels(job, shape);
  DatasetPtr out = make_output(job, in.get(), maps, why);
  if (!out) return false;
  DatasetPtr fitted_out, residuals_out;
  if (!job.fitted_prefix.empty() &&
      !(fitted_out = make_output(job, in.get(), series_output(job.fitted_prefix, nt, dt, "fitted"),
                                 why)))
    return false;
  if (!job.residuals_prefix.empty() &&
      !(residuals_out = make_output(
            job, in.get(), series_output(job.residuals_prefix, nt, dt, "residuals"), why)))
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
  in.reset();

  TimeRows rows;
  rows.build(times, {});
  Term noise{job.noise, job.noise_bounds}, signal{job.signal, job.signal_bounds};
  scale_noise_bounds(noise, rows, job.noise_bound_given,
                     largest_magnitude(series.data(), series.size()));
  warn_degenerate(stderr, signal, noise, rows, job.signal_bound_given);
  ResultLayout layout;
  layout.params = static_cast<int>(maps.labels.size() - 6) / 2;
  layout.nt = nt;
  layout.fitted = fitted_out != nullptr;
  layout.residuals = residuals_out != nullptr;
  VoxelFitter fitter(noise, signal, job.search, rows, series, voxels, layout, shape);
  const int width = fitter.width();
  const int jobs = job.jobs > 0 ? job.jobs : available_cores();
  ProgressBar bar("voxels", static_cast<int64_t>(voxels.size()));
  std::vector<float> results;
  const bool ok = run_workers(
      static_cast<int64_t>(voxels.size()), width, jobs, 64,
      [&](int64_t item, float *res) { fitter.fit(item, res); },
      [&](int64_t done) { bar.update(done); }, results, why);
  if (!ok) {
    if (bar.shown()) std::fputc('\n', stderr);
    why = "fitting stopped: " + why;
    return false;
  }
  bar.finish();
  if (report_voxels(results, layout, noise, signal) == 0) {
    why = "no voxel could be fitted; nothing written";
    return false;
  }

  if (!write_output(out.get(), results, width, 0, voxels, job.overwrite, why)) return false;
  if (fitted_out &&
      !write_output(fitted_out.get(), results, width, layout.fitted_at(), voxels, job.overwrite, why))
    return false;
  if (residuals_out && !write_output(residuals_out.get(), results, width, layout.residuals_at(),
                                     voxels, job.overwrite, why))
    return false;
  return true;
}

FitShape fit_shape(const DatasetJob &job, int points) {
  FitShape shape;
  shape.points = points;
  shape.signal_free = static_cast<int>(free_count(job.signal_bounds));
  shape.free_params = shape.signal_free + static_cast<int>(free_count(job.noise_bounds));
  return shape;
}

FitMetadata fit_metadata(const DatasetJob &job, int points) {
  FitMetadata meta;
  meta.signal_model = job.signal->model_label;
  meta.noise_model = job.noise->model_label;
  meta.shape = fit_shape(job, points);
  meta.labels = map_labels(job, meta.shape);
  return meta;
}

}  // namespace krvex
