// search.cpp -- the bounded least-squares search; see search.h.
//
// Variable projection with bounds: at a point theta of the searched
// parameters the columns of the linear parameters (and the offset of the
// terms that vary) are made orthonormal, A = Q R, so that for any beta
//   |y - offset - A beta|^2 = |the part of y outside Q|^2 + |Q'y - R beta|^2.
// The bounded problem in beta is then one of a few unknowns, solved
// exactly over the active sets of its bounds (small_bounded_lsq).
// Columns that depend on the others (a rate of 0 making an exponential a
// copy of the constant column) are given no direction of their own; their
// coefficient still takes any value its bounds allow.
#include "search.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <numeric>

namespace krvex {

namespace {

const double kNoFit = std::numeric_limits<double>::max();
// A column whose part outside the earlier columns is below this share of
// its length adds nothing: its coefficient is left at 0.
const double kDependent = 1e-9;
// The rounding of the projection in double precision, as a share of the
// data's length (a few units in the last place over the series' points).
const double kExact = 1e-13;
// Relative agreement of a model's values with an affine function of a
// parameter, taken as linearity (the models compute in single precision).
const double kAffine = 1e-5;
// The models' RSS may exceed the projection's by this factor (and by
// their rounding) before the projection is distrusted.
const double kModelAgrees = 1.01;
// Most linear parameters solved under their bounds by trying every
// active set; beyond, only the active-set iteration runs.
const int kMaxEnumerated = 10;
const int kMaxBeta = 32;
// Grid points whose bases are kept, at most (in doubles).
const size_t kMaxStored = size_t(1) << 23;
// A relative gain in RSS below this is not worth another round: the
// single-precision models leave the RSS a rounding noise of about 1e-7
// to 1e-6 of itself.
const double kWorthwhile = 1e-8;
// Brackets refined with one searched parameter, at most, by default.
const int kMaxBrackets = 16;
// Difference step in u of the local search's Jacobian.  The models
// compute in single precision, but their rounding (about 1e-7 of a
// column) stays well below the change over this step, while a longer one
// misjudges a narrow valley.  A step that moves a time point past a
// model's onset is shortened by kDiffShrink, twice at most.
const double kDiffStep = 5e-5;
const double kDiffShrink = 1.0 / 16.0;
// Relative tolerance in u of Brent's search in each bracket of one
// searched parameter (the steps that follow refine further near a bound).
const double kBracketTolerance = 1e-6;
// A bracket of the one searched parameter's grid is not refined when its
// three points, even without the bounds of the linear parameters, lie
// above the best RSS of the brackets before it by more than this share
// and kBracketSpread times their own spread: between the points that RSS
// dips by less (and most where the grid is coarse, or near a rate that
// makes a column all but a copy of another, where it varies fast).  A
// grid of fewer than kBracketGrid points has every bracket refined.
const double kBracketReach = 2e-2;
const double kBracketSpread = 3.0;
const size_t kBracketGrid = 11;
// Golden steps of Brent's search toward a grid minimum at an end of the
// box before its shortest step (see line_search).
const int kEdgeSteps = 4;
// The steps in u of the last refinement with one searched parameter: the
// first, the shortest, and the factor between them.
const double kCompassFirst = 1.0 / 4096.0;
const double kCompassLast = 1.0 / (1 << 22);
const double kCompassShrink = 0.5;
// A linear coefficient within this share of its box from a bound may
// reach it near the best point; the secant method that finds where starts
// this far (in u) from the best point, takes this many steps at most and
// goes no farther than kKinkWidth.
const double kKinkReach = 0.15;
const double kKinkStep = 1e-4;
const int kKinkIterations = 8;
const double kKinkWidth = 1e-2;
// Along an onset: how far (in u) from the best point a place where a time
// point enters is looked for, the halvings that find it, and how far from
// it the searches beside it start (kPieceStep on the best point's side,
// kPieceStepNext past the kink, where the lowest point is often right at
// it): one with the onset held when the RSS there comes within kPieceHeld
// of the best, then one over every parameter when that comes within
// kPieceNear (kPieceNearNext past the kink, where the lowest point of the
// next stretch may lie far from it).  These searches only explore: they
// take one-sided differences, and are left when after
// kPieceHeldGiveUpAfter steps (kPieceFreeGiveUpAfter over every
// parameter) they are still above the best by more than kPieceHeldGiveUp
// (kPieceFreeGiveUp).
const double kPieceReach = 0.125;
const int kPieceHalvings = 16;
const double kPieceStep = 2e-4;
const double kPieceStepNext = 1e-6;
const double kPieceHeld = 0.1;
const double kPieceNear = 1e-2;
const double kPieceNearNext = 3e-2;
const double kPieceHeldGiveUp = 3e-2;
const int kPieceHeldGiveUpAfter = 1;
const double kPieceFreeGiveUp = 5e-3;
const int kPieceFreeGiveUpAfter = 2;
// Around the best point at the end: how far (in u) a kink of an onset is
// looked for, the halvings that find it, and how close to the best RSS
// the RSS beside it must come for a local search from there.
const double kEdgeWidth = 2e-3;
const int kEdgeHalvings = 20;
const double kEdgeNear = 1e-3;
// Local searches from grid minima with more than one searched parameter:
// at most kStarts by default; the second only from a minimum within
// kFurtherStart of the best end's RSS, the third within kThirdStart.  The
// second best end is searched beside its onsets' kinks too when within
// kSecondEnd of the best.  A search from a further start is left when
// after kFurtherGiveUpAfter steps it is still above the best end by more
// than kFurtherGiveUp.
const size_t kStarts = 3;
const double kFurtherStart = 0.05;
const double kThirdStart = 0.02;
const double kSecondEnd = 1e-3;
const int kFurtherGiveUpAfter = 1;
const double kFurtherGiveUp = 5e-3;
// The best point's distance to a kink of an onset within kEdgeWidth is
// scaled by this factor either way while that lowers the RSS (with a
// local search, the onset held, at each).
const double kEdgeScale = 2.0;
const double kEdgeGain = 1e-10;
const int kEdgeSameAtMost = 40;
// A local search's step whose RSS, as a parabola along the step through
// its two ends and its slope at the start, is lowest before this share
// of it is tried there too (a curved valley makes the Gauss-Newton step
// overshoot, and the search zigzag across).
const double kShortenBelow = 0.7;
const double kShortenAbove = 0.05;

// splitmix64: a small, well-mixed generator for the linearity probes.
struct Stream {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
};

// Dot product with four running sums, which the compiler can keep in
// vector registers.
double dot(const double *a, const double *b, size_t n) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    s0 += a[i] * b[i];
    s1 += a[i + 1] * b[i + 1];
    s2 += a[i + 2] * b[i + 2];
    s3 += a[i + 3] * b[i + 3];
  }
  for (; i < n; ++i) s0 += a[i] * b[i];
  return (s0 + s1) + (s2 + s3);
}

// y -= d * x
void take_off(double *y, double d, const double *x, size_t n) {
  for (size_t i = 0; i < n; ++i) y[i] -= d * x[i];
}

// Mixes into `sig` the places where v is exactly 0: a model whose values
// start at an onset changes this pattern where a time point enters.
template <typename T>
uint64_t zero_pattern(uint64_t sig, const T *v, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (v[i] == 0) sig = (sig ^ (i + 1)) * 0x100000001B3ull;
  return (sig ^ n) * 0x9E3779B97F4A7C15ull;
}

