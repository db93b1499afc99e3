// depth_edt.cpp -- separable squared Euclidean distance transform by the
// lower envelope of parabolas ("marching parabolas"), line by line and
// segment by segment along x, then y, then z, with anisotropic voxel sizes.
//
// The x and y passes go plane by plane, so that a plane is still in cache
// when its y pass comes.  The y and z passes copy blocks of neighbouring
// lines into small work buffers row by row (contiguous runs of the volume
// rather than one strided line at a time), the values transposed on the
// way four by four so that each line lies contiguous there, transform
// each line and copy the block back; label changes are found for a whole
// row of a block at once.  Every line is thus transformed where its
// samples are contiguous, and its segments are checked, copied,
// remembered and written back as plain runs of memory.  Runs of unreached
// samples are transformed once per length and pass; other segments whose
// samples repeat those of a recent segment (as neighbouring lines of
// piecewise even images do) take its values, once the samples are found
// equal bit for bit.  Per pass, tables hold the positions i*d, their
// squares and the crossing divisors; where the divisors are all floats
// (voxel sizes such as 0.5, 1 or 2 mm), crossings are divided in single
// precision, which gives the same floats.  Each sample's crossing with its
// left neighbour (the first comparison it needs) is worked out ahead, two
// or four at a time.  The results are those of the plain algorithm, bit
// for bit.  All work memory is obtained once per call.
#include "depth_driver.h"
#include "libvolcore.h"
#include "depth_private.h"
#include "thd_dataset.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

const float kFar = DEPTH_FAR_VALUE;
const float kMinusInf = -std::numeric_limits<float>::infinity();
const float kPlusInf = std::numeric_limits<float>::infinity();

// Lines copied together (one row of the block holds this many
// neighbouring voxels) in the y and z passes.
const int kBlockLines = 32;
// Longest segment whose transform is remembered (per pass) when all its
// samples are unreached.
const int kCacheLongest = 256;

// What the transform of a line needs of the voxel size d, for offsets i
// up to a line's length plus its two boundary samples: the position i*d
// in single precision, its square in double precision, and the divisor
// i*2d of a crossing in double precision and, when every one of them is
// a float (as with sizes that are powers of two), in single precision
// too.  Filled once per pass.
struct Spacing {
  float d = 0.0f;
  // Positions rise with i (a positive, finite size): the parabola of each
  // position can then be found from the boundaries directly.
  bool rising = false;
  double inverse = 0.0;  // 1/d, for a first guess only
  int count = 0;
  float *x = nullptr;
  double *x2 = nullptr;  // from -(count - 1) on: (-i*d)^2 is (i*d)^2
  double *span = nullptr;
  float *span_single = nullptr;  // span in single precision, exactly (when single)
  bool single = false;           // every span is a float
  bool obtain(int n) {
    count = n + 2;
    x = static_cast<float *>(std::malloc(sizeof(float) * static_cast<size_t>(count)));
    x2_block = static_cast<double *>(std::malloc(sizeof(double) * 2 * static_cast<size_t>(count)));
    x2 = x2_block == nullptr ? nullptr : x2_block + count;
    span = static_cast<double *>(std::malloc(sizeof(double) * static_cast<size_t>(count)));
    span_single = static_cast<float *>(std::malloc(sizeof(float) * static_cast<size_t>(count)));
    return x != nullptr && x2 != nullptr && span != nullptr && span_single != nullptr;
  }
  void set(float spacing) {
    d = spacing;
    rising = d > 0.0f && d <= std::numeric_limits<float>::max();
    inverse = rising ? 1.0 / static_cast<double>(d) : 0.0;
    const double twice_d = 2.0 * static_cast<double>(d);
    for (int i = 0; i < count; ++i) {
      x[i] = static_cast<float>(i) * d;
      x2[i] = static_cast<double>(x[i]) * static_cast<double>(x[i]);
      x2[-i] = x2[i];
      span[i] = static_cast<double>(i) * twice_d;
    }
    single = true;
    for (int i = 0; i < count; ++i) {
      span_single[i] = static_cast<float>(span[i]);
      single = single && static_cast<double>(span_single[i]) == span[i];
    }
  }
  void release() {
    std::free(x);
    std::free(x2_block);
    std::free(span);
    std::free(span_single);
    x = span_single = nullptr;
    x2 = x2_block = span = nullptr;
  }
  double *x2_block = nullptr;  // what x2 lies in
};

// Work arrays of the one-dimensional transform for lines of up to n
// samples (n + 2 with the boundary samples of a segment).
struct LineWork {
  float *f = nullptr;     // samples of one segment, with its boundary zeros
  float *g = nullptr;     // transformed samples
  float *z = nullptr;     // envelope boundaries (m + 1, and room to read 3 more)
  int *v = nullptr;       // envelope parabolas (m)
  double *a = nullptr;    // parabola heights A(i) (m)
  double *av = nullptr;   // heights of the envelope's parabolas (m)
  double *fv = nullptr;   // samples of the envelope's parabolas (m)
  float *near = nullptr;  // crossings of neighbouring parabolas (m)
  int *starts = nullptr;  // boundaries by the first position past them (m + 1)
  // How irregularly the positions of recent segments walked along their
  // boundaries: changes of the step per position, over a decaying window,
  // measured on every kSampleEvery-th segment.
  double walk_changes = 0.0, walk_positions = 0.0;
  unsigned segments = 0;
  bool obtain(int n) {
    size_t m = static_cast<size_t>(n) + 2;
    f = static_cast<float *>(std::malloc(sizeof(float) * m));
    g = static_cast<float *>(std::malloc(sizeof(float) * m));
    z = static_cast<float *>(std::malloc(sizeof(float) * (m + 4)));
    v = static_cast<int *>(std::malloc(sizeof(int) * m));
    a = static_cast<double *>(std::malloc(sizeof(double) * m));
    av = static_cast<double *>(std::malloc(sizeof(double) * m));
    fv = static_cast<double *>(std::malloc(sizeof(double) * m));
    near = static_cast<float *>(std::malloc(sizeof(float) * m));
    starts = static_cast<int *>(std::malloc(sizeof(int) * (m + 1)));
    return f != nullptr && g != nullptr && z != nullptr && v != nullptr && a != nullptr &&
           av != nullptr && fv != nullptr && near != nullptr && starts != nullptr;
  }
  void release() {
    std::free(f);
    std::free(g);
    std::free(z);
    std::free(v);
    std::free(a);
    std::free(av);
    std::free(fv);
    std::free(near);
    std::free(starts);
    near = nullptr;
    starts = nullptr;
    f = g = z = nullptr;
    v = nullptr;
    a = av = fv = nullptr;
  }
};

