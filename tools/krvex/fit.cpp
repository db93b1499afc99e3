// Bounded least-squares fitting through NLopt's BOBYQA, from several
// starting points spread over the parameter box.
#include "fit.h"

#include <nlopt.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace krvex {

// Each row is three floats (the index, the time and the regressor value, 0 past the regressor's
// end), and rows[i] points into storage, so the pointers are only good until storage is next
// resized.
void TimeRows::build(const std::vector<float> &times, const std::vector<float> &regressor) {
  const size_t n = times.size();
  storage.assign(3 * n, 0.0f);
  rows.resize(n);
  for (size_t i = 0; i < n; ++i) {
    storage[3 * i] = static_cast<float>(i);
    storage[3 * i + 1] = times[i];
    storage[3 * i + 2] = i < regressor.size() ? regressor[i] : 0.0f;
  }
  // The pointers are taken after storage is fully assigned, because assign may move it.
  for (size_t i = 0; i < n; ++i) rows[i] = &storage[3 * i];
}

// A parameter whose bounds are equal is fixed, so it is not counted.
size_t free_count(const Bounds &b) {
  size_t n = 0;
  for (size_t k = 0; k < b.lower.size(); ++k) n += b.upper[k] > b.lower[k];
  return n;
}

// free_index holds positions in the combined vector, offset by the parameters already appended;
// noise then signal bounds of 2 free and 3 with the middle fixed give {0, 1, 2, 4}.
void ParamBox::append(const Bounds &b) {
  const size_t first = lo.size();
  for (size_t k = 0; k < b.lower.size(); ++k)
    if (b.upper[k] > b.lower[k]) free_index.push_back(static_cast<int>(first + k));
  lo.insert(lo.end(), b.lower.begin(), b.lower.end());
  hi.insert(hi.end(), b.upper.begin(), b.upper.end());
}

// `full` must already have lo.size() entries; fixed parameters keep lo, free ones map u linearly,
// so lo 2, hi 6, u 0.25 gives 3.
void ParamBox::unpack(const double *u, std::vector<double> &full) const {
  std::copy(lo.begin(), lo.end(), full.begin());
  for (size_t j = 0; j < free_index.size(); ++j) {
    const int k = free_index[j];
    full[k] = lo[k] + u[j] * (hi[k] - lo[k]);
  }
}

namespace {

// Evaluate `model` with params[first, first + param_count) into `out`.
// `scratch` holds the single-precision parameters (never empty, so its
// pointer is valid even for a model without parameters).
void evaluate_one(const MODEL_record *model, const double *params, TimeRows &rows,
                  std::vector<float> &scratch, std::vector<float> &out) {
  // The models take single-precision parameters, so each double is narrowed here.
  scratch.assign(params, params + model->param_count);
  scratch.push_back(0.0f);
  out.resize(rows.rows.size());
  model->evaluate(scratch.data(), rows.count(), rows.rows.data(), out.data());
}

// The optimiser sees only the free parameters, each scaled onto [0, 1].
struct Problem {
  const MODEL_record *noise, *signal;
  TimeRows *rows;
  const std::vector<float> *data;
  ParamBox box;
  std::vector<double> full;     // combined parameter vector (scratch)
  std::vector<float> nout, sout, scratch;

  size_t n_noise() const { return static_cast<size_t>(noise->param_count); }

  void unpack(const double *u) { box.unpack(u, full); }

  // The residual sum of squares at `u`, infinite or NaN where the models
  // give no finite value.
  double raw_rss_at(const double *u) {
    unpack(u);
    evaluate_one(noise, full.data(), *rows, scratch, nout);
    // The signal's parameters follow the noise model's in `full`.
    evaluate_one(signal, full.data() + n_noise(), *rows, scratch, sout);
    double sum = 0.0;
    for (size_t i = 0; i < data->size(); ++i) {
      // Float model outputs are widened so the residuals and their sum are taken in double.
      const double r = static_cast<double>((*data)[i]) - (static_cast<double>(nout[i]) + sout[i]);
      sum += r * r;
    }
    return sum;
  }