bool all_finite(const float *v, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// A model evaluated at parameter vectors of its own, for the linearity
// probes.
struct Probe {
  const MODEL_record *model;
  TimeRows &rows;
  std::vector<float> p;
  Probe(const MODEL_record *m, TimeRows &r) : model(m), rows(r), p(m->param_count + 1, 0.0f) {}
  std::vector<double> at() {
    std::vector<float> out(rows.rows.size() + 1, 0.0f);
    model->evaluate(p.data(), rows.count(), rows.rows.data(), out.data());
    return std::vector<double>(out.begin(), out.end() - 1);
  }
};

// `got` equals `want` up to single-precision rounding, and both are finite.
bool agrees(const std::vector<double> &got, const std::vector<double> &want) {
  double scale = 0.0;
  for (size_t i = 0; i < got.size(); ++i) {
    if (!std::isfinite(got[i]) || !std::isfinite(want[i])) return false;
    scale = std::max(scale, std::max(std::fabs(got[i]), std::fabs(want[i])));
  }
  for (size_t i = 0; i < got.size(); ++i)
    if (std::fabs(got[i] - want[i]) > kAffine * scale) return false;
  return true;
}

bool all_finite(const std::vector<double> &v) {
  return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

bool all_zero(const std::vector<double> &v) {
  return std::all_of(v.begin(), v.end(), [](double x) { return x == 0.0; });
}

// min |d - R x|^2 over lo <= x <= hi, for a few unknowns; R is n x n,
// column-major, of any rank.  Every face of the box (each unknown free,
// at its lower or at its upper bound) has its own unconstrained optimum;
// the problem being convex, the best of those that lie in the box is the
// optimum, and one that meets the optimality conditions ends the search.
class SmallBoundedLsq {
 public:
  SmallBoundedLsq(int n, const double *r, const double *d, const double *lo, const double *hi)
      : n_(n), r_(r), d_(d), lo_(lo), hi_(hi) {}

  // The optimum in x[0 .. n); returns |d - R x|^2 there.
  double solve(double *x) {
    // The common case first: R of full rank and its solution in the box.
    bool inside = true;
    for (int a = n_ - 1; a >= 0 && inside; --a) {
      const double diag = r_[a + a * n_];
      double s = d_[a];
      for (int b = a + 1; b < n_; ++b) s -= r_[a + b * n_] * x[b];
      x[a] = s / diag;
      inside = diag != 0.0 && std::isfinite(x[a]) && x[a] >= lo_[a] && x[a] <= hi_[a];
    }
    if (inside) return penalty(x);
    // The lengths the tests of dependence and optimality scale by.
    for (int j = 0; j < n_; ++j) norm_[j] = std::sqrt(dot(r_ + j * n_, r_ + j * n_, n_));
    dnorm_ = std::sqrt(dot(d_, d_, n_));
    int state[kMaxBeta] = {0};  // 0 free, 1 at the lower bound, 2 at the upper
    // The active-set iteration: fix what leaves the box, free a fixed
    // unknown that the gradient pulls inside, until the conditions hold.
    for (int iter = 0; iter < 3 * n_ + 3; ++iter) {
      if (!face(state, x)) {
        for (int j = 0; j < n_; ++j)
          if (state[j] == 0 && (x[j] < lo_[j] || x[j] > hi_[j])) state[j] = x[j] < lo_[j] ? 1 : 2;
        continue;
      }
      const int loose = worst_condition(state, x);
      if (loose < 0) return penalty(x);
      state[loose] = 0;
    }
    if (n_ > kMaxEnumerated) {  // the best of the box's corners and faces seen is not known
      for (int j = 0; j < n_; ++j) x[j] = std::max(lo_[j], std::min(hi_[j], x[j]));
      return penalty(x);
    }
    // Every face, the best feasible one kept.
    double best = kNoFit, trial[kMaxBeta];
    int faces = 1;
    for (int j = 0; j < n_; ++j) faces *= 3;
    for (int code = 0; code < faces; ++code) {
      for (int j = 0, c = code; j < n_; ++j, c /= 3) state[j] = c % 3;
      if (!face(state, trial)) continue;
      const double f = penalty(trial);
      if (f < best) {
        best = f;
        std::copy(trial, trial + n_, x);
      }
    }
    return best;
  }

 private:
  // The unconstrained optimum of the face `state` in x; false when a
  // free unknown leaves its bounds (beyond rounding).
  bool face(const int *state, double *x) const {
    const int n = n_;
    double rhs[kMaxBeta], q[kMaxBeta * kMaxBeta], t[kMaxBeta * kMaxBeta], c[kMaxBeta];
    int free_at[kMaxBeta], k = 0;
    std::copy(d_, d_ + n, rhs);
    for (int j = 0; j < n; ++j) {
      if (state[j] == 0) {
        free_at[k++] = j;
        continue;
      }
      x[j] = state[j] == 1 ? lo_[j] : hi_[j];
      take_off(rhs, x[j], r_ + j * n, static_cast<size_t>(n));
    }
    // Modified Gram-Schmidt on the free columns, twice over.
    bool dependent[kMaxBeta];
    for (int a = 0; a < k; ++a) {
      double *v = q + a * n;
      std::copy(r_ + free_at[a] * n, r_ + free_at[a] * n + n, v);
      for (int b = 0; b < k; ++b) t[b + a * k] = 0.0;
      for (int pass = 0; pass < 2; ++pass)
        for (int b = 0; b < a; ++b) {
          if (dependent[b]) continue;
          const double s = dot(q + b * n, v, n);
          t[b + a * k] += s;
          take_off(v, s, q + b * n, n);
        }
      const double len = std::sqrt(dot(v, v, n));
      dependent[a] = !(len > 1e-12 * norm_[free_at[a]]);
      if (dependent[a]) {
        t[a + a * k] = 0.0;
        c[a] = 0.0;
        continue;
      }
      for (int i = 0; i < n; ++i) v[i] /= len;
      t[a + a * k] = len;
      c[a] = dot(v, rhs, n);
    }
    // Back substitution; an unknown whose column adds nothing takes the
    // value of its box nearest to 0 (any value is as good).
    for (int a = k - 1; a >= 0; --a) {
      const int j = free_at[a];
      if (dependent[a]) {
        x[j] = std::max(lo_[j], std::min(hi_[j], 0.0));
        continue;
      }
      double s = c[a];
      for (int b = a + 1; b < k; ++b) s -= t[a + b * k] * x[free_at[b]];
      x[j] = s / t[a + a * k];
    }
    bool inside = true;
    for (int a = 0; a < k; ++a) {
      const int j = free_at[a];
      if (!std::isfinite(x[j])) return false;
      const double slack = 1e-12 * (std::fabs(lo_[j]) + std::fabs(hi_[j]));
      if (x[j] < lo_[j] - slack || x[j] > hi_[j] + slack) inside = false;
    }
    if (!inside) return false;
    for (int a = 0; a < k; ++a) {
      const int j = free_at[a];
      x[j] = std::max(lo_[j], std::min(hi_[j], x[j]));
    }
    return true;
  }

  // The fixed unknown that the gradient pulls most into the box, or -1.
  int worst_condition(const int *state, const double *x) const {
    double fit[kMaxBeta], fitnorm = 0.0;
    for (int i = 0; i < n_; ++i) {
      double s = -d_[i];
      for (int j = 0; j < n_; ++j) s += r_[i + j * n_] * x[j];
      fit[i] = s;
      fitnorm += (s + d_[i]) * (s + d_[i]);
    }
    fitnorm = std::sqrt(fitnorm);
    int worst = -1;
    double most = 0.0;
    for (int j = 0; j < n_; ++j) {
      if (state[j] == 0) continue;
      const double g = dot(r_ + j * n_, fit, n_);  // half the gradient
      const double tol = 1e-10 * norm_[j] * (dnorm_ + fitnorm) + 1e-300;
      const double pull = state[j] == 1 ? -g : g;  // > 0: moving inside lowers the sum
      if (pull > tol && pull / (norm_[j] + 1e-300) > most) {
        most = pull / (norm_[j] + 1e-300);
        worst = j;
      }
    }
    return worst;
  }

  double penalty(const double *x) const {
    double sum = 0.0;
    for (int i = 0; i < n_; ++i) {
      double s = d_[i];
      for (int j = 0; j < n_; ++j) s -= r_[i + j * n_] * x[j];
      sum += s * s;
    }
    return sum;
  }

  int n_;
  const double *r_, *d_, *lo_, *hi_;
  double norm_[kMaxBeta] = {}, dnorm_ = 0.0;
};

// The orthonormal basis of the span of the varying columns and the
// offset, and the distance between two such spans (of their projectors,
// in the Frobenius norm): how far the fit turns between two points.
struct Span {
  std::vector<std::vector<double>> v;
  void add(const double *x, size_t m) {
    std::vector<double> c(x, x + m);
    const double before = std::sqrt(dot(c.data(), c.data(), m));
    if (!(before > 0.0)) return;
    for (int pass = 0; pass < 2; ++pass)
      for (const std::vector<double> &e : v)
        take_off(c.data(), dot(e.data(), c.data(), m), e.data(), m);
    const double len = std::sqrt(dot(c.data(), c.data(), m));
    if (!(len > kDependent * before) || !std::isfinite(len)) return;
    for (double &x2 : c) x2 /= len;
    v.push_back(std::move(c));
  }
  static double distance(const Span &a, const Span &b, size_t m) {
    double overlap = 0.0;
    for (const std::vector<double> &x : a.v)
      for (const std::vector<double> &y : b.v) {
        const double s = dot(x.data(), y.data(), m);
        overlap += s * s;
      }
    return std::sqrt(std::max(0.0, static_cast<double>(a.v.size() + b.v.size()) - 2.0 * overlap));
  }
};

}  // namespace

TermShape term_shape(const Term &term, TimeRows &rows) {
  const MODEL_record *m = term.model;
  const int np = m->param_count;
  TermShape shape;
  shape.linear.assign(np, false);
  std::vector<int> candidates;
  for (int k = 0; k < np; ++k)
    if (term.bounds.upper[k] > term.bounds.lower[k]) candidates.push_back(k);
  if (candidates.empty() || rows.count() == 0) return shape;
  Probe probe(m, rows);
  Stream rng{0x6B72766578ull};
  auto inside = [&](int k, double w) {
    return term.bounds.lower[k] + w * (term.bounds.upper[k] - term.bounds.lower[k]);
  };
  // A point of the box, drawn from its middle `share` in each parameter.
  auto random_point = [&](double share) {
    for (int k = 0; k < np; ++k)
      probe.p[k] = static_cast<float>(inside(k, 0.5 + share * (rng.unit() - 0.5)));
  };
  // Where the model leaves the finite range (a large rate), a probe says
  // nothing: it is drawn again, nearer the middle of the box.
  const int kAttempts = 40;
  const double kCloser = 0.7;
  // Each candidate alone, at two points of the box: the values at 0, 1
  // and a third value must lie on one line.
  for (int trial = 0; trial < 2; ++trial) {
    std::vector<int> kept;
    for (int k : candidates) {
      double share = 1.0;
      for (int attempt = 0; attempt < kAttempts; ++attempt, share *= kCloser) {
        random_point(share);
        const float v = static_cast<float>(inside(k, 0.5 + share * 0.6 * (rng.unit() - 0.5)));
        probe.p[k] = 0.0f;
        const std::vector<double> f0 = probe.at();
        probe.p[k] = 1.0f;
        const std::vector<double> f1 = probe.at();
        probe.p[k] = v;
        const std::vector<double> fv = probe.at();
        if (!all_finite(f0) || !all_finite(f1) || !all_finite(fv)) continue;
        std::vector<double> line(f0.size());
        for (size_t i = 0; i < f0.size(); ++i) line[i] = f0[i] + v * (f1[i] - f0[i]);
        if (agrees(fv, line)) kept.push_back(k);
        break;
      }
    }
    candidates.swap(kept);
    if (candidates.empty()) return shape;
  }
  // All of them together, and whether the rest of the model is 0.
  bool zero = true;
  for (int trial = 0; trial < 2; ++trial) {
    double share = 1.0;
    for (int attempt = 0;; ++attempt, share *= kCloser) {
      if (attempt == kAttempts) return shape;
      random_point(share);
      for (int k : candidates) probe.p[k] = 0.0f;
      const std::vector<double> f0 = probe.at();
      std::vector<double> sum = f0;
      std::vector<float> w;
      bool finite = all_finite(f0);
      for (int k : candidates) {
        probe.p[k] = 1.0f;
        const std::vector<double> fk = probe.at();
        probe.p[k] = 0.0f;
        finite = finite && all_finite(fk);
        w.push_back(static_cast<float>(inside(k, 0.5 + share * (rng.unit() - 0.5))));
        for (size_t i = 0; i < sum.size(); ++i) sum[i] += w.back() * (fk[i] - f0[i]);
      }
      for (size_t j = 0; j < candidates.size(); ++j) probe.p[candidates[j]] = w[j];
      const std::vector<double> together = probe.at();
      if (!finite || !all_finite(together) || !all_finite(sum)) continue;
      if (!agrees(together, sum)) return shape;
      zero = zero && all_zero(f0);
      break;
    }
  }
  for (int k : candidates) shape.linear[k] = true;
  shape.zero_offset = zero;
  return shape;
}

BoxSearch::BoxSearch(const std::vector<Term> &terms, TimeRows &rows, const SearchOptions &options)
    : terms_(terms), rows_(&rows), options_(options), m_(rows.count()) {
  for (size_t t = 0; t < terms_.size(); ++t) {
    first_param_.push_back(box_.lo.size());
    box_.append(terms_[t].bounds);
    term_of_param_.resize(box_.lo.size(), static_cast<int>(t));
  }
  const size_t m = static_cast<size_t>(m_);
  lo_ = box_.lo;
  hi_ = box_.hi;
  full_.assign(box_.lo.size(), 0.0);
  size_t most = 1;
  for (const Term &t : terms_) most = std::max(most, static_cast<size_t>(t.model->param_count));
  fparams_.assign(most + 1, 0.0f);
  out_.assign(m + 1, 0.0f);
  base_out_.assign(m + 1, 0.0f);
  for (std::vector<double> *v : {&ytil_, &res_}) v->assign(m, 0.0);
  std::vector<TermShape> shapes;
  for (const Term &t : terms_) shapes.push_back(term_shape(t, rows));
  // How far each data-scaled linear parameter reaches per unit of data:
  // its column's largest |value| with the other linear parameters at 0
  // and the rest in the middle of their box.
  reach_.assign(box_.lo.size(), 0.0);
  for (size_t t = 0; t < terms_.size(); ++t) {
    const Term &term = terms_[t];
    const MODEL_record *model = term.model;
    Probe probe(model, rows);
    for (int k = 0; k < model->param_count; ++k)
      probe.p[k] = shapes[t].linear[k]
                       ? 0.0f
                       : static_cast<float>(0.5 * (term.bounds.lower[k] + term.bounds.upper[k]));
    const std::vector<double> f0 = probe.at();
    for (int k = 0; k < model->param_count; ++k) {
      if (!shapes[t].linear[k] || k >= static_cast<int>(term.data_scaled.size()) ||
          !term.data_scaled[k])
        continue;
      probe.p[k] = 1.0f;
      const std::vector<double> fk = probe.at();
      probe.p[k] = 0.0f;
      double col = 0.0;
      for (size_t i = 0; i < fk.size(); ++i) col = std::max(col, std::fabs(fk[i] - f0[i]));
      if (col > 0.0 && std::isfinite(col)) reach_[first_param_[t] + k] = kDataReach / col;
    }
  }
  make_plan(projected_, shapes, true);
  make_plan(full_plan_, shapes, false);
  make_grid(projected_, projected_grid_);
}

void BoxSearch::make_plan(Plan &plan, const std::vector<TermShape> &shapes, bool project) {
  const size_t nterms = terms_.size();
  plan.term_varies.assign(nterms, false);
  plan.zero_offset.assign(nterms, false);
  plan.term_beta.assign(nterms, {});
  std::vector<std::vector<int>> linear_of(nterms);
  for (int k : box_.free_index) {
    const int t = term_of_param_[k];
    if (project && shapes[t].linear[k - first_param_[t]] &&
        static_cast<int>(plan.beta.size() + linear_of[t].size()) < kMaxBeta) {
      linear_of[t].push_back(k);
    } else {
      plan.theta.push_back(k);
      plan.term_varies[t] = true;
    }
  }
  // The columns of the terms that never change come first.
  for (bool varying : {false, true})
    for (size_t t = 0; t < nterms; ++t) {
      if (plan.term_varies[t] != varying) continue;
      plan.zero_offset[t] = project && shapes[t].zero_offset;
      for (int k : linear_of[t]) {
        plan.term_beta[t].push_back(static_cast<int>(plan.beta.size()));
        plan.beta.push_back(k);
      }
      if (!varying) plan.fixed_columns += static_cast<int>(linear_of[t].size());
    }
  const size_t m = static_cast<size_t>(m_), nb = plan.beta.size();
  plan.offset.assign(m, 0.0);
  plan.q.assign(m * nb, 0.0);
  plan.r.assign(nb * nb, 0.0);
  std::copy(box_.lo.begin(), box_.lo.end(), full_.begin());
  for (int k : plan.beta) full_[k] = 0.0;
  for (size_t t = 0; t < nterms; ++t) {
    if (plan.term_varies[t]) continue;
    std::fill(base_out_.begin(), base_out_.end(), 0.0f);
    if (!plan.zero_offset[t]) evaluate_term(t, base_out_.data());
    for (size_t i = 0; i < m; ++i) plan.offset[i] += base_out_[i];
    for (int b : plan.term_beta[t]) {
      full_[plan.beta[b]] = 1.0;
      evaluate_term(t, out_.data());
      full_[plan.beta[b]] = 0.0;
      for (size_t i = 0; i < m; ++i)
        plan.q[b * m + i] = static_cast<double>(out_[i]) - static_cast<double>(base_out_[i]);
      orthogonalize(plan.q, plan.r, b, static_cast<int>(nb));
    }
  }
}

// How far the fit's span turns (mostly) and the parameter moves (the
// rest) along searched parameter j, so that grid points spaced evenly in
// it leave no stretch of the box unsampled.  The turning is measured on
// fine candidates, denser near the parameter's 0, along lines through the
// box with the other searched parameters held.
BoxSearch::Warp BoxSearch::warp(const Plan &plan, int j, bool *onset) {
  const size_t m = static_cast<size_t>(m_);
  const int nth = static_cast<int>(plan.theta.size());
  const int k = plan.theta[j];
  const double lo = box_.lo[k], hi = box_.hi[k];
  std::vector<double> cand;
  for (int i = 0; i <= 256; ++i) cand.push_back(i / 256.0);
  const double top = std::max(std::fabs(lo), std::fabs(hi));
  for (int sign : {-1, 1})
    for (int e = 0; e <= 96; ++e) {
      const double v = sign * top * std::pow(10.0, -e / 8.0);
      if (v > lo && v < hi) cand.push_back((v - lo) / (hi - lo));
    }
  if (lo < 0.0 && hi > 0.0) cand.push_back(-lo / (hi - lo));
  std::sort(cand.begin(), cand.end());
  cand.erase(
      std::unique(cand.begin(), cand.end(), [](double a, double b) { return b - a < 1e-12; }),
      cand.end());
  const size_t nc = cand.size();
  std::vector<double> turn(nc, 0.0), valid_len(nc, 0.0);
  std::vector<double> lines =
      nth > 1 ? std::vector<double>{0.5, 0.25, 0.75} : std::vector<double>{0.5};
  std::vector<double> u(static_cast<size_t>(nth));
  const int nf = plan.fixed_columns, nb = static_cast<int>(plan.beta.size());
  for (double at : lines) {
    std::fill(u.begin(), u.end(), at);
    Span prev;
    bool prev_valid = false;
    uint64_t prev_zeros = 0;
    for (size_t i = 0; i < nc; ++i) {
      u[j] = cand[i];
      make_basis(plan, u.data(), scratch_);
      // Where the models are exactly 0 moves with the parameter: an onset.
      if (i > 0 && prev_valid && scratch_.valid && scratch_.zeros != prev_zeros) *onset = true;
      prev_zeros = scratch_.zeros;
      Span span;
      const bool valid = scratch_.valid && !near_degenerate(plan, scratch_);
      if (valid) {
        for (int b = nf; b < nb; ++b) span.add(&scratch_.q[b * m], m);
        if (scratch_.offset) span.add(scratch_.w.data(), m);
      }
      if (i > 0 && prev_valid && scratch_.valid) valid_len[i] += cand[i] - cand[i - 1];
      if (i > 0 && prev_valid && valid) turn[i] += Span::distance(prev, span, m);
      prev = std::move(span);
      prev_valid = valid;
    }
  }
  const double turn_total = std::accumulate(turn.begin(), turn.end(), 0.0);
  const double len_total = std::accumulate(valid_len.begin(), valid_len.end(), 0.0);
  std::vector<double> cum(nc, 0.0);
  for (size_t i = 1; i < nc; ++i) {
    double d = cand[i] - cand[i - 1];
    if (len_total > 0.0 && turn_total > 0.0)
      d = 0.7 * turn[i] / turn_total + 0.3 * valid_len[i] / len_total;
    else if (len_total > 0.0)
      d = valid_len[i] / len_total;
    cum[i] = cum[i - 1] + d;
  }
  return Warp{std::move(cand), std::move(cum)};
}

// Places in [0, 1] of `n` grid points spaced evenly along a warp.
std::vector<double> BoxSearch::warp_points(const Warp &warp, int n) {
  const std::vector<double> &cand = warp.cand, &cum = warp.cum;
  const size_t nc = cand.size();
  std::vector<double> grid;
  if (n < 2) return {0.5};
  size_t i = 1;
  for (int g = 0; g < n; ++g) {
    const double s = cum[nc - 1] * g / (n - 1);
    while (i + 1 < nc && cum[i] < s) ++i;
    const double span = cum[i] - cum[i - 1];
    const double w = span > 0.0 ? std::max(0.0, std::min(1.0, (s - cum[i - 1]) / span)) : 0.0;
    double v = g == 0 ? 0.0 : g == n - 1 ? 1.0 : cand[i - 1] + w * (cand[i] - cand[i - 1]);
    if (grid.empty() || v > grid.back() + 1e-12) grid.push_back(v);
  }
  if (grid.back() < 1.0) grid.push_back(1.0);
  return grid;
}

// A varying column (or the offset) is all but a copy of the fixed
// columns: what is left of it is mostly the models' rounding, whose
// direction says nothing of how the fit turns.
bool BoxSearch::near_degenerate(const Plan &plan, const Basis &basis) const {
  const int nb = static_cast<int>(plan.beta.size()), nf = plan.fixed_columns;
  const double kRounding = 1e-4;
  for (int b = nf; b < nb; ++b) {
    double whole = 0.0;
    for (int j = 0; j <= b; ++j)
      whole += basis.r[j + static_cast<size_t>(b) * nb] * basis.r[j + static_cast<size_t>(b) * nb];
    if (!(basis.r[b + static_cast<size_t>(b) * nb] > kRounding * std::sqrt(whole))) return true;
  }
  if (basis.offset) {
    double whole = basis.ww;
    for (int b = 0; b < nf; ++b) whole += basis.wf[b] * basis.wf[b];
    if (!(basis.ww > kRounding * kRounding * whole)) return true;
  }
  return false;
}

void BoxSearch::make_grid(const Plan &plan, Grid &grid) {
  const int nth = static_cast<int>(plan.theta.size());
  grid.u.clear();
  grid.onset.assign(static_cast<size_t>(nth), false);
  grid.points = 1;
  grid.basis.clear();
  grid.columns.clear();
  if (nth == 0) return;
  static const int kDefault[] = {31, 15, 9, 6, 5};
  int n = options_.samples;
  if (n <= 0) n = nth <= 5 ? kDefault[nth - 1] : 4;
  if (options_.samples <= 0)  // keep the product near 4096 points
    while (n > 3 && std::pow(static_cast<double>(n), nth) > 4096.0) --n;
  std::vector<Warp> warps;
  int onsets = 0;
  for (int j = 0; j < nth; ++j) {
    bool onset = false;
    warps.push_back(warp(plan, j, &onset));
    grid.onset[static_cast<size_t>(j)] = onset;
    onsets += onset;
  }
  // Onsets among other parameters: their kinks make the RSS along them
  // the rougher, so they get more points and the others fewer.
  int along = n, others = n;
  if (options_.samples <= 0 && onsets > 0 && onsets < nth) {
    along = n + (2 * n + 2) / 3;
    others = std::max(3, n - 2);
  }
  for (int j = 0; j < nth; ++j) {
    grid.u.push_back(warp_points(warps[j], grid.onset[j] ? along : others));
    grid.points *= grid.u[j].size();
  }
  const size_t per_point =
      (plan.beta.size() + 2) * static_cast<size_t>(m_) + plan.beta.size() * (plan.beta.size() + 2);
  if (grid.points * per_point > kMaxStored) return;
  grid.basis.resize(grid.points);
  // What a grid point's RSS needs of its columns (the varying ones, then
  // the offset), side by side for all points: every series reads them
  // all, in order.
  const size_t m = static_cast<size_t>(m_);
  const size_t varying = plan.beta.size() - static_cast<size_t>(plan.fixed_columns);
  grid.stride = (varying + 1) * m;
  grid.columns.assign(grid.points * grid.stride, 0.0);
  std::vector<double> u(static_cast<size_t>(nth));
  for (size_t g = 0; g < grid.points; ++g) {
    Basis &basis = grid.basis[g];
    grid_point(grid, g, u.data());
    make_basis(plan, u.data(), basis);
    double *packed = &grid.columns[g * grid.stride];
    if (basis.valid) {
      std::copy(basis.q.begin() + plan.fixed_columns * m, basis.q.begin() + plan.beta.size() * m,
                packed);
      if (basis.offset) std::copy(basis.w.begin(), basis.w.end(), packed + varying * m);
    }
    std::vector<double>().swap(basis.q);
    std::vector<double>().swap(basis.w);
    basis.plan = nullptr;
  }
}

void BoxSearch::grid_point(const Grid &grid, size_t g, double *u) const {
  for (size_t j = 0; j < grid.u.size(); ++j) {
    const size_t n = grid.u[j].size();
    u[j] = grid.u[j][g % n];
    g /= n;
  }
}

void BoxSearch::evaluate_term(size_t t, float *dest) {
  const MODEL_record *m = terms_[t].model;
  for (int k = 0; k < m->param_count; ++k)
    fparams_[k] = static_cast<float>(full_[first_param_[t] + k]);
  m->evaluate(fparams_.data(), m_, rows_->rows.data(), dest);
}

void BoxSearch::set_theta(const Plan &plan, const double *u) {
  std::copy(lo_.begin(), lo_.end(), full_.begin());
  for (size_t j = 0; j < plan.theta.size(); ++j) {
    const int k = plan.theta[j];
    full_[k] = lo_[k] + u[j] * (hi_[k] - lo_[k]);
  }
  for (int k : plan.beta) full_[k] = 0.0;
}

// Modified Gram-Schmidt, a second time over when the first lost nearly
// all of the column's length.
void BoxSearch::orthogonalize(std::vector<double> &q, std::vector<double> &r, int col,
                              int ncol) const {
  const size_t m = static_cast<size_t>(m_);
  double *c = &q[col * m];
  double *rc = &r[static_cast<size_t>(col) * ncol];
  std::fill(rc, rc + ncol, 0.0);
  const double norm0 = std::sqrt(dot(c, c, m));
  double norm = norm0;
  for (int pass = 0; pass < 2 && col > 0; ++pass) {
    for (int j = 0; j < col; ++j) {
      const double d = dot(&q[j * m], c, m);
      rc[j] += d;
      take_off(c, d, &q[j * m], m);
    }
    const double before = norm;
    norm = std::sqrt(dot(c, c, m));
    // One pass leaves the column orthogonal to about eps * before / norm.
    if (norm > 1e-3 * before) break;
  }
  if (!(norm > kDependent * norm0) || !std::isfinite(norm)) {
    std::fill(c, c + m, 0.0);
    return;
  }
  const double inv = 1.0 / norm;
  for (size_t i = 0; i < m; ++i) c[i] *= inv;
  rc[col] = norm;
}

void BoxSearch::make_basis(const Plan &plan, const double *u, Basis &basis, bool zeros_only) {
  const size_t m = static_cast<size_t>(m_);
  const int nb = static_cast<int>(plan.beta.size()), nf = plan.fixed_columns;
  basis.valid = false;
  basis.offset = false;
  if (basis.plan != &plan) {  // the fixed columns stay as they are between calls
    basis.q = plan.q;
    basis.r = plan.r;
    basis.plan = &plan;
  }
  basis.w.resize(m);  // cleared by the first term with an offset
  basis.wf.assign(static_cast<size_t>(nf), 0.0);
  basis.qw.assign(static_cast<size_t>(nb), 0.0);
  basis.ww = 0.0;
  basis.zeros = 0;
  set_theta(plan, u);
  for (size_t t = 0; t < terms_.size(); ++t) {
    if (!plan.term_varies[t]) continue;
    if (plan.zero_offset[t]) {
      std::fill(base_out_.begin(), base_out_.end(), 0.0f);
    } else {
      evaluate_term(t, base_out_.data());
      if (!all_finite(base_out_.data(), m)) return;
      basis.zeros = zero_pattern(basis.zeros, base_out_.data(), m);
      if (!basis.offset) std::fill(basis.w.begin(), basis.w.end(), 0.0);
      basis.offset = true;
      for (size_t i = 0; i < m; ++i) basis.w[i] += base_out_[i];
    }
    for (int b : plan.term_beta[t]) {
      full_[plan.beta[b]] = 1.0;
      evaluate_term(t, out_.data());
      full_[plan.beta[b]] = 0.0;
      if (!all_finite(out_.data(), m)) return;
      double *c = &basis.q[b * m];
      for (size_t i = 0; i < m; ++i)
        c[i] = static_cast<double>(out_[i]) - static_cast<double>(base_out_[i]);
      basis.zeros = zero_pattern(basis.zeros, c, m);
      if (!zeros_only) orthogonalize(basis.q, basis.r, b, nb);
    }
  }
  if (zeros_only) return;
  if (basis.offset) {
    double *w = basis.w.data();
    for (int b = 0; b < nf; ++b) {
      basis.wf[b] = dot(&basis.q[b * m], w, m);
      take_off(w, basis.wf[b], &basis.q[b * m], m);
    }
    for (int b = nf; b < nb; ++b) basis.qw[b] = dot(&basis.q[b * m], w, m);
    basis.ww = dot(w, w, m);
    if (!std::isfinite(basis.ww)) return;
  }
  basis.valid = true;
}

void BoxSearch::prepare(const Plan &plan) {
  const size_t m = static_cast<size_t>(m_);
  fixed_coef_.assign(plan.fixed_columns, 0.0);
  beta_.assign(plan.beta.size(), 0.0);
  coef_.assign(plan.beta.size(), 0.0);
  free_beta_.assign(plan.beta.size(), 0.0);
  for (size_t i = 0; i < m; ++i) ytil_[i] = static_cast<double>(data_[i]) - plan.offset[i];
  // Parts of the data below the projection's own rounding are none: a
  // series the fixed columns fit exactly (a constant) keeps an exact fit,
  // its other coefficients and RSS 0, not a trace of the arithmetic.
  const double rounding = kExact * std::sqrt(dot(ytil_.data(), ytil_.data(), m));
  exact_squares_ = rounding * rounding;
  for (int b = 0; b < plan.fixed_columns; ++b) {
    fixed_coef_[b] = dot(&plan.q[b * m], ytil_.data(), m);
    if (std::fabs(fixed_coef_[b]) <= rounding)
      fixed_coef_[b] = 0.0;
    else
      take_off(ytil_.data(), fixed_coef_[b], &plan.q[b * m], m);
  }
  ytil_squares_ = dot(ytil_.data(), ytil_.data(), m);
  if (ytil_squares_ <= exact_squares_) {
    std::fill(ytil_.begin(), ytil_.end(), 0.0);
    ytil_squares_ = 0.0;
  }
}

double BoxSearch::solve(const Plan &plan, const Basis &basis, bool residuals,
                        const double *packed) {
  floor_ = kNoFit;
  if (!basis.valid) return kNoFit;
  const size_t m = static_cast<size_t>(m_);
  const int nb = static_cast<int>(plan.beta.size()), nf = plan.fixed_columns;
  const double *y = ytil_.data();
  const double *varying = packed ? packed : basis.q.data() + nf * m;
  const double *offset = packed ? packed + (nb - nf) * m : basis.w.data();
  double rss = ytil_squares_;
  if (basis.offset) rss += basis.ww - 2.0 * dot(y, offset, m);
  for (int b = 0; b < nf; ++b) coef_[b] = fixed_coef_[b] - (basis.offset ? basis.wf[b] : 0.0);
  for (int b = nf; b < nb; ++b) {
    coef_[b] = dot(&varying[(b - nf) * m], y, m) - basis.qw[b];
    rss -= coef_[b] * coef_[b];
  }
  floor_ = rss;
  double lo[kMaxBeta], hi[kMaxBeta];
  for (int b = 0; b < nb; ++b) {
    lo[b] = lo_[plan.beta[b]];
    hi[b] = hi_[plan.beta[b]];
  }
  if (nb > 0) {
    SmallBoundedLsq lsq(nb, basis.r.data(), coef_.data(), lo, hi);
    rss += lsq.solve(beta_.data());
  }
  if (residuals) {
    double *res = res_.data();
    for (size_t i = 0; i < m; ++i) res[i] = y[i] - (basis.offset ? basis.w[i] : 0.0);
    for (int b = 0; b < nb; ++b) {
      double fitted = 0.0;
      for (int j = 0; j < nb; ++j) fitted += basis.r[b + static_cast<size_t>(j) * nb] * beta_[j];
      const double along = (b < nf ? coef_[b] : 0.0) - fitted;
      take_off(res, -along, &basis.q[b * m], m);
    }
    rss = dot(res, res, m);
  }
  if (!std::isfinite(rss)) return kNoFit;
  return std::max(rss, 0.0);
}

double BoxSearch::project(const Plan &plan, const double *u, bool residuals) {
  make_basis(plan, u, scratch_);
  return solve(plan, scratch_, residuals);
}

// Keeps the basis of the last projection, at u (one searched parameter),
// for a projection there again.
void BoxSearch::keep_basis(const double *u) {
  std::swap(scratch_, kept_);
  kept_u_ = u[0];
  kept_valid_ = true;
}

// The projection at u (one searched parameter), on the basis kept there
// when there is one: the same as project, without the models' values.
double BoxSearch::reproject(const Plan &plan, const double *u, bool residuals) {
  if (!(kept_valid_ && kept_.plan == &plan && kept_u_ == u[0])) {
    make_basis(plan, u, kept_);
    kept_u_ = u[0];
    kept_valid_ = true;
  }
  set_theta(plan, u);  // as make_basis leaves it
  return solve(plan, kept_, residuals);
}

// The coefficients of the last projection on `basis` without their
// bounds (NaN for one that adds no direction), into free_beta_: the RSS
// turns a kink where one reaches its bound.  Only after a projection
// that succeeded.
void BoxSearch::unbounded_coefficients(const Plan &plan, const Basis &basis) {
  const int nb = static_cast<int>(plan.beta.size());
  const std::vector<double> &r = basis.r;
  for (int a = nb - 1; a >= 0; --a) {
    const double diag = r[a + static_cast<size_t>(a) * nb];
    double s = coef_[a];
    for (int b = a + 1; b < nb; ++b) s -= r[a + static_cast<size_t>(b) * nb] * free_beta_[b];
    free_beta_[a] = diag != 0.0 ? s / diag : std::numeric_limits<double>::quiet_NaN();
  }
}

// Brent's minimisation of the projected RSS over u[j] in [a, b], the
// other searched parameters held, from u[j] where it is fx; leaves u[j]
// at the best point and returns the RSS there.
double BoxSearch::line_search(const Plan &plan, double *u, int j, double a, double b, double fx,
                              double tol, bool bracket) {
  double x = u[j];
  const double golden = 0.3819660112501051;
  const int max_evals = options_.max_evals > 0 ? options_.max_evals : 120;
  double w = x, v = x, fw = fx, fv = fx, d = 0.0, e = 0.0;
  // A grid minimum at an end of the box: when the first golden steps
  // toward it find nothing lower, its shortest step is taken at once (the
  // golden steps between, each a little nearer the end, seldom find
  // more), and ends the search when it finds nothing lower either.
  const bool at_edge = bracket && (x == a || x == b);
  int edge_steps = 0;
  for (int evals = 0; evals < max_evals; ++evals) {
    const double mid = 0.5 * (a + b);
    const double tol1 = tol * std::fabs(x) + 0.1 * tol, tol2 = 2.0 * tol1;
    if (std::fabs(x - mid) <= tol2 - 0.5 * (b - a)) break;
    bool parabola = false;
    if (std::fabs(e) > tol1 && fx < kNoFit && fw < kNoFit && fv < kNoFit) {
      double r = (x - w) * (fx - fv), q = (x - v) * (fx - fw);
      double p = (x - v) * q - (x - w) * r;
      q = 2.0 * (q - r);
      if (q > 0.0) p = -p;
      q = std::fabs(q);
      const double last = e;
      if (std::isfinite(p) && std::isfinite(q) && std::fabs(p) < std::fabs(0.5 * q * last) &&
          p > q * (a - x) && p < q * (b - x)) {
        e = d;
        d = p / q;
        const double at = x + d;
        if (at - a < tol2 || b - at < tol2) d = x < mid ? tol1 : -tol1;
        parabola = true;
      }
    }
    if (!parabola) {
      e = x < mid ? b - x : a - x;
      d = golden * e;
    }
    double at = std::fabs(d) >= tol1 ? x + d : x + (d > 0.0 ? tol1 : -tol1);
    if (at_edge && (x == a || x == b) && edge_steps++ == kEdgeSteps)
      at = x == a ? x + tol1 : x - tol1;
    u[j] = at;
    const double f = project(plan, u, false);
    if (f <= fx) {
      if (bracket) keep_basis(u);
      if (at < x)
        b = x;
      else
        a = x;
      v = w, fv = fw;
      w = x, fw = fx;
      x = at, fx = f;
    } else {
      if (at < x)
        a = at;
      else
        b = at;
      if (f <= fw || w == x) {
        v = w, fv = fw;
        w = at, fw = f;
      } else if (f <= fv || v == x || v == w) {
        v = at, fv = f;
      }
    }
  }
  u[j] = x;
  return fx;
}

namespace {

// Solves the n x n symmetric positive definite system a x = b in place
// (Cholesky); false when it is not positive definite.
bool solve_spd(std::vector<double> &a, std::vector<double> &b, int n) {
  for (int j = 0; j < n; ++j) {
    double s = a[j + j * n];
    for (int k = 0; k < j; ++k) s -= a[j + k * n] * a[j + k * n];
    if (!(s > 0.0)) return false;
    a[j + j * n] = std::sqrt(s);
    for (int i = j + 1; i < n; ++i) {
      double t = a[i + j * n];
      for (int k = 0; k < j; ++k) t -= a[i + k * n] * a[j + k * n];
      a[i + j * n] = t / a[j + j * n];
    }
  }
  for (int i = 0; i < n; ++i) {
    double s = b[i];
    for (int k = 0; k < i; ++k) s -= a[i + k * n] * b[k];
    b[i] = s / a[i + i * n];
  }
  for (int i = n - 1; i >= 0; --i) {
    double s = b[i];
    for (int k = i + 1; k < n; ++k) s -= a[k + i * n] * b[k];
    b[i] = s / a[i + i * n];
  }
  return true;
}

}  // namespace

// A bounded Levenberg-Marquardt search on the projected residuals from u
// (updated in place), where the RSS is f0; returns the RSS at the end.
// The Jacobian is taken by central differences in u (forward ones where
// `steps` asks); a parameter held at a bound by the gradient stays out of
// the step; a trial step that makes no progress (or leaves the models'
// finite range) is shortened.
double BoxSearch::local_search(const Plan &plan, double *u, double f0, const LocalSteps &steps) {
  const int hold = steps.hold;
  const size_t m = static_cast<size_t>(m_);
  const int n = static_cast<int>(plan.theta.size());
  const int max_evals = options_.max_evals > 0 ? options_.max_evals : 40 * n + 40;
  std::vector<double> r0(m), jac(m * n), a(n * n), g(n), step(n), trial(n), grad(n);
  std::vector<bool> held(n);
  double f = project(plan, u, true);
  if (!(f < kNoFit)) return f0;
  r0 = res_;
  uint64_t zeros = scratch_.zeros;
  int evals = 1, quiet = 0, rounds = 0;
  double lambda = 1e-3;
  while (evals < max_evals) {
    for (int j = 0; j < n; ++j) {
      if (j == hold) {
        std::fill(&jac[j * m], &jac[j * m] + m, 0.0);
        continue;
      }
      // Central differences where the box allows (forward ones when the
      // search only explores), one-sided at a bound or where the other
      // side moves a time point past a model's onset (the RSS has a kink
      // there); both sides past one: shorter steps.
      const double keep = u[j];
      double *col = &jac[j * m];
      for (double h = kDiffStep;; h *= kDiffShrink) {
        const double up = std::min(1.0, keep + h), down = std::max(0.0, keep - h);
        u[j] = up;
        const double f_up = up > keep ? project(plan, u, true) : kNoFit;
        evals += up > keep;
        const bool same_up = f_up < kNoFit && scratch_.zeros == zeros;
        if (f_up < kNoFit) std::copy(res_.begin(), res_.end(), col);
        const bool try_down = down < keep && !(steps.forward && same_up);
        u[j] = down;
        const double f_down = try_down ? project(plan, u, true) : kNoFit;
        evals += try_down;
        const bool same_down = f_down < kNoFit && scratch_.zeros == zeros;
        u[j] = keep;
        const bool last = h < kDiffStep * kDiffShrink * kDiffShrink;
        if (!last && !same_up && !same_down && (f_up < kNoFit || f_down < kNoFit)) continue;
        const bool use_up = f_up < kNoFit && (same_up || !same_down);
        const bool use_down = f_down < kNoFit && (same_down || !same_up);
        if (use_up && use_down) {
          for (size_t i = 0; i < m; ++i) col[i] = (col[i] - res_[i]) / (up - down);
        } else if (use_up) {
          for (size_t i = 0; i < m; ++i) col[i] = (col[i] - r0[i]) / (up - keep);
        } else if (use_down) {
          for (size_t i = 0; i < m; ++i) col[i] = (r0[i] - res_[i]) / (keep - down);
        } else {
          std::fill(col, col + m, 0.0);
        }
        break;
      }
    }
    for (int j = 0; j < n; ++j) {
      grad[j] = dot(&jac[j * m], r0.data(), m);  // half the gradient of the RSS
      held[j] = j == hold || (u[j] <= 0.0 && grad[j] > 0.0) || (u[j] >= 1.0 && grad[j] < 0.0);
    }
    bool moved = false;
    for (int tries = 0; tries < 12 && evals < max_evals; ++tries) {
      for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k) {
          const double v =
              held[j] || held[k] ? (j == k ? 1.0 : 0.0) : dot(&jac[j * m], &jac[k * m], m);
          a[j + k * n] = v;
        }
      for (int j = 0; j < n; ++j) {
        if (!held[j]) a[j + j * n] += lambda * (a[j + j * n] + 1e-12) + 1e-300;
        step[j] = held[j] ? 0.0 : -grad[j];
      }
      if (!solve_spd(a, step, n)) {
        lambda *= 10.0;
        continue;
      }
      bool same = true;
      for (int j = 0; j < n; ++j) {
        trial[j] = std::max(0.0, std::min(1.0, u[j] + step[j]));
        same = same && trial[j] == u[j];
      }
      if (same) break;
      double ft = project(plan, trial.data(), true);
      ++evals;
      if (ft < f) {
        if (evals < max_evals) ft = shorten_step(plan, u, trial.data(), grad.data(), f, ft, &evals);
        const double gain = (f - ft) / f;
        std::copy(trial.begin(), trial.end(), u);
        r0 = res_;
        zeros = scratch_.zeros;
        f = ft;
        lambda = std::max(lambda * 0.25, 1e-12);
        moved = true;
        quiet = gain < kWorthwhile ? quiet + 1 : 0;
        break;
      }
      lambda *= 8.0;
    }
    if (!moved || quiet >= 1 || f == 0.0) break;
    if (++rounds == steps.give_up_after && f > steps.give_up_above) break;
  }
  return f;
}