// Crossing of the parabolas of q and p (p < q), in mm: the difference of
// the heights rounded to single precision, divided in double precision by
// (q - p) * 2d, rounded to single precision.
// The division stays on purpose (crossing_single divides in single
// precision where that is exact).  A product with a tabled reciprocal
// rounds to the same float unless it lies within a few units in its last
// place of a point halfway between two floats (about one crossing in
// 2^24), so a product checked for that could stand for the quotient bit
// for bit; but on the benchmark volumes the check cost more than the
// division's latency saved (the comparisons that build the envelope wait
// mostly on mispredicted branches), and even an unchecked product gained
// under 3 %.
inline float crossing(double aq, double ap, double span) {
  const float diff = static_cast<float>(aq - ap);
  return static_cast<float>(static_cast<double>(diff) / span);
}

// The same crossing when the divisor is a float: divided in single
// precision, to the same float.  The quotient of two floats rounded to
// double and then to float is the quotient rounded once to float, since
// double has more than twice the precision of float plus two bits (such
// a double rounding is innocuous for division, subnormal and overflowing
// results included).  Single precision divisions are quicker, four at a
// time, and their latency is shorter where a removal waits on one.
inline float crossing_single(double aq, double ap, float span) {
  const float diff = static_cast<float>(aq - ap);
  return diff / span;
}

// The first position q in [0, m] with zb < x[q] (m when there is none),
// on rising positions.
inline int first_past(float zb, const Spacing &s, int m) {
  const double guess = static_cast<double>(zb) * s.inverse;
  int q = !(guess < m) ? m : guess < 0.0 ? 0 : static_cast<int>(guess);
  while (q < m && !(zb < s.x[q])) ++q;
  while (q > 0 && zb < s.x[q - 1]) --q;
  return q;
}

// The choice between walking and counting (envelope_of_heights): one
// segment in kSampleEvery walks and is measured; counting is chosen when
// the step changed at more than kIrregular of the positions measured,
// older ones weighing less by kWindowDecay per measured segment.
const unsigned kSampleEvery = 16;
const double kIrregular = 0.25;
const double kWindowDecay = 0.9;

// Longest segment whose boundaries are placed by counting (for longer
// ones the guess below could be further off).
const int kCountedLongest = 1 << 22;

// For rising positions and boundaries z[1..last] without NaN (so rising
// too): starts[q] = how many boundaries have q as the first position past
// them, q in [0, m].  False, with starts unusable, when a boundary is NaN.
bool count_boundaries(const float *z, int last, int m, const Spacing &s, int *starts) {
  std::memset(starts, 0, sizeof(int) * (static_cast<size_t>(m) + 1));
#ifdef __SSE2__
  // Four at a time: with u = zb/d, the answer is floor(u) + 1 or + 2 and
  // the guess e from 1/d is floor(u) but near whole numbers, so the answer
  // is mostly e plus the number of x[e], x[e + 1] not above zb.  Every
  // answer is checked, and searched for when the check fails.  The last
  // group reads up to three values past the boundaries (z has room).
  const __m128d inverse = _mm_set1_pd(s.inverse);
  const __m128d top = _mm_set1_pd(static_cast<double>(m));
  const __m128d zero = _mm_setzero_pd();
  const __m128 d = _mm_set1_ps(s.d);
  const __m128i one = _mm_set1_epi32(1);
  const __m128i mm = _mm_set1_epi32(m);
  alignas(16) int first[4];
  for (int b = 1; b <= last; b += 4) {
    const int valid = last + 1 - b < 4 ? (1 << (last + 1 - b)) - 1 : 15;
    const __m128 zb = _mm_loadu_ps(z + b);
    if (_mm_movemask_ps(_mm_cmpunord_ps(zb, zb)) & valid) return false;
    const __m128d lo = _mm_min_pd(_mm_max_pd(_mm_mul_pd(_mm_cvtps_pd(zb), inverse), zero), top);
    const __m128d hi =
        _mm_min_pd(_mm_max_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(zb, zb)), inverse), zero), top);
    const __m128i e = _mm_unpacklo_epi64(_mm_cvttpd_epi32(lo), _mm_cvttpd_epi32(hi));
    const __m128 xe = _mm_mul_ps(_mm_cvtepi32_ps(e), d);
    const __m128 xe1 = _mm_mul_ps(_mm_cvtepi32_ps(_mm_add_epi32(e, one)), d);
    __m128i q = _mm_sub_epi32(e, _mm_castps_si128(_mm_cmple_ps(xe, zb)));
    q = _mm_sub_epi32(q, _mm_castps_si128(_mm_cmple_ps(xe1, zb)));
    const __m128i over = _mm_cmpgt_epi32(q, mm);
    q = _mm_or_si128(_mm_and_si128(over, mm), _mm_andnot_si128(over, q));
    // Check: q is 0 or x[q - 1] <= zb, and q is m or zb < x[q].
    const __m128 xq = _mm_mul_ps(_mm_cvtepi32_ps(q), d);
    const __m128 xb = _mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(q, one)), d);
    const __m128i at_start = _mm_cmpeq_epi32(q, _mm_setzero_si128());
    const __m128i at_end = _mm_cmpeq_epi32(q, mm);
    const __m128i ok = _mm_and_si128(_mm_or_si128(at_start, _mm_castps_si128(_mm_cmple_ps(xb, zb))),
                                     _mm_or_si128(at_end, _mm_castps_si128(_mm_cmplt_ps(zb, xq))));
    _mm_store_si128(reinterpret_cast<__m128i *>(first), q);
    if ((_mm_movemask_ps(_mm_castsi128_ps(ok)) & valid) != valid)
      for (int i = 0; i < 4; ++i)
        if (valid & (1 << i)) first[i] = first_past(z[b + i], s, m);
    if (valid == 15) {
      ++starts[first[0]];
      ++starts[first[1]];
      ++starts[first[2]];
      ++starts[first[3]];
    } else {
      for (int i = 0; valid & (1 << i); ++i) ++starts[first[i]];
    }
  }
#else
  for (int b = 1; b <= last; ++b) {
    const float zb = z[b];
    if (zb != zb) return false;
    ++starts[first_past(zb, s, m)];
  }
#endif
  return true;
}

