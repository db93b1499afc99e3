// "michaelis_menton" signal model: a two-compartment model with
// Michaelis-Menten elimination, driven by a known input rate from a rate
// file and integrated by a predictor-corrector (trapezoid) scheme.
//
// KOVA_MM_MODEL_RATE_FILE    two columns: time (minutes), rate in effect up
//                            to that time; required
// KOVA_MM_MODEL_RATE_IN_SECS "y..." or "Y...": the file's times are seconds
// KOVA_MM_MODEL_DT           integration step in seconds (default 0.1)
// KOVA_MM_MODEL_DEBUG        1: settings, 2: also the rate table, 3: also
//                            the point times
//
// The settings are read once, at the first evaluation; unusable settings
// end the process with status 1 after a message on standard error.
#include "fitmod_mmrate.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fitmod_plugin.h"
#include "kova_util.h"

namespace {

constexpr double kInputFraction = 0.8;
constexpr float kMichaelis = 15.0f;
constexpr double kSecondsPerMinute = 60.0;
constexpr float kDefaultStep = 0.1f;
// More steps than this to reach a point is taken as a series the
// integration would never finish.
constexpr double kMaxSteps = 1e9;

const fitmod::ParamSpec kParams[] = {{"v", 120.0f, 180.0f},
                                     {"vmax", 0.88f, 1.32f},
                                     {"k12", 0.056f, 0.084f},
                                     {"k21", 0.04f, 0.06f},
                                     {"mag", 0.08f, 0.12f}};

// Process-wide state, set at the first evaluation and kept.
bool first_call = true;
float *rtime = nullptr;  // rlen times (minutes), then the rates at `rates`
float *rates = nullptr;
int rlen = 0;
float dt = kDefaultStep;
int debug = 0;

// 0 when every time and rate is finite and the times rise strictly;
// otherwise the index + 1 of the first bad row, with `why` set.
int bad_rate_row(const float *times, const float *rate_values, int rows, const char **why) {
  for (int j = 0; j < rows; ++j) {
    if (!std::isfinite(times[j])) {
      *why = "time is not a finite number";
    } else if (!std::isfinite(rate_values[j])) {
      *why = "rate is not a finite number";
    } else if (j > 0 && !(times[j] > times[j - 1])) {
      *why = "time is not later than the time on the row before";
    } else {
      continue;
    }
    return j + 1;
  }
  return 0;
}

// A message naming the file, the line and the value of a bad row.
void report_bad_row(const char *path, const float *times, const float *rate_values, int row,
                    const char *why) {
  const long line = mri_ascii_row_line(path, row);
  std::fprintf(stderr, "** rate file %s line %ld: %s (time %g, rate %g)\n", path, line, why,
               static_cast<double>(times[row]), static_cast<double>(rate_values[row]));
}

// The rate table of `path`: a new block of 2*rows floats (times, then
// rates), or null after a message.
float *read_rate_table(const char *path, int *rows) {
  MRI_image *im = mri_read_1D(path);
  if (im == nullptr) {
    std::fprintf(stderr, "** failed to open rate file %s\n", path);
    return nullptr;
  }
  float *block = nullptr;
  if (im->ny < 2) {
    std::fprintf(stderr, "** rate file %s has %d column: need time and rate columns\n", path,
                 im->ny);
  } else {
    const size_t n = 2 * static_cast<size_t>(im->nx);
    const float *values = static_cast<const float *>(mri_data_pointer(im));
    const char *why = nullptr;
    const int bad = bad_rate_row(values, values + im->nx, im->nx, &why);
    if (bad != 0) {
      report_bad_row(path, values, values + im->nx, bad - 1, why);
    } else if ((block = static_cast<float *>(std::malloc(n * sizeof(float)))) == nullptr) {
      std::fprintf(stderr, "** out of memory for rate file %s\n", path);
    } else {
      std::memcpy(block, values, n * sizeof(float));
      *rows = im->nx;
    }
  }
  mri_free(im);
  return block;
}

// The step from KOVA_MM_MODEL_DT, or the default with a note; 0 after a
// message when the value is not a positive finite number of seconds.
float read_step() {
  const char *text = my_getenv("KOVA_MM_MODEL_DT");
  if (text == nullptr) {
    std::fprintf(stderr, "Krvex: MM: using default dt of %.3f s\n", kDefaultStep);
    std::fprintf(stderr, "       (use env var KOVA_MM_MODEL_DT to override)\n");
    return kDefaultStep;
  }
  const float step = static_cast<float>(std::atof(text));
  if (!(step > 0.0f) || !std::isfinite(step)) {
    std::fprintf(stderr, "** bad KOVA_MM_MODEL_DT '%s': need a positive step in seconds\n", text);
    return 0.0f;
  }
  return step;
}

void print_debug_settings(const float *times, const float *rate_values, int rows, float step,
                          const char *path) {
  std::fprintf(stderr, "+d Krvex: debug level set to %d\n", debug);
  std::fprintf(stderr, "          dt = %f, rate file = %s\n", step, path);
  if (debug < 2) return;
  std::fprintf(stderr, "    time        rate\n    --------    --------\n");
  for (int j = 0; j < rows; ++j) std::fprintf(stderr, "    %8f    %8f\n", times[j], rate_values[j]);
}

// Rates of change of both compartments for the levels c1, c2.
struct Rates {
  double input, vmax, k12, k21, K;  // input = 0.8 R / v
  void at(double c1, double c2, double &f1, double &f2) const {
    f1 = input - vmax * c1 / (c1 + K) - k12 * c1 + k21 * c2;
    f2 = k12 * c1 - k21 * c2;
  }
};

// 0 when every point's time is finite and reachable in at most kMaxSteps
// steps; otherwise the index + 1 of the first point that is not.
int unreachable_point(int n_points, float **time_rows, float step) {
  for (int i = 0; i < n_points; ++i) {
    const float t = time_rows[i][1];
    if (!std::isfinite(t) || t / static_cast<double>(step) > kMaxSteps) return i + 1;
  }
  return 0;
}

[[noreturn]] void refuse() {
  std::fprintf(stderr, "   refusing to go on with life...\n");
  std::exit(1);
}

void read_settings_or_exit(const float *pv, int n_points, float **time_rows) {
  if (get_init_data(&rtime, &rates, &rlen, &dt) != 0) std::exit(1);
  if (debug) {
    std::fprintf(stderr,
                 "+d init params (v, vmax, k12, k21, mag)\n"
                 "             = (%f, %f, %f, %f, %f)\n",
                 pv[0], pv[1], pv[2], pv[3], pv[4]);
    if (debug >= 3) {
      std::fprintf(stderr, "+d computation times (%d events): \n", n_points);
      for (int i = 0; i < n_points; ++i) std::fprintf(stderr, "  %.1f", time_rows[i][1]);
      std::fprintf(stderr, "\n");
    }
  }
  first_call = false;
}

// The step must not be longer than the spacing of the first two points,
// and every point must be reachable.  A single point has no spacing.
void check_series_or_exit(int n_points, float **time_rows) {
  if (n_points >= 2) {
    const float tr = time_rows[1][1] - time_rows[0][1];
    if (dt > tr) {
      std::fprintf(stderr, "** dt > TR (%f > %f), this is unacceptable\n", dt, tr);
      refuse();
    }
  }
  const int bad = unreachable_point(n_points, time_rows, dt);
  if (bad != 0) {
    std::fprintf(stderr, "** time %f of point %d is not reachable in steps of dt = %f s\n",
                 time_rows[bad - 1][1], bad - 1, dt);
    refuse();
  }
}

}  // namespace