// The parabola through the RSS at u (f, with half its gradient `grad`)
// and at the accepted trial point (ft): where it is lowest well short of
// the trial, the RSS is taken there too, and the trial moves there when
// lower.  The residuals of the point kept are left in res_.
double BoxSearch::shorten_step(const Plan &plan, const double *u, double *trial, const double *grad,
                               double f, double ft, int *evals) {
  const size_t n = plan.theta.size();
  double slope = 0.0;
  for (size_t j = 0; j < n; ++j) slope += 2.0 * grad[j] * (trial[j] - u[j]);
  const double curve = ft - f - slope;
  if (!(slope < 0.0 && curve > 0.0)) return ft;
  const double alpha = -slope / (2.0 * curve);
  if (!(alpha < kShortenBelow && alpha > kShortenAbove)) return ft;
  shorten_res_ = res_;
  const uint64_t zeros = scratch_.zeros;
  shorten_u_.resize(n);
  for (size_t j = 0; j < n; ++j) shorten_u_[j] = u[j] + alpha * (trial[j] - u[j]);
  const double fm = project(plan, shorten_u_.data(), true);
  ++*evals;
  if (fm < ft) {
    std::copy(shorten_u_.begin(), shorten_u_.end(), trial);
    return fm;
  }
  res_.swap(shorten_res_);
  scratch_.zeros = zeros;
  return ft;
}