// How many of the n values are 0 (either zero): a pass of its own, four
// at a time, rather than a running minimum in the loop that writes them,
// whose chain of dependent comparisons would set that loop's pace.
int count_zeros(const float *values, int n) {
  int zeros = 0, i = 0;
#ifdef __SSE2__
  const __m128 zero = _mm_setzero_ps();
  __m128 seen = _mm_setzero_ps();
  for (; i + 4 <= n; i += 4) seen = _mm_or_ps(seen, _mm_cmpeq_ps(_mm_loadu_ps(values + i), zero));
  if (_mm_movemask_ps(seen) == 0) {
    for (int j = i; j < n; ++j) zeros += values[j] == 0.0f;
    return zeros;
  }
  i = 0;
#endif
  for (; i < n; ++i) zeros += values[i] == 0.0f;
  return zeros;
}

// near[q] = the crossing of the parabolas of q and q - 1, for q in
// [1, m), side by side; with kSingle in single precision (the divisors
// being floats).
template <bool kSingle>
void neighbour_crossings(const double *a, int m, const Spacing &s, float *near) {
  int q = 1;
#ifdef __SSE2__
  if (kSingle) {
    const __m128 step4 = _mm_set1_ps(s.span_single[1]);
    for (; q + 4 <= m; q += 4) {
      const __m128d lo = _mm_sub_pd(_mm_loadu_pd(a + q), _mm_loadu_pd(a + q - 1));
      const __m128d hi = _mm_sub_pd(_mm_loadu_pd(a + q + 2), _mm_loadu_pd(a + q + 1));
      const __m128 diff = _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
      _mm_storeu_ps(near + q, _mm_div_ps(diff, step4));
    }
  } else {
    const __m128d step2 = _mm_set1_pd(s.span[1]);
    for (; q + 2 <= m; q += 2) {
      const __m128d diff = _mm_sub_pd(_mm_loadu_pd(a + q), _mm_loadu_pd(a + q - 1));
      const __m128d wide = _mm_cvtps_pd(_mm_cvtpd_ps(diff));
      const __m128 c = _mm_cvtpd_ps(_mm_div_pd(wide, step2));
      _mm_storel_pi(reinterpret_cast<__m64 *>(near + q), c);
    }
  }
#endif
  for (; q < m; ++q)
    near[q] = kSingle ? crossing_single(a[q], a[q - 1], s.span_single[1])
                      : crossing(a[q], a[q - 1], s.span[1]);
}

// The lower envelope of the parabolas of f (heights in w.a): parabolas
// w.v[0..k], their heights w.av and samples w.fv, and the boundaries
// w.z[1..k] between them.  Returns k.  With kSingle the crossings are
// divided in single precision (the same floats).
template <bool kSingle>
int build_envelope(const float *f, int m, const Spacing &s, LineWork &w) {
  int *v = w.v;
  float *z = w.z;
  const double *a = w.a;
  double *av = w.av;
  double *fv = w.fv;
  // The top of the envelope is q - 1 when q comes: its crossing with q is
  // the first one q needs.  Those are worked out ahead, side by side, so
  // that the first comparison of each q waits for no division.
  const float *near = w.near;
  neighbour_crossings<kSingle>(a, m, s, w.near);
  int k = 0;
  v[0] = 0;
  av[0] = a[0];
  // The first parabola stays: no comparison with NaN holds, so the loop
  // below needs no test of k of its own (one branch to leave it by, which
  // mispredicts less than two where the envelope shrinks to one parabola
  // at each new sample).
  z[0] = std::numeric_limits<float>::quiet_NaN();
  fv[0] = static_cast<double>(f[0]);
  for (int q = 1; q < m; ++q) {
    const double aq = a[q];
    float c = near[q];
    while (z[k] >= c) {  // ties remove
      --k;
      c = kSingle ? crossing_single(aq, av[k], s.span_single[q - v[k]])
                  : crossing(aq, av[k], s.span[q - v[k]]);
    }
    ++k;
    v[k] = q;
    av[k] = aq;
    fv[k] = static_cast<double>(f[q]);
    z[k] = c;
  }
  return k;
}

// g[q] = min over p of f[p] + ((q - p)*d)^2 for q in [0, m), by the lower
// envelope of the parabolas, with the caller's work arrays.  Samples
// lo <= q < hi are written, to out[q - lo]; returns how many of them are
// 0.
// The heights A(i) = f[i] + (i*d)^2 are in w.a already.
int envelope_of_heights(const float *f, int m, const Spacing &s, LineWork &w, float *out, int lo,
                        int hi) {
  if (m <= 0) return 0;
  const int last = s.single ? build_envelope<true>(f, m, s, w) : build_envelope<false>(f, m, s, w);
  const int *v = w.v;
  float *z = w.z;
  const double *fv = w.fv;
  const float *x = s.x;
  const double *x2 = s.x2;
  int k;
  int *starts = w.starts;
  // Walking costs a mispredicted branch at each change of step; counting
  // costs work per boundary.  Counting when recent segments walked
  // irregularly; every kSampleEvery-th segment walks and is measured.
  const bool sample = ++w.segments % kSampleEvery == 0;
  const bool irregular = w.walk_changes > kIrregular * w.walk_positions;
  if (!sample && irregular && s.rising && m < kCountedLongest &&
      count_boundaries(z, last, m, s, starts)) {
    k = 0;
    for (int q = 0; q < lo; ++q) k += starts[q];
    for (int q = lo; q < hi; ++q) {
      k += starts[q];
      const float g = static_cast<float>(fv[k] + x2[q - v[k]]);
      out[q - lo] = g;
    }
  } else if (sample) {
    z[last + 1] = kPlusInf;  // past the last boundary: the last parabola
    k = 0;
    for (int q = 0; q < lo; ++q)
      while (z[k + 1] < x[q]) ++k;
    int changes = 0, step = -1;
    for (int q = lo; q < hi; ++q) {
      const float xq = x[q];
      const int from = k;
      while (z[k + 1] < xq) ++k;  // on equality the left one wins
      changes += k - from != step;
      step = k - from;
      const float g = static_cast<float>(fv[k] + x2[q - v[k]]);
      out[q - lo] = g;
    }
    w.walk_changes = w.walk_changes * kWindowDecay + changes;
    w.walk_positions = w.walk_positions * kWindowDecay + (hi - lo);
  } else {
    z[last + 1] = kPlusInf;  // past the last boundary: the last parabola
    k = 0;
    for (int q = 0; q < lo; ++q)
      while (z[k + 1] < x[q]) ++k;
    for (int q = lo; q < hi; ++q) {
      const float xq = x[q];
      while (z[k + 1] < xq) ++k;  // on equality the left one wins
      const float g = static_cast<float>(fv[k] + x2[q - v[k]]);
      out[q - lo] = g;
    }
  }
  return count_zeros(out, hi - lo);
}

