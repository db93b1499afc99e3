// vplug_tstat -- viewer plug-in: one statistic of every voxel's time
// series (mean, slope, sigma or coefficient of variation) as a new
// dataset.
#include <math.h>
#include <stdint.h>

#include "vplug_common.h"

namespace {

const char *const kLabel = "3D+t Statistic";
const char *const kTag = "3DSTATISTIC";

const char *const kHelp =
    "Purpose: Compute mean, slope, or sigma of a 3D+time dataset.\n"
    "Input items are:\n"
    "   3d+time = 3D+time dataset to analyze\n"
    "   Method  = Mean, Slope, or Sigma = type of analysis to do\n"
    "   Ignore  = How many points to ignore at start\n"
    "\n"
    "Output: Prefix = Filename prefix for new dataset";

const char *const kNoInput =
    "*************************\nCannot find Input Dataset\n*************************";

// The enum values equal the indices of kMethods, so the index the menu lookup returns is used as
// the method code directly; an unmatched index falls to the mean.
enum { kMean = 0, kSlope = 1, kSigma = 2, kCVar = 3 };
const char *const kMethods[] = {"Mean", "Slope", "Sigma", "CVar"};
const int kMethodCount = 4;

// Module state, one run at a time.
PLUGIN_interface *g_plint = nullptr;
// Progress of the current run: g_nvox is set when a run starts and g_ncall counts the voxels done
// since; g_plint is set by PLUGIN_init.
int32_t g_nvox = 0;
int32_t g_ncall = 0;

// Root of the sum of squares over n - 1 (squares in single precision,
// summed in double).
double sigma_of(const float *x, int n) {
  // No mean is subtracted; n must be at least 2 for a finite result. E.g. x = {3, 4}, n = 2:
  // sqrt((9 + 16) / 1) = 5.
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    const float sq = x[i] * x[i];
    sum += sq;
  }
  return sqrt(sum / (n - 1));
}

// Called with result null to mark a run's start (n above 0, taken as the voxel count, opens the
// meter) or its end (n 0 or less, meter set to 100); otherwise called once per voxel with its
// series, mean and slope, writing one value.
void STATS_tsfunc(double t0, double dt, int n, float *series, double mean, double slope,
                  void *method_ptr, float *result) {
  (void)t0;
  (void)dt;
  if (result == nullptr) {
    if (n > 0) {
      PLUTO_popup_meter(g_plint);
      g_nvox = n;
      g_ncall = 0;
    } else {
      PLUTO_set_meter(g_plint, 100);
    }
    return;
  }
  // The method code travels as a pointer-sized integer, packed the same way by STATS_main.
  const intptr_t method = reinterpret_cast<intptr_t>(method_ptr);
  double value;
  switch (method) {
    case kSlope: value = slope; break;
    case kSigma: value = sigma_of(series, n); break;
    // Sigma over the absolute mean; a mean of exactly zero gives 0 instead of a division by zero.
    case kCVar: value = mean != 0.0 ? sigma_of(series, n) / fabs(mean) : 0.0; break;
    default: value = mean; break;
  }
  *result = static_cast<float>(value);
  ++g_ncall;
  // Percent of voxels done; 100LL keeps the product in 64 bits for large counts. E.g. 250 of 1000
  // voxels gives 25.
  PLUTO_set_meter(g_plint, g_nvox > 0 ? static_cast<int>((100LL * g_ncall) / g_nvox) : 100);
}

const char *STATS_main(PLUGIN_interface *p) {
  get_optiontag_from_PLUGIN_interface(p);
  THD_dataset *dset = PLUTO_find_dset(get_idcode_from_PLUGIN_interface(p));
  if (dset == nullptr) return kNoInput;
  get_optiontag_from_PLUGIN_interface(p);
  // Options are read in the order PLUGIN_init added them: dataset, then method and ignore count,
  // then prefix.
  const int method =
      PLUTO_string_index(get_string_from_PLUGIN_interface(p), kMethodCount, kMethods);
  const int ignore = static_cast<int>(get_number_from_PLUGIN_interface(p));
  get_optiontag_from_PLUGIN_interface(p);
  const char *prefix = get_string_from_PLUGIN_interface(p);
  if (const char *refusal = PLUTO_prefix_refusal(prefix, nullptr)) return refusal;
  // STATS_tsfunc is the per-voxel callback; the method index rides in the last argument.
  THD_dataset *out = PLUTO_4D_to_typed_fim(dset, prefix, MRI_KIND_SHORT, ignore, 1, STATS_tsfunc,
                                           reinterpret_cast<void *>(static_cast<intptr_t>(method)));
  PLUTO_add_dset(p, out, 1);
  return nullptr;
}

}  // namespace

VPLUG_EXPORT PLUGIN_interface *PLUGIN_init(int ncall) {
  PLUGIN_interface *p = vplug_new_interface(
      ncall, kLabel, kTag, "Voxel Statistics of 3D+time Dataset", kHelp, STATS_main,
      "Voxel Statistics of 3D+time Dataset", "A:newdset:statistics", nullptr, nullptr);
  if (p == nullptr) return nullptr;
  // Kept for the meter calls made from STATS_tsfunc.
  g_plint = p;
  add_option_to_PLUGIN_interface(p, "Input", "Input", 1);
  add_dataset_to_PLUGIN_interface(p, "3D+time", 8191, 1, 1796);
  PLUTO_add_hint(p, "Choose input dataset");
  add_option_to_PLUGIN_interface(p, "Input", "Input", 1);
  PLUTO_add_hint(p, "Control parameters");
  add_string_to_PLUGIN_interface(p, "Method", kMethodCount, kMethods, 0);
  PLUTO_add_hint(p, "Choose statistic to compute");
  add_number_to_PLUGIN_interface(p, "Ignore", 0, 20, 0, 3, 0);
  PLUTO_add_hint(p, "Number of points to ignore at start of time series");
  add_option_to_PLUGIN_interface(p, "Output", "Output", 1);
  add_string_to_PLUGIN_interface(p, "Prefix", 0, nullptr, 19);
  PLUTO_add_hint(p, "Name of output dataset");
  return p;
}