// After a local search from u (where the RSS is f): the local search
// again with each onset held in turn.  A parameter whose effect has kinks
// (an onset between two time points) stops the local search short where
// a kink lies across its path; held, it no longer holds the others back.
double BoxSearch::hold_onsets(const Plan &plan, const Grid &grid, double *u, double f) {
  const int nth = static_cast<int>(plan.theta.size());
  for (int hold = 0; hold < nth; ++hold)
    if (grid.onset[static_cast<size_t>(hold)]) f = local_search(plan, u, f, LocalSteps{hold});
  return f;
}

// The last refinement of a minimum: steps along each searched parameter,
// long ones first, each kept where it lowers the RSS.  The models'
// single-precision rounding leaves the RSS a noise of about 1e-7 of
// itself, enough to mislead the line search's last, shortest steps where
// the RSS is kinked (a linear parameter reaching its bound); a step long
// enough to see over the noise finds the side the minimum lies on.
double BoxSearch::compass(const Plan &plan, double *u, double f) {
  const int nth = static_cast<int>(plan.theta.size());
  for (double step = kCompassFirst; step >= kCompassLast; step *= kCompassShrink) {
    for (int j = 0; j < nth; ++j) {
      for (int side = -1; side <= 1; side += 2) {
        const double keep = u[j];
        for (;;) {
          const double at = std::max(0.0, std::min(1.0, u[j] + side * step));
          if (at == u[j]) break;
          const double before = u[j];
          u[j] = at;
          const double fs = project(plan, u, false);
          if (fs < f) {
            f = fs;
            keep_basis(u);
            continue;
          }
          u[j] = before;
          break;
        }
        if (u[j] != keep) break;  // this side gained: the other need not be tried
      }
    }
  }
  return f;
}