// A(i) = f[i] + (i*d)^2: i*d in single precision, square and sum in
// double precision.
inline double height(float f, const Spacing &s, int i) { return static_cast<double>(f) + s.x2[i]; }

// a[i] = height(f[i], s, first + i) for i < n, two at a time.
void fill_heights(const float *f, int n, const Spacing &s, int first, double *a) {
  const double *x2 = s.x2 + first;
  int i = 0;
#ifdef __SSE2__
  for (; i + 2 <= n; i += 2) {
    // Two floats at f + i, which need not be aligned as a double.
    const __m128 two = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(f + i)));
    _mm_storeu_pd(a + i, _mm_add_pd(_mm_cvtps_pd(two), _mm_loadu_pd(x2 + i)));
  }
#endif
  for (; i < n; ++i) a[i] = static_cast<double>(f[i]) + x2[i];
}

int envelope_transform(const float *f, int m, const Spacing &s, LineWork &w, float *out, int lo,
                       int hi) {
  fill_heights(f, m, s, 0, w.a);
  return envelope_of_heights(f, m, s, w, out, lo, hi);
}

// Transforms of segments whose samples are all unreached depend only on
// the length and on which ends are bounded: remembered per pass.
struct SegmentCache {
  float *store = nullptr;  // per (ends, length): length values
  int *zeros = nullptr;    // per (ends, length): how many values are 0, or -1 (not yet known)
  int longest = 0;
  bool obtain(int n) {
    longest = n < kCacheLongest ? n : kCacheLongest;
    size_t per_ends = static_cast<size_t>(longest) * (longest + 1) / 2;
    store = static_cast<float *>(std::malloc(sizeof(float) * 4 * per_ends));
    zeros = static_cast<int *>(std::malloc(sizeof(int) * 4 * static_cast<size_t>(longest + 1)));
    return store != nullptr && zeros != nullptr;
  }
  void reset() { std::memset(zeros, 0xff, sizeof(int) * 4 * static_cast<size_t>(longest + 1)); }
  // The values of a segment of `len` unreached samples, and how many of
  // them are 0; NULL when too long.
  const float *lookup(int len, int lead, int trail, const Spacing &s, LineWork &w,
                      int *zero_count) {
    if (len > longest) return nullptr;
    const int ends = lead * 2 + trail;
    float *at = store + ends * (static_cast<size_t>(longest) * (longest + 1) / 2) +
                static_cast<size_t>(len) * (len - 1) / 2;
    int &count = zeros[ends * (longest + 1) + len];
    if (count < 0) {
      const int m = lead + len + trail;
      for (int i = 0; i < m; ++i) w.f[i] = kFar;
      if (lead) w.f[0] = 0.0f;
      if (trail) w.f[m - 1] = 0.0f;
      count = envelope_transform(w.f, m, s, w, at, lead, lead + len);
    }
    *zero_count = count;
    return at;
  }
  ~SegmentCache() {
    std::free(store);
    std::free(zeros);
  }
};

// Remembering recent segments pays when more than one in kFoundShare of
// the samples looked up are found, a segment counting kSegmentSamples
// samples more than it holds (the part of its transform that does not
// grow with its length).
const int kFoundShare = 6;
const int kSegmentSamples = 8;
// Windows skipped after one in which remembering did not pay: one, and
// twice as many as the last time after each further such window, up to
// kLongestRest.
const int kLongestRest = 32;

// Transforms of recent segments, remembered by their samples for one
// pass (within a pass the transform of a segment depends on nothing
// else): neighbouring lines of a volume often hold the same samples.  An
// entry keeps a segment's samples, compared bit for bit before its values
// are reused, and its values, in a ring where newer entries write over
// the oldest; it is found through a slot chosen by a hash of the samples,
// the length and the ends.
struct SegmentMemo {
  struct Slot {
    uint64_t key;
    uint64_t at;  // where the entry starts, in floats written to the ring before it
    int len, ends, zeros;
  };
  Slot *slots = nullptr;
  float *ring = nullptr;
  size_t slot_count = 0, ring_size = 0;  // powers of two
  int slot_shift = 64;
  int longest = 0;       // longest segment remembered
  uint64_t written = 0;  // floats written to the ring so far
  // Whether remembering pays is judged per window of samples (as many as
  // the ring holds): in a window where it is on, enough of the samples
  // looked up must be found; else it rests for some windows, and the
  // first window after a rest (or a reset) only fills the ring.
  long window = 0, left = 0;   // samples per window, left in this one
  long found = 0, looked = 0;  // in this window: samples found, looked up (with kSegmentSamples)
  bool on = true, filling = true;
  int resting = 0, next_rest = 1;
  // Room for about `floats` floats (a power of two is taken).
  bool obtain(size_t floats) {
    ring_size = size_t(1) << 12;
    while (ring_size < floats && ring_size < (size_t(1) << 21)) ring_size *= 2;
    slot_count = ring_size / 64;
    slot_shift = 64 - __builtin_ctzll(slot_count);
    longest = static_cast<int>(ring_size / 16);
    window = static_cast<long>(ring_size / 2);
    slots = static_cast<Slot *>(std::malloc(sizeof(Slot) * slot_count));
    ring = static_cast<float *>(std::malloc(sizeof(float) * ring_size));
    return slots != nullptr && ring != nullptr;
  }
  void reset() {
    std::memset(slots, 0, sizeof(Slot) * slot_count);  // length 0: empty
    written = 0;
    left = window;
    found = looked = 0;
    on = filling = true;
    next_rest = 1;
  }
  // Whether a segment of `len` samples is to be looked up and remembered.
  bool use(int len) {
    left -= len;
    if (left < 0) next_window();
    return on;
  }
  void next_window() {
    if (!on) {
      on = filling = --resting == 0;
    } else if (filling) {
      filling = false;
    } else if (found * kFoundShare <= looked) {
      on = false;
      resting = next_rest;
      next_rest = next_rest < kLongestRest ? 2 * next_rest : kLongestRest;
    } else {
      next_rest = 1;
    }
    left = window;
    found = looked = 0;
  }
  Slot &slot_of(uint64_t key) { return slots[(key * 0x9E3779B97F4A7C15ull) >> slot_shift]; }
  // The values remembered for the `len` samples f with these ends and
  // key, and how many of them are 0; NULL when not remembered.
  const float *recall(uint64_t key, const float *f, int len, int ends, int *zero_count) {
    const Slot &e = slot_of(key);
    looked += len + kSegmentSamples;
    if (e.key != key || e.len != len || e.ends != ends || written > e.at + ring_size)
      return nullptr;
    const float *at = ring + (e.at & (ring_size - 1));
    if (std::memcmp(at, f, sizeof(float) * static_cast<size_t>(len)) != 0) return nullptr;
    *zero_count = e.zeros;
    found += len + kSegmentSamples;
    return at + len;
  }
  // Remember the values of the samples f.
  void remember(uint64_t key, const float *f, int len, int ends, const float *values,
                int zero_count) {
    const size_t size = 2 * static_cast<size_t>(len);
    if ((written & (ring_size - 1)) + size > ring_size)  // no entry across the end
      written = (written | (ring_size - 1)) + 1;
    Slot &e = slot_of(key);
    e.key = key;
    e.at = written;
    e.len = len;
    e.ends = ends;
    e.zeros = zero_count;
    float *at = ring + (written & (ring_size - 1));
    std::memcpy(at, f, sizeof(float) * static_cast<size_t>(len));
    std::memcpy(at + len, values, sizeof(float) * static_cast<size_t>(len));
    written += size;
  }
  ~SegmentMemo() {
    std::free(slots);
    std::free(ring);
  }
};