FITMOD_EXPORT int get_init_data(float **times, float **rate_values, int *count, float *step) {
  if (times == nullptr || rate_values == nullptr || count == nullptr || step == nullptr) {
    std::fprintf(stderr, "** get_init_data: bad params %p,%p,%p,%p\n", static_cast<void *>(times),
                 static_cast<void *>(rate_values), static_cast<void *>(count),
                 static_cast<void *>(step));
    return 1;
  }
  const char *path = my_getenv("KOVA_MM_MODEL_RATE_FILE");
  if (path == nullptr) {
    std::fprintf(stderr, "\n** Krvex: need env var KOVA_MM_MODEL_RATE_FILE\n");
    std::fprintf(stderr, "   (might also want KOVA_MM_MODEL_DT)\n");
    return 1;
  }
  int rows = 0;
  float *block = read_rate_table(path, &rows);
  if (block == nullptr) return 1;
  const char *secs = my_getenv("KOVA_MM_MODEL_RATE_IN_SECS");
  if (secs != nullptr && (secs[0] == 'y' || secs[0] == 'Y')) {
    std::fprintf(stderr, "Krvex: rate times are taken in seconds\n");
    for (int j = 0; j < rows; ++j) block[j] /= 60.0f;
  }
  const float s = read_step();
  if (s == 0.0f) {
    std::free(block);
    return 1;
  }
  const char *level = my_getenv("KOVA_MM_MODEL_DEBUG");
  if (level != nullptr) {
    debug = std::atoi(level);
    if (debug) print_debug_settings(block, block + rows, rows, s, path);
  }
  *times = block;
  *rate_values = block + rows;
  *count = rows;
  *step = s;
  return 0;
}

FITMOD_EXPORT int compute_ts(const float *times, const float *rate_values, int count,
                             float *out_values, int n_points, float **time_rows, float step,
                             float v, float vmax, float k12, float k21, float mag, float K) {
  if (!(step > 0.0f) || !std::isfinite(step) || unreachable_point(n_points, time_rows, step))
    return 1;
  Rates f{0.0, vmax, k12, k21, K};
  const double u = step / kSecondsPerMinute;  // step in minutes
  const double h = u / 2.0;
  double c1 = 0.0, c2 = 0.0, T = 0.0, S = 0.0;
  int j = 0;
  for (int i = 0; i < n_points; ++i) {
    const double t = time_rows[i][1];
    while (t >= T) {
      double f1, f2, g1, g2;
      f.at(c1, c2, f1, f2);
      f.at(c1 + u * f1, c2 + u * f2, g1, g2);  // at the predicted levels
      c1 += h * (f1 + g1);
      c2 += h * (f2 + g2);
      T += step;
      if (T > S && j < count) {
        f.input = kInputFraction * rate_values[j] / v;
        S = times[j] * 60.0f;  // single precision
        ++j;
      }
    }
    out_values[i] = static_cast<float>(mag * c1);
  }
  return 0;
}

FITMOD_EXPORT void signal_model(float *param_values, int n_points, float **time_rows,
                                float *out_values) {
  if (first_call) read_settings_or_exit(param_values, n_points, time_rows);
  if (n_points <= 0) return;
  check_series_or_exit(n_points, time_rows);
  const float *p = param_values;
  compute_ts(rtime, rates, rlen, out_values, n_points, time_rows, dt, p[0], p[1], p[2], p[3], p[4],
             kMichaelis);
}

FITMOD_FORCED_LOADS

// The record comes from malloc (the fitting program releases it with
// free or XtFree).
FITMOD_EXPORT MODEL_record *initialize_model(void) {
  MODEL_record *mrec = static_cast<MODEL_record *>(std::malloc(sizeof(MODEL_record)));
  if (mrec != nullptr)
    fitmod::fill_record(mrec, "michaelis_menton", MODEL_KIND_SIGNAL, kParams, signal_model);
  return mrec;
}