// Where a linear coefficient near the best point of one searched
// parameter reaches its bound, the RSS has a kink, often the minimum
// itself, that a line search approaches only as far as the models'
// rounding lets it see.  The coefficient without its bound is smooth in
// the searched parameter: the secant method finds where it meets the
// bound, and that point is kept when its RSS is lower.
double BoxSearch::bound_kink(const Plan &plan, double *u, double f, bool *near) {
  const int nb = static_cast<int>(plan.beta.size());
  if (!(reproject(plan, u, false) < kNoFit)) return f;
  unbounded_coefficients(plan, kept_);
  const std::vector<double> at_best = free_beta_;
  for (int b = 0; b < nb; ++b) {
    const double lo = lo_[plan.beta[b]], hi = hi_[plan.beta[b]];
    const double x = at_best[b];
    if (!std::isfinite(x) || !(hi > lo)) continue;
    const double target = std::fabs(x - lo) < std::fabs(x - hi) ? lo : hi;
    if (!(std::fabs(x - target) < kKinkReach * (hi - lo))) continue;
    *near = true;
    double u0 = u[0], d0 = x - target;
    double u1 = u0 < 0.5 ? u0 + kKinkStep : u0 - kKinkStep;
    double trial = u[0];
    bool found = false;
    for (int iter = 0; iter < kKinkIterations; ++iter) {
      trial = u1;
      if (!(project(plan, &trial, false) < kNoFit)) break;
      unbounded_coefficients(plan, scratch_);
      if (!std::isfinite(free_beta_[b])) break;
      const double d1 = free_beta_[b] - target;
      if (d1 == d0) break;
      const double next = u1 - d1 * (u1 - u0) / (d1 - d0);
      if (!(next >= 0.0 && next <= 1.0) || std::fabs(next - u[0]) > kKinkWidth) break;
      u0 = u1, d0 = d1, u1 = next;
      found = std::fabs(u1 - u0) < kCompassLast;
      if (found) break;
    }
    if (!found) continue;
    trial = u1;
    const double fk = project(plan, &trial, false);
    if (fk < f) {
      f = fk;
      u[0] = trial;
      keep_basis(u);
    }
  }
  return f;
}