// The first index from `from` on (at most n) whose label is not `label`,
// on a contiguous line.
inline int run_end(const int *labels, int from, int n, int label) {
  int i = from;
#ifdef __SSE2__
  const __m128i same = _mm_set1_epi32(label);
  for (; i + 4 <= n; i += 4) {
    const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i *>(labels + i));
    const int equal = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(four, same)));
    if (equal != 15) return i + __builtin_ctz(~equal & 15);
  }
#endif
  while (i < n && labels[i] == label) ++i;
  return i;
}

// A hash of the bits of n floats: four lanes of sums and sums of sums.
inline uint64_t samples_hash(const float *f, int n) {
  uint32_t sum[4] = {0, 0, 0, 0}, sums[4] = {0, 0, 0, 0};
  int i = 0;
#ifdef __SSE2__
  __m128i s = _mm_setzero_si128(), t = _mm_setzero_si128();
  for (; i + 4 <= n; i += 4) {
    s = _mm_add_epi32(s, _mm_loadu_si128(reinterpret_cast<const __m128i *>(f + i)));
    t = _mm_add_epi32(t, s);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i *>(sum), s);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(sums), t);
#endif
  for (; i < n; ++i) {
    uint32_t bits;
    std::memcpy(&bits, f + i, sizeof bits);
    sum[i & 3] += bits;
    sums[i & 3] += sum[i & 3];
  }
  const uint64_t a = (static_cast<uint64_t>(sum[0]) << 32 | sum[1]) ^
                     ((static_cast<uint64_t>(sums[2]) << 32 | sums[3]) * 0x165667B19E3779F9ull);
  const uint64_t b = (static_cast<uint64_t>(sums[0]) << 32 | sums[1]) ^
                     ((static_cast<uint64_t>(sum[2]) << 32 | sum[3]) * 0xD6E8FEB86659FD93ull);
  return (a * 0xC2B2AE3D27D4EB4Full) ^ (b + (b >> 29));
}

// Whether all n floats are the far value.
inline bool all_far(const float *f, int n) {
  if (n > 0 && f[0] != kFar) return false;  // the common case, at once
  int i = 0;
#ifdef __SSE2__
  const __m128 far = _mm_set1_ps(kFar);
  __m128 same = _mm_castsi128_ps(_mm_set1_epi32(-1));
  for (; i + 4 <= n; i += 4) same = _mm_and_ps(same, _mm_cmpeq_ps(_mm_loadu_ps(f + i), far));
  if (_mm_movemask_ps(same) != 15) return false;
#endif
  bool far_only = true;
  for (; i < n; ++i) far_only &= f[i] == kFar;
  return far_only;
}

// One segment of a line: `len` contiguous voxels from `seg`, with a zero
// sample before them when lead is 1 and after them when trail is 1.
// Values are replaced in place; with kAllFar they are taken as unreached
// without being read.  Returns how many of the new values are 0.
template <bool kAllFar>
int transform_segment(float *seg, int len, int lead, int trail, const Spacing &s, LineWork &w,
                      SegmentCache *cache, SegmentMemo *memory) {
  const int m = lead + len + trail;
  const int ends = lead * 2 + trail;
  int zeros = 0;
  // Whether the segment counts towards remembering, and may be found
  // remembered (never when unreached); its samples are looked up where
  // they are, and copied to the work arrays only when transformed.
  const bool considered =
      !kAllFar && memory != nullptr && len <= memory->longest && memory->use(len);
  const bool unreached = kAllFar || all_far(seg, len);
  const bool memo = considered && !unreached;
  uint64_t key = 0;
  if (memo) {
    key = samples_hash(seg, len) ^ (static_cast<uint64_t>(len) << 2 | static_cast<uint64_t>(ends));
    const float *known = memory->recall(key, seg, len, ends, &zeros);
    if (known != nullptr) {
      std::memcpy(seg, known, sizeof(float) * static_cast<size_t>(len));
      return zeros;
    }
  }
  if (unreached && cache != nullptr) {
    const float *known = cache->lookup(len, lead, trail, s, w, &zeros);
    if (known != nullptr) {
      std::memcpy(seg, known, sizeof(float) * static_cast<size_t>(len));
      return zeros;
    }
    // Too long to be remembered: transformed below.
  }
  float *f = w.f + lead;
  if (kAllFar)
    for (int i = 0; i < len; ++i) f[i] = kFar;
  else
    std::memcpy(f, seg, sizeof(float) * static_cast<size_t>(len));
  fill_heights(f, len, s, lead, w.a + lead);
  if (lead) {
    w.f[0] = 0.0f;
    w.a[0] = height(0.0f, s, 0);
  }
  if (trail) {
    w.f[m - 1] = 0.0f;
    w.a[m - 1] = height(0.0f, s, m - 1);
  }
  zeros = envelope_of_heights(w.f, m, s, w, seg, lead, lead + len);
  if (memo) memory->remember(key, f, len, ends, seg, zeros);
  return zeros;
}