  // As raw_rss_at, with non-finite sums made the largest value so that
  // the optimiser steers away from them.
  double rss_at(const double *u) {
    const double sum = raw_rss_at(u);
    return std::isfinite(sum) ? sum : std::numeric_limits<double>::max();
  }
};

// NLopt callback; `n` is the free count and `grad` stays unused, as both algorithms chosen below
// take no derivatives.
double objective(unsigned n, const double *u, double *grad, void *ctx) {
  (void)n;
  (void)grad;  // derivative-free
  return static_cast<Problem *>(ctx)->rss_at(u);
}

}  // namespace

FitResult fit_models(const MODEL_record *noise, const Bounds &noise_bounds,
                     const MODEL_record *signal, const Bounds &signal_bounds, TimeRows &rows,
                     const std::vector<float> &data, const FitOptions &options) {
  FitResult result;
  Problem pb{noise, signal, &rows, &data, {}, {}, {}, {}, {}};
  pb.box.append(noise_bounds);
  pb.box.append(signal_bounds);
  // Sized once to the combined count so unpack can write every parameter.
  pb.full.assign(pb.box.lo.size(), 0.0);

  const unsigned nfree = static_cast<unsigned>(pb.box.free_index.size());
  // The centre of the box, which is also the first start; with no free parameter it is empty.
  std::vector<double> best_u(nfree, 0.5);
  double best = std::numeric_limits<double>::infinity();

  // With every parameter fixed there is nothing to optimise, so the sum is taken once at the fixed
  // values.
  if (nfree == 0) {
    best = pb.raw_rss_at(best_u.data());
  } else {
    // Two or more free parameters use BOBYQA; a single one uses COBYLA.
    nlopt_opt opt = nlopt_create(nfree >= 2 ? NLOPT_LN_BOBYQA : NLOPT_LN_COBYLA, nfree);
    if (opt == nullptr) {
      result.why = "cannot create the optimiser";
      return result;
    }
    std::vector<double> zeros(nfree, 0.0), ones(nfree, 1.0);
    nlopt_set_lower_bounds(opt, zeros.data());
    nlopt_set_upper_bounds(opt, ones.data());
    nlopt_set_min_objective(opt, objective, &pb);
    nlopt_set_xtol_rel(opt, 1e-12);
    nlopt_set_ftol_rel(opt, 1e-15);
    nlopt_set_maxeval(opt, options.max_evals_per_start);
    // Steps are in the scaled [0, 1] space, so each is 5 % of that parameter's range.
    std::vector<double> step(nfree, 0.05);
    nlopt_set_initial_step(opt, step.data());

    std::mt19937_64 rng(options.seed);
    std::uniform_real_distribution<double> uni(0.0, 1.0);
    std::vector<double> u(nfree);
    // The first start is the centre and the rest are uniform draws from a seeded generator, so a
    // given seed repeats the same starts.
    const int starts = options.starts < 1 ? 1 : options.starts;
    for (int s = 0; s < starts; ++s) {
      for (unsigned j = 0; j < nfree; ++j) u[j] = (s == 0) ? 0.5 : uni(rng);
      double f = 0.0;
      nlopt_result rc = nlopt_optimize(opt, u.data(), &f);
      // A round-off-limited stop still leaves a usable point; other failures drop that start.
      if (rc < 0 && rc != NLOPT_ROUNDOFF_LIMITED) continue;
      if (f < best) {
        best = f;
        best_u = u;
      }
    }
    nlopt_destroy(opt);
    if (!std::isfinite(best)) {
      result.why = "the optimiser found no finite fit";
      return result;
    }
    // rss_at turns non-finite sums into the largest double, so the raw sum is taken again for the
    // check below to catch them.
    best = pb.raw_rss_at(best_u.data());
  }
  if (!std::isfinite(best)) {
    result.why = "the models give no finite fit to the data within the bounds";
    return result;
  }

  // The best point is expanded and split at n_noise into the noise and signal parameters.
  pb.unpack(best_u.data());
  result.noise_params.assign(pb.full.begin(), pb.full.begin() + pb.n_noise());
  result.signal_params.assign(pb.full.begin() + pb.n_noise(), pb.full.end());
  result.rss = best;
  result.ok = true;
  return result;
}

}  // namespace krvex