// The region where the models are 0 at the same time points (z0, at
// u[j] = from) is, along an onset j, one stretch: whether it ends within
// `reach` on `side` (v holding the other searched parameters), and if so
// its last place found inside and the first outside, after `halvings`
// bisections.  Leaves v[j] moved.
// Where the models are exactly 0 at u, as a pattern (see zero_pattern).
uint64_t BoxSearch::zeros_at(const Plan &plan, const double *u) {
  make_basis(plan, u, scratch_, true);
  return scratch_.zeros;
}

bool BoxSearch::find_kink(const Plan &plan, double *v, int j, double from, uint64_t z0, int side,
                          double reach, int halvings, double *inside, double *outside) {
  *inside = from;
  *outside = std::max(0.0, std::min(1.0, from + side * reach));
  if (*outside == *inside) return false;
  v[j] = *outside;
  if (zeros_at(plan, v) == z0) return false;
  for (int h = 0; h < halvings; ++h) {
    v[j] = 0.5 * (*inside + *outside);
    *(zeros_at(plan, v) == z0 ? inside : outside) = v[j];
  }
  return true;
}

// Along a searched parameter that moves where a model starts (an onset),
// the RSS is smooth between the places where a time point enters and
// kinked there, often with its lowest value right beside one, and with
// the other parameters elsewhere than at the best point.  From the best
// point: the nearest such place on either side (by bisection on where
// the models are exactly 0), and local searches from just beside it.
double BoxSearch::onset_pieces(const Plan &plan, const Grid &grid, double *u, double f) {
  const int nth = static_cast<int>(plan.theta.size());
  std::vector<double> v(static_cast<size_t>(nth)), best(static_cast<size_t>(nth));
  std::copy(u, u + nth, best.begin());
  for (int j = 0; j < nth; ++j) {
    if (!grid.onset[static_cast<size_t>(j)]) continue;
    bool moved = true;
    uint64_t z0 = 0;
    for (int side = -1; side <= 1; side += 2) {
      if (moved) {  // where the models are 0 at the best point
        std::copy(best.begin(), best.end(), v.begin());
        if (!(project(plan, v.data(), false) < kNoFit)) break;
        z0 = scratch_.zeros;
        moved = false;
      }
      double inside, outside;
      if (!find_kink(plan, v.data(), j, best[j], z0, side, kPieceReach, kPieceHalvings, &inside,
                     &outside))
        continue;
      // Each side of the kink, just beside it: the other parameters
      // first, the onset held, then all of them.
      for (int far = 0; far < 2; ++far) {
        const double edge = far ? outside : inside;
        const double dir = far ? side : -side;  // away from the kink
        v[j] = std::max(0.0, std::min(1.0, edge + dir * (far ? kPieceStepNext : kPieceStep)));
        if (v[j] == edge) continue;
        double fv = project(plan, v.data(), false);
        if (!(fv < kNoFit)) continue;
        if (fv < f * (1.0 + kPieceHeld))
          fv = local_search(
              plan, v.data(), fv,
              LocalSteps{j, true, kPieceHeldGiveUpAfter, f * (1.0 + kPieceHeldGiveUp)});
        if (fv < f * (1.0 + (far ? kPieceNearNext : kPieceNear))) {
          const double fl = local_search(
              plan, v.data(), fv,
              LocalSteps{-1, true, kPieceFreeGiveUpAfter, f * (1.0 + kPieceFreeGiveUp)});
          if (fl < f) {
            f = fl;
            std::copy(v.begin(), v.end(), best.begin());
            moved = true;
          }
        }
        std::copy(best.begin(), best.end(), v.begin());
      }
    }
  }
  std::copy(best.begin(), best.end(), u);
  return f;
}