// The line pass on a line of n contiguous voxels whose i-th label lies at
// i*label_stride: transform each segment (maximal run of equal labels) on
// its own, with a zero sample standing for the voxel beyond each bounded
// end.  Values are replaced in place; with kAllFar they are taken as
// unreached without being read (the first pass, which so needs no filled
// volume).
// end_of(start) gives the index just past the segment that starts at
// `start`.
template <bool kAllFar, class EndOf>
void transform_line(const int *labels, ptrdiff_t label_stride, float *values, int n, bool edge,
                    const Spacing &s, LineWork &w, SegmentCache *cache, SegmentMemo *memory,
                    EndOf end_of) {
  int zeros = 0;
  int start = 0;
  while (start < n) {
    const int label = labels[start * label_stride];
    const bool edge_bound = edge && label != 0;
    const int end = end_of(start);
    const int lead = (start > 0 || edge_bound) ? 1 : 0;
    const int trail = (end < n || edge_bound) ? 1 : 0;
    zeros +=
        transform_segment<kAllFar>(values + start, end - start, lead, trail, s, w, cache, memory);
    start = end;
  }
  // Reported once per voxel left at 0 (possible only with a zero size).
  for (int i = 0; i < zeros; ++i) std::fputs("Zero valued distance\n", stderr);
}

// A line of the volume along x (labels contiguous too).
template <bool kAllFar>
void transform_row(const int *labels, float *values, int n, bool edge, const Spacing &s,
                   LineWork &w, SegmentCache *cache) {
  transform_line<kAllFar>(labels, 1, values, n, edge, s, w, cache, nullptr,
                          [&](int start) { return run_end(labels, start + 1, n, labels[start]); });
}

// One axis's tables and remembered segments.
struct AxisWork {
  Spacing spacing;
  SegmentCache cache;
  bool obtain(int n) { return spacing.obtain(n) && cache.obtain(n); }
  void set(float d) {
    spacing.set(d);
    cache.reset();
  }
  ~AxisWork() { spacing.release(); }
};

// Work of the volume transform: line work, the tables of the axis being
// transformed (two at a time: the x and y passes go plane by plane), the
// block buffers of the y and z passes and their remembered segments.
struct VolumeWork {
  LineWork line;
  AxisWork first, second;
  SegmentMemo memo;
  int *block_labels = nullptr;
  float *block_values = nullptr;      // the block's lines, one after the other
  uint64_t *block_changes = nullptr;  // per row: the lines whose label changes there
  uint64_t *line_changes = nullptr;   // per line: the rows where its label changes
  bool obtain(int longest, int block_len, size_t memo_floats) {
    size_t cells = static_cast<size_t>(kBlockLines) * static_cast<size_t>(block_len);
    // Rows of a narrower last block keep labels of the block before: set.
    block_labels = static_cast<int *>(std::calloc(cells, sizeof(int)));
    block_values = static_cast<float *>(std::malloc(sizeof(float) * cells));
    block_changes = static_cast<uint64_t *>(std::malloc(sizeof(uint64_t) * block_len));
    line_changes = static_cast<uint64_t *>(
        std::malloc(sizeof(uint64_t) * kBlockLines * (static_cast<size_t>(block_len) / 64 + 1)));
    return line.obtain(longest) && first.obtain(longest) && second.obtain(longest) &&
           memo.obtain(memo_floats) && block_labels != nullptr && block_values != nullptr &&
           block_changes != nullptr && line_changes != nullptr;
  }
  ~VolumeWork() {
    line.release();
    std::free(block_labels);
    std::free(block_values);
    std::free(block_changes);
    std::free(line_changes);
  }
};

// For each row t > 0 of a block of n rows of kBlockLines labels, the bit
// set of the lines whose label differs from the row before.
void mark_label_changes(const int *rows, int n, uint64_t *changes) {
  static_assert(kBlockLines % 16 == 0 && kBlockLines <= 64, "one bit per line of a block");
  for (int t = 1; t < n; ++t) {
    const int *now = rows + static_cast<size_t>(t) * kBlockLines;
    const int *before = now - kBlockLines;
    uint64_t bits = 0;
#ifdef __SSE2__
    for (int g = 0; g < kBlockLines; g += 16) {
      __m128i eq[4];
      for (int q = 0; q < 4; ++q)
        eq[q] =
            _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(now + g + 4 * q)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i *>(before + g + 4 * q)));
      const __m128i packed =
          _mm_packs_epi16(_mm_packs_epi32(eq[0], eq[1]), _mm_packs_epi32(eq[2], eq[3]));
      bits |= static_cast<uint64_t>(~_mm_movemask_epi8(packed) & 0xffff) << g;
    }
#else
    for (int j = 0; j < kBlockLines; ++j) bits |= static_cast<uint64_t>(now[j] != before[j]) << j;
#endif
    changes[t] = bits;
  }
}

// The row sets of changes per line (`words` words each) from the line
// sets per row.
void sort_changes_by_line(const uint64_t *by_row, int n, int words, uint64_t *by_line) {
  std::memset(by_line, 0, sizeof(uint64_t) * kBlockLines * static_cast<size_t>(words));
  for (int t = 1; t < n; ++t)
    for (uint64_t lines = by_row[t]; lines != 0; lines &= lines - 1) {
      const int j = __builtin_ctzll(lines);
      by_line[static_cast<size_t>(j) * words + t / 64] |= uint64_t(1) << (t & 63);
    }
}

// The first row from `from` on (n when none) in a line's set of changes.
inline int next_change(const uint64_t *changes, int from, int n) {
  if (from >= n) return n;
  int word = from / 64;
  uint64_t bits = changes[word] & (~uint64_t(0) << (from & 63));
  const int last_word = (n - 1) / 64;
  while (bits == 0) {
    if (++word > last_word) return n;
    bits = changes[word];
  }
  return word * 64 + __builtin_ctzll(bits);
}

// Rows t < n of nb values (`stride` apart from `rows`) into lines j < nb
// of n values (`n` apart from `lines`): a transposition, four by four.
void rows_to_lines(const float *rows, size_t stride, int n, int nb, float *lines) {
  const size_t pitch = static_cast<size_t>(n);
  int t = 0;
#ifdef __SSE2__
  for (; t + 4 <= n; t += 4) {
    const float *r = rows + static_cast<size_t>(t) * stride;
    int j = 0;
    for (; j + 4 <= nb; j += 4) {
      __m128 a = _mm_loadu_ps(r + j), b = _mm_loadu_ps(r + stride + j),
             c = _mm_loadu_ps(r + 2 * stride + j), d = _mm_loadu_ps(r + 3 * stride + j);
      _MM_TRANSPOSE4_PS(a, b, c, d);
      float *l = lines + static_cast<size_t>(j) * pitch + t;
      _mm_storeu_ps(l, a);
      _mm_storeu_ps(l + pitch, b);
      _mm_storeu_ps(l + 2 * pitch, c);
      _mm_storeu_ps(l + 3 * pitch, d);
    }
    for (; j < nb; ++j)
      for (int e = 0; e < 4; ++e) lines[static_cast<size_t>(j) * pitch + t + e] = r[e * stride + j];
  }
#endif
  for (; t < n; ++t)
    for (int j = 0; j < nb; ++j)
      lines[static_cast<size_t>(j) * pitch + t] = rows[static_cast<size_t>(t) * stride + j];
}

