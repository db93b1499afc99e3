// fit_dataset.cpp -- the dataset mode of the fitting program: load the
// 3D+time dataset and the mask, fit each voxel's series in worker
// processes, and write the parameter maps atomically.
#include "fit_dataset.h"

#include <sys/stat.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "message_text.h"
#include "progress.h"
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

bool output_exists(const THD_dataset *out) {
  const std::string data = DSREC_DATA_PATH(out);
  const std::string twin = ends_with(data, ".gz") ? data.substr(0, data.size() - 3) : data + ".gz";
  return exists(DSREC_HEADER_PATH(out)) || exists(data) || exists(twin);
}

// The output dataset: the input's grid, one float sub-brick per map, no
// voxels yet.
DatasetPtr make_output(const DatasetJob &job, const krfit_fit *fit, const THD_dataset *in,
                       std::string &why) {
  std::vector<std::string> labels;
  for (int b = 0; b < krfit_fit_map_count(fit); ++b) labels.push_back(krfit_fit_map_label(fit, b));
  DatasetPtr out(EDIT_empty_copy(in));
  if (!out) {
    why = "out of memory";
    return nullptr;
  }
  // A prefix without a folder means the current folder, not the input's.
  const std::string prefix =
      job.prefix.find('/') == std::string::npos ? "./" + job.prefix : job.prefix;
  if (EDIT_dset_items(out.get(), EDIT_ITEM_NVALS, static_cast<int>(labels.size()),
                      EDIT_ITEM_DATUM_ALL, MRI_KIND_FLOAT, EDIT_ITEM_TIME_STEP, 0.0,
                      EDIT_ITEM_INTENT, THD_INTENT_ESTIMATE, "fit parameters", EDIT_ITEM_PREFIX,
                      prefix.c_str(), EDIT_ITEM_END) != 0) {
    why = "cannot use the output prefix " + quoted(job.prefix);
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
  std::vector<int64_t> voxels;
  if (!voxels_to_fit(job, in.get(), voxels, why)) return false;
  if (voxels.empty()) {
    why = "the mask " + quoted(job.mask) + " selects no voxel";
    return false;
  }
  DatasetPtr out = make_output(job, fit.get(), in.get(), why);
  if (!out) return false;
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

  const int64_t count = static_cast<int64_t>(voxels.size());
  const int nmaps = krfit_fit_map_count(fit.get());
  std::vector<float> maps(static_cast<size_t>(nmaps) * voxels.size());
  std::vector<uint8_t> status(voxels.size());
  ProgressBar bar("voxels", count);
  krfit_error err;
  if (krfit_fit_series(fit.get(), count, series.data(), voxels.data(), maps.data(), status.data(),
                       &show_progress, &bar, &err) != 0) {
    if (bar.shown()) std::fputc('\n', stderr);
    why = err.message;
    return false;
  }
  bar.finish();
  if (report_voxels(fit.get(), maps, status) == 0) {
    why = "no voxel could be fitted; nothing written";
    return false;
  }

  for (int b = 0; b < nmaps; ++b) {
    if (EDIT_substitute_brick(out.get(), b, MRI_KIND_FLOAT, nullptr) != 0) {
      why = "out of memory";
      return false;
    }
    auto *map = static_cast<float *>(DSREC_ARRAY(out.get(), b));
    const float *values = &maps[static_cast<size_t>(b) * voxels.size()];
    for (size_t i = 0; i < voxels.size(); ++i) map[voxels[i]] = values[i];
  }
  THD_load_statistics(out.get());
  THD_set_overwrite(job.overwrite ? 1 : 0);
  if (!THD_write_3dim_dataset(nullptr, nullptr, out.get(), 1)) {
    why = "cannot write the output dataset " + quoted(DSREC_HEADER_PATH(out));
    return false;
  }
  return true;
}

}  // namespace krvex