// Where the best point lies just beside a kink of an onset, the lowest
// RSS is often right at it: the time point's term is 0 there and grows
// steeply beside it (as a power of the distance below 1), too steeply for
// the local search's differences.  The kink within kEdgeWidth of the best
// point on either side is found by bisection, and the points just either
// side of it, coming close, start a local search with the onset held.
double BoxSearch::kink_edges(const Plan &plan, const Grid &grid, double *u, double f) {
  const int nth = static_cast<int>(plan.theta.size());
  std::vector<double> v(u, u + nth);
  for (int j = 0; j < nth; ++j) {
    if (!grid.onset[static_cast<size_t>(j)]) continue;
    for (int side = -1; side <= 1; side += 2) {
      std::copy(u, u + nth, v.begin());
      if (!(project(plan, v.data(), false) < kNoFit)) return f;
      const uint64_t z0 = scratch_.zeros;
      double inside, outside;
      if (!find_kink(plan, v.data(), j, u[j], z0, side, kEdgeWidth, kEdgeHalvings, &inside,
                     &outside))
        continue;
      for (int far = 0; far < 2; ++far) {
        v[j] = far ? outside : inside;
        double fv = project(plan, v.data(), false);
        if (fv < f * (1.0 + kEdgeNear)) {
          fv = local_search(plan, v.data(), fv, LocalSteps{j});
          if (fv < f) {
            f = fv;
            std::copy(v.begin(), v.end(), u);
          }
        }
        std::copy(u, u + nth, v.begin());
      }
      f = edge_distance(plan, u, f, j, 0.5 * (inside + outside), z0);
    }
  }
  return f;
}

// The best point u beside a kink of onset j (where the models are 0 as
// at z0): the RSS there varies as a power of the distance to the kink,
// which a local search's differences cannot follow (the models take
// their onsets in single precision, so the distance moves in whole
// steps of its rounding).  The distance is scaled by kEdgeScale either
// way, each time with a local search with the onset held, while that
// lowers the RSS by more than kEdgeGain.
double BoxSearch::edge_distance(const Plan &plan, double *u, double f, int j, double kink,
                                uint64_t z0) {
  const int nth = static_cast<int>(plan.theta.size());
  std::vector<double> v(u, u + nth);
  if (!(std::fabs(u[j] - kink) < kEdgeWidth)) return f;
  double here = project(plan, v.data(), false);
  if (!(here < kNoFit) || scratch_.zeros != z0) return f;
  const double dir = u[j] < kink ? -1.0 : 1.0;
  for (bool moved = true; moved;) {
    moved = false;
    for (double scale : {1.0 / kEdgeScale, kEdgeScale}) {
      // Distances that round to the same onset give the same RSS: the
      // scaling goes on past them, kEdgeSameAtMost times at most.
      double dist = std::fabs(u[j] - kink), fv = here;
      std::copy(u, u + nth, v.begin());
      for (int same = 0; fv == here && same < kEdgeSameAtMost; ++same) {
        dist *= scale;
        if (!(dist < kEdgeWidth)) break;
        v[j] = kink + dir * dist;
        fv = project(plan, v.data(), false);
      }
      if (fv == here || !(dist < kEdgeWidth) || !(fv < kNoFit) || scratch_.zeros != z0) continue;
      fv = local_search(plan, v.data(), fv, LocalSteps{j});
      if (fv < f * (1.0 - kEdgeGain)) {
        f = fv;
        std::copy(v.begin(), v.end(), u);
        here = project(plan, u, false);
        moved = true;
        break;
      }
    }
  }
  return f;
}