// The inverse of rows_to_lines.
void lines_to_rows(const float *lines, int n, int nb, float *rows, size_t stride) {
  const size_t pitch = static_cast<size_t>(n);
  int t = 0;
#ifdef __SSE2__
  for (; t + 4 <= n; t += 4) {
    float *r = rows + static_cast<size_t>(t) * stride;
    int j = 0;
    for (; j + 4 <= nb; j += 4) {
      const float *l = lines + static_cast<size_t>(j) * pitch + t;
      __m128 a = _mm_loadu_ps(l), b = _mm_loadu_ps(l + pitch), c = _mm_loadu_ps(l + 2 * pitch),
             d = _mm_loadu_ps(l + 3 * pitch);
      _MM_TRANSPOSE4_PS(a, b, c, d);
      _mm_storeu_ps(r + j, a);
      _mm_storeu_ps(r + stride + j, b);
      _mm_storeu_ps(r + 2 * stride + j, c);
      _mm_storeu_ps(r + 3 * stride + j, d);
    }
    for (; j < nb; ++j)
      for (int e = 0; e < 4; ++e) r[e * stride + j] = lines[static_cast<size_t>(j) * pitch + t + e];
  }
#endif
  for (; t < n; ++t)
    for (int j = 0; j < nb; ++j)
      rows[static_cast<size_t>(t) * stride + j] = lines[static_cast<size_t>(j) * pitch + t];
}

// One pass along a strided axis.  The volume is `outer` groups (`group`
// voxels apart) of `inner` contiguous voxels repeated n times `stride`
// apart along the axis: y pass inner = nx, stride = nx, outer = nz (or one
// plane at a time); z pass inner = nx*ny, stride = nx*ny, outer = 1.
// kBlockLines neighbouring lines are copied row by row (contiguous runs)
// into the block buffers, labels as rows of the block and values
// transposed into contiguous lines, transformed there, and copied back.
void strided_pass(const int *labels, float *values, size_t inner, size_t stride, size_t group,
                  size_t outer, int n, bool edge, VolumeWork &w, AxisWork &axis) {
  for (size_t o = 0; o < outer; ++o) {
    const size_t base = o * group;
    for (size_t i0 = 0; i0 < inner; i0 += kBlockLines) {
      const int nb = static_cast<int>(inner - i0 < size_t(kBlockLines) ? inner - i0 : kBlockLines);
      const bool full = nb == kBlockLines;
      const bool prefetch = i0 + 2 * kBlockLines <= inner;
      for (int t = 0; t < n; ++t) {
        const size_t at = base + static_cast<size_t>(t) * stride + i0;
        int *lrow = w.block_labels + static_cast<size_t>(t) * kBlockLines;
        if (prefetch) {  // the next block's rows, while this one is worked on
          // Every cache line of them, with the last (a row that does not
          // start on a cache line reaches into one more).
          for (int e = kBlockLines; e < 2 * kBlockLines; e += 16) {
            __builtin_prefetch(labels + at + e);
            __builtin_prefetch(values + at + e, 1);
          }
          __builtin_prefetch(labels + at + 2 * kBlockLines - 1);
          __builtin_prefetch(values + at + 2 * kBlockLines - 1, 1);
        }
        if (full) {
          std::memcpy(lrow, labels + at, sizeof(int) * kBlockLines);
        } else {
          std::memcpy(lrow, labels + at, sizeof(int) * static_cast<size_t>(nb));
        }
      }
      rows_to_lines(values + base + i0, stride, n, nb, w.block_values);
      mark_label_changes(w.block_labels, n, w.block_changes);
      const int words = n / 64 + 1;
      sort_changes_by_line(w.block_changes, n, words, w.line_changes);
      for (int j = 0; j < nb; ++j) {
        const uint64_t *changes = w.line_changes + static_cast<size_t>(j) * words;
        transform_line<false>(w.block_labels + j, kBlockLines,
                              w.block_values + static_cast<size_t>(j) * n, n, edge, axis.spacing,
                              w.line, &axis.cache, &w.memo,
                              [&](int start) { return next_change(changes, start + 1, n); });
      }
      lines_to_rows(w.block_values, n, nb, values + base + i0, stride);
    }
  }
}

// In-place transform of one line in index units for processIndex: the far
// value marks unreached samples, whose crossings are the far value.
void edt_local_work(float *f, int n, float d, int *v, float *z, float *g) {
  if (n <= 0) return;
  int k = 0;
  v[0] = 0;
  z[0] = kMinusInf;
  z[1] = kFar;
  for (int q = 1; q < n; ++q) {
    const float fq = f[q];
    const float q2 = static_cast<float>(q * q);
    auto cross = [&](int p) -> float {
      // An unreached sample never takes over; a reached one takes over
      // from an unreached parabola at once (also when that is the first).
      if (fq == kFar) return kFar;
      if (f[p] == kFar) return -kFar;
      const float num = (fq + q2) - (f[p] + static_cast<float>(p * p));
      return static_cast<float>(static_cast<double>(num) / static_cast<double>(2 * q - 2 * p));
    };
    float s = cross(v[k]);
    while (k > 0 && z[k] >= s) {
      --k;
      s = cross(v[k]);
    }
    ++k;
    v[k] = q;
    z[k] = s;
    z[k + 1] = kFar;
  }
  const int last = k;
  k = 0;
  const float d2 = d * d;
  for (int q = 0; q < n; ++q) {
    while (k < last && z[k + 1] < static_cast<float>(q)) ++k;
    const int p = v[k];
    const float t = static_cast<float>(q - p) * d;
    g[q] = d2 * f[p] + t * t;
  }
  std::memcpy(f, g, sizeof(float) * static_cast<size_t>(n));
}