double BoxSearch::search(const Plan &plan, Grid &grid, std::vector<double> &best_u) {
  const int nth = static_cast<int>(plan.theta.size());
  prepare(plan);
  kept_valid_ = false;
  best_u.assign(static_cast<size_t>(nth), 0.5);
  if (nth == 0) return project(plan, best_u.data(), false);
  const size_t np = grid.points;
  grid_rss_.resize(np);
  grid_floor_.resize(np);
  u_.resize(static_cast<size_t>(nth));
  for (size_t g = 0; g < np; ++g) {
    if (!grid.basis.empty()) {
      grid_rss_[g] = solve(plan, grid.basis[g], false, &grid.columns[g * grid.stride]);
    } else {
      grid_point(grid, g, u_.data());
      grid_rss_[g] = project(plan, u_.data(), false);
    }
    grid_floor_[g] = floor_;
  }
  // The grid's local minima (the first point of a level stretch), best
  // first.
  std::vector<size_t> minima;
  std::vector<size_t> stride(static_cast<size_t>(nth), 1);
  for (int j = 1; j < nth; ++j) stride[j] = stride[j - 1] * grid.u[j - 1].size();
  for (size_t g = 0; g < np; ++g) {
    const double f = grid_rss_[g];
    if (!(f < kNoFit)) continue;
    bool lowest = true;
    for (int j = 0; j < nth && lowest; ++j) {
      const size_t n = grid.u[j].size(), at = (g / stride[j]) % n;
      if (at > 0 && !(f < grid_rss_[g - stride[j]])) lowest = false;
      if (at + 1 < n && !(f <= grid_rss_[g + stride[j]])) lowest = false;
    }
    if (lowest) minima.push_back(g);
  }
  std::stable_sort(minima.begin(), minima.end(),
                   [&](size_t a, size_t b) { return grid_rss_[a] < grid_rss_[b]; });
  double best = kNoFit;
  if (minima.empty()) return best;
  if (nth == 1) {
    const std::vector<double> &gu = grid.u[0];
    const size_t cap = options_.refinements > 0 ? options_.refinements : kMaxBrackets;
    for (size_t c = 0; c < minima.size() && c < cap; ++c) {
      const size_t g = minima[c], lo = g > 0 ? g - 1 : g, hi = g + 1 < np ? g + 1 : g;
      // A bracket too high to win, judged by the RSS without the bounds
      // of the linear parameters (no more than with them, and smoother:
      // with a bound held the RSS may dip far between grid points).
      const double floor = std::min(grid_floor_[g], std::min(grid_floor_[lo], grid_floor_[hi]));
      const double top = std::max(grid_floor_[g], std::max(grid_floor_[lo], grid_floor_[hi]));
      if (np >= kBracketGrid &&
          floor - kBracketSpread * (top - floor) > best * (1.0 + kBracketReach))
        continue;
      u_[0] = gu[g];
      const double f =
          line_search(plan, u_.data(), 0, gu[lo], gu[hi], grid_rss_[g], kBracketTolerance, true);
      if (f < best) {
        best = f;
        best_u[0] = u_[0];
      }
    }
    // Near a bound of a linear coefficient, the kink where it reaches
    // the bound, and steps over the rounding.
    bool near_bound = false;
    if (best < kNoFit) best = bound_kink(plan, best_u.data(), best, &near_bound);
    if (best < kNoFit && near_bound) best = compass(plan, best_u.data(), best);
    return best;
  }
  // More parameters: local searches from the best minima that lie apart.
  const size_t cap = options_.refinements > 0 ? options_.refinements : kStarts;
  std::vector<size_t> taken;
  std::vector<double> end;     // where the best local search ended
  std::vector<double> second;  // and the second best
  double second_f = kNoFit;
  for (size_t g : minima) {
    if (taken.size() >= cap) break;
    bool near = false;
    for (size_t t : taken) {
      bool close = true;
      for (int j = 0; j < nth && close; ++j) {
        const size_t n = grid.u[j].size();
        const long da =
            static_cast<long>((g / stride[j]) % n) - static_cast<long>((t / stride[j]) % n);
        close = std::labs(da) <= 1;
      }
      near = near || close;
    }
    if (near) continue;
    const double reach = taken.size() < 2 ? kFurtherStart : kThirdStart;
    if (!taken.empty() && !(grid_rss_[g] <= best * (1.0 + reach))) break;
    taken.push_back(g);
    grid_point(grid, g, u_.data());
    // A further start is left when a step has not brought it near the best.
    LocalSteps steps;
    if (taken.size() > 1) {
      steps.give_up_after = kFurtherGiveUpAfter;
      steps.give_up_above = best * (1.0 + kFurtherGiveUp);
    }
    const double f = local_search(plan, u_.data(), grid_rss_[g], steps);
    if (f < best) {
      if (!end.empty()) {
        second.swap(end);
        second_f = best;
      }
      best = f;
      end = u_;
    } else if (f < second_f) {
      second = u_;
      second_f = f;
    }
  }
  if (end.empty()) return best;
  // The onsets' kinks: from a second end nearly as low in another stretch
  // of an onset (the best minimum may lie beside its stretch rather than
  // the best end's), then from the best end.
  if (!second.empty() && second_f < best * (1.0 + kSecondEnd) &&
      zeros_at(plan, second.data()) != zeros_at(plan, end.data())) {
    double f = hold_onsets(plan, grid, second.data(), second_f);
    f = onset_pieces(plan, grid, second.data(), f);
    if (f < best) {
      best = f;
      end.swap(second);
    }
  }
  best = hold_onsets(plan, grid, end.data(), best);
  best = onset_pieces(plan, grid, end.data(), best);
  best = kink_edges(plan, grid, end.data(), best);
  best_u = end;
  return best;
}

double BoxSearch::model_rss(const double *params) {
  const size_t m = static_cast<size_t>(m_);
  std::copy(params, params + full_.size(), full_.begin());
  std::vector<double> &sum = res_;
  std::fill(sum.begin(), sum.end(), 0.0);
  peaks_.assign(terms_.size(), 0.0);
  for (size_t t = 0; t < terms_.size(); ++t) {
    evaluate_term(t, out_.data());
    for (size_t i = 0; i < m; ++i) {
      sum[i] += out_[i];
      peaks_[t] = std::max(peaks_[t], std::fabs(static_cast<double>(out_[i])));
    }
  }
  peaks_valid_ = true;
  double rss = 0.0;
  for (size_t i = 0; i < m; ++i) {
    const double r = static_cast<double>(data_[i]) - sum[i];
    rss += r * r;
  }
  return std::isfinite(rss) ? rss : kNoFit;
}

// This series' bounds: the data-scaled parameters' widened to its own
// largest finite |value|.
void BoxSearch::set_bounds() {
  double top = 0.0;
  for (int i = 0; i < m_; ++i)
    if (std::isfinite(data_[i])) top = std::max(top, std::fabs(static_cast<double>(data_[i])));
  for (size_t k = 0; k < lo_.size(); ++k) {
    lo_[k] = box_.lo[k];
    hi_[k] = box_.hi[k];
    if (!(reach_[k] > 0.0)) continue;
    const double w = std::min(reach_[k] * top, static_cast<double>(FLT_MAX));
    if (lo_[k] < 0.0) lo_[k] = std::min(lo_[k], -w);
    if (hi_[k] > 0.0) hi_[k] = std::max(hi_[k], w);
  }
}

double BoxSearch::fit(const float *data, double *params) {
  data_ = data;
  peaks_valid_ = false;
  set_bounds();
  double top = 0.0;
  for (int i = 0; i < m_; ++i) top = std::max(top, std::fabs(static_cast<double>(data_[i])));
  const double rounding = 1e-6 * top;  // the models' single-precision rounding at this scale
  std::vector<double> &u = best_u_;
  std::vector<double> start;  // where the search over every free parameter starts
  double f = search(projected_, projected_grid_, u);
  if (f < kNoFit)
    f = projected_.theta.size() == 1 ? reproject(projected_, u.data(), true)
                                     : project(projected_, u.data(), true);
  if (f <= exact_squares_) f = 0.0;  // an exact fit, up to the projection's rounding
  if (f < kNoFit) {
    for (size_t b = 0; b < projected_.beta.size(); ++b) full_[projected_.beta[b]] = beta_[b];
    std::copy(full_.begin(), full_.end(), params);
    // The models themselves must agree with the projection, up to their
    // single-precision rounding: a parameter taken for linear that is not
    // so over the whole box would show here.
    if (projected_.beta.empty() ||
        model_rss(params) <= kModelAgrees * f + m_ * rounding * rounding) {
      data_ = nullptr;
      return f;
    }
    for (int k : full_plan_.theta)
      start.push_back(std::max(0.0, std::min(1.0, (params[k] - lo_[k]) / (hi_[k] - lo_[k]))));
  }
  // Otherwise search every free parameter, from the exact solution
  // brought back inside the box too.
  if (!full_grid_made_) {
    make_grid(full_plan_, full_grid_);
    full_grid_.basis.clear();  // the data-scaled bounds change the points
    full_grid_made_ = true;
  }
  f = search(full_plan_, full_grid_, u);
  if (!start.empty()) {
    const double fs =
        local_search(full_plan_, start.data(), project(full_plan_, start.data(), false));
    if (fs < f) {
      f = fs;
      u = start;
    }
  }
  if (!(f < kNoFit)) {
    data_ = nullptr;
    return kNoFit;
  }
  set_theta(full_plan_, u.data());
  std::copy(full_.begin(), full_.end(), params);
  const double rss = model_rss(params);
  data_ = nullptr;
  return rss;
}

}  // namespace krvex