// Copy the volume into line order along an axis (dividing by scale),
// transform each line, and copy back.  line_stride is the axis stride.
void process_index_pass(float *vol, float *lines, int nx, int ny, int nz, int axis, float d, int *v,
                        float *z, float *g) {
  const size_t sx = 1, sy = static_cast<size_t>(nx), sz = static_cast<size_t>(nx) * ny;
  int n, na, nb;
  size_t stride, sa, sb;
  if (axis == 1) {
    n = ny, stride = sy, na = nx, sa = sx, nb = nz, sb = sz;
  } else {
    n = nz, stride = sz, na = nx, sa = sx, nb = ny, sb = sy;
  }
  const float scale = d * d;
  size_t li = 0;
  for (int b = 0; b < nb; ++b)
    for (int a = 0; a < na; ++a)
      for (int t = 0; t < n; ++t) lines[li++] = vol[a * sa + b * sb + t * stride] / scale;
  const float ad = std::fabs(d);
  for (size_t start = 0; start < li; start += static_cast<size_t>(n))
    edt_local_work(lines + start, n, ad, v, z, g);
  li = 0;
  for (int b = 0; b < nb; ++b)
    for (int a = 0; a < na; ++a)
      for (int t = 0; t < n; ++t) vol[a * sa + b * sb + t * stride] = lines[li++];
}

}  // namespace

extern "C" float sqr(float a) { return a * a; }

extern "C" int getIndex(int x, int y, int z, int nx, int ny) { return x + nx * (y + ny * z); }

extern "C" float *Euclidean_DT_delta(const float *f, int m, float d) {
  // No samples: an empty result, still a block of its own to release.
  if (m == 0) return static_cast<float *>(std::malloc(sizeof(float)));
  if (f == nullptr || m < 0) return nullptr;
  LineWork w;
  Spacing s;
  if (!w.obtain(m) || !s.obtain(m)) {
    w.release();
    s.release();
    return nullptr;
  }
  s.set(d);
  envelope_transform(f, m, s, w, w.g, 0, m);
  float *g = w.g;
  w.g = nullptr;
  w.release();
  s.release();
  return g;
}

extern "C" int run_EDTD_per_line(const int *labels, float *values, int n, bool edge, float vxsize) {
  if (n <= 0) return 0;
  LineWork w;
  Spacing s;
  if (!w.obtain(n) || !s.obtain(n)) {
    w.release();
    s.release();
    return -1;
  }
  s.set(vxsize);
  transform_row<false>(labels, values, n, edge, s, w, nullptr);
  w.release();
  s.release();
  return 0;
}

extern "C" int img3d_Euclidean_DT(const int *labels, int nx, int ny, int nz, bool root, bool edge,
                                  const float *vxsize, float *out) {
  if (nx <= 0 || ny <= 0 || nz <= 0) return 0;
  const size_t nvox = static_cast<size_t>(nx) * ny * nz;
  const size_t plane = static_cast<size_t>(nx) * ny;
  int longest = nx > ny ? nx : ny;
  if (nz > longest) longest = nz;
  // The ring of remembered segments holds the samples and values of four
  // rows of nx lines (the y pass has one such row per plane, the z pass
  // one per y): the lines of the last few rows are still there when a row
  // comes.
  const size_t memo_floats = 8 * static_cast<size_t>(nx) * static_cast<size_t>(ny > nz ? ny : nz);
  VolumeWork w;
  if (!w.obtain(longest, ny > nz ? ny : nz, memo_floats)) return -1;

  depth::advise_huge_pages(out, sizeof(float) * nvox);

  // x and y passes plane by plane, the plane staying in cache between
  // them.  The x pass finds every voxel unreached before it, so it writes
  // the volume without reading it; the y pass has lines of stride nx.
  w.first.set(vxsize[0]);
  w.second.set(vxsize[1]);
  w.memo.reset();

  for (size_t base = 0; base < nvox; base += plane) {
    for (size_t row = base; row < base + plane; row += static_cast<size_t>(nx))
      transform_row<true>(labels + row, out + row, nx, edge, w.first.spacing, w.line,
                          &w.first.cache);
    strided_pass(labels + base, out + base, static_cast<size_t>(nx), static_cast<size_t>(nx), plane,
                 1, ny, edge, w, w.second);
  }
  // z pass: lines of stride nx*ny.
  w.first.set(vxsize[2]);
  w.memo.reset();

  strided_pass(labels, out, plane, plane, nvox, 1, nz, edge, w, w.first);

  if (root)
    for (size_t i = 0; i < nvox; ++i) out[i] = std::sqrt(out[i]);
  return 0;
}

extern "C" void edt_local(float *values, int n, float d) {
  if (values == nullptr || n <= 0) return;
  LineWork w;
  if (w.obtain(n)) edt_local_work(values, n, d, w.v, w.z, w.g);
  w.release();
}

extern "C" int getNonzeroIndices(int count, const int *labels, int *nIndices, int **indices) {
  *nIndices = 0;
  *indices = nullptr;
  int found = 0, room = 0;
  int *list = nullptr;
  for (int i = 0; i < count; ++i) {
    const int label = labels[i];
    if (label <= 0) continue;
    bool seen = false;
    for (int j = 0; j < found && !seen; ++j) seen = list[j] == label;
    if (seen) continue;
    if (found == room) {
      room = room == 0 ? 16 : 2 * room;
      void *grown = std::realloc(list, sizeof(int) * static_cast<size_t>(room));
      if (grown == nullptr) {
        std::free(list);
        return -1;
      }
      list = static_cast<int *>(grown);
    }
    list[found++] = label;
  }
  *nIndices = found;
  *indices = list;
  return 0;
}

extern "C" int processIndex(int label, const int *labels, float **out, const THD_dataset *dset) {
  *out = nullptr;
  if (labels == nullptr || dset == nullptr || dset->axes_rec == nullptr) return -1;
  const THD_axes *ax = dset->axes_rec;
  const int nx = ax->grid_nx, ny = ax->grid_ny, nz = ax->grid_nz;
  if (nx < 1 || ny < 1 || nz < 1) return -1;
  const size_t nvox = static_cast<size_t>(nx) * ny * nz;
  float *vol = static_cast<float *>(std::calloc(nvox, sizeof(float)));
  float *lines = static_cast<float *>(std::malloc(sizeof(float) * nvox));
  int longest = nx > ny ? nx : ny;
  if (nz > longest) longest = nz;
  LineWork w;
  if (vol == nullptr || lines == nullptr || !w.obtain(longest)) {
    std::free(vol);
    std::free(lines);
    w.release();
    return -1;
  }
  for (size_t i = 0; i < nvox; ++i)
    if (labels[i] == label) vol[i] = kFar;
  const float dx = std::fabs(ax->step_x);
  for (size_t row = 0; row < nvox; row += static_cast<size_t>(nx))
    edt_local_work(vol + row, nx, dx, w.v, w.z, w.g);
  process_index_pass(vol, lines, nx, ny, nz, 1, ax->step_y, w.v, w.z, w.g);
  process_index_pass(vol, lines, nx, ny, nz, 2, ax->step_z, w.v, w.z, w.g);
  std::free(lines);
  w.release();
  *out = vol;
  return 0;
}
