// The distance transform core against a brute-force oracle and on the
// small cases whose answers are known exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "depth_oracle.h"
#include "depth_driver.h"
#include "libvolcore.h"
#include "test_util.h"
#include "thd_dataset.h"

using depthtest::Volume;

namespace {

std::vector<float> transform(const Volume &v, const float d[3], bool root, bool edge) {
  std::vector<float> out(v.size(), -1.0f);
  EXPECT_EQ(0, img3d_Euclidean_DT(v.labels.data(), v.nx, v.ny, v.nz, root, edge, d, out.data()));
  return out;
}

Volume filled(int nx, int ny, int nz, int label) {
  Volume v;
  v.nx = nx;
  v.ny = ny;
  v.nz = nz;
  v.labels.assign(size_t(nx) * ny * nz, label);
  return v;
}

struct OracleCase {
  int nx, ny, nz;
  float d[3];
  unsigned seed;
};

class TransformVsOracle : public ::testing::TestWithParam<OracleCase> {};

// Every combination of the edge and root flags on random multi-label
// volumes, including grids wider than one block of lines and grids whose
// x size is not a multiple of the block.
TEST_P(TransformVsOracle, MatchesBruteForce) {
  const OracleCase &c = GetParam();
  Volume v = depthtest::random_volume(c.nx, c.ny, c.nz, c.seed);
  for (bool edge : {false, true}) {
    std::vector<double> want = depthtest::oracle(v, c.d, edge);
    for (bool root : {false, true}) {
      std::vector<float> got = transform(v, c.d, root, edge);
      int bad = 0;
      for (size_t i = 0; i < v.size() && bad < 5; ++i) {
        double w = want[i] >= 1e10 ? 1e10 : want[i];
        if (root) w = std::sqrt(w);
        if (!depthtest::close_to(got[i], w)) {
          ++bad;
          ADD_FAILURE() << "voxel " << i << " edge=" << edge << " root=" << root << " got "
                        << got[i] << " want " << w;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(RandomVolumes, TransformVsOracle,
                         ::testing::Values(OracleCase{7, 6, 5, {0.5f, 1.0f, 2.0f}, 1},
                                           OracleCase{9, 8, 7, {1.3f, 0.7f, 2.1f}, 2},
                                           OracleCase{37, 5, 4, {1.0f, 1.0f, 1.0f}, 3},
                                           OracleCase{5, 11, 9, {2.0f, 0.5f, 1.0f}, 4},
                                           OracleCase{1, 12, 6, {1.0f, 0.25f, 3.0f}, 5},
                                           OracleCase{34, 3, 3, {0.9f, 1.1f, 0.6f}, 6},
                                           OracleCase{6, 6, 1, {1.0f, 2.0f, 1.0f}, 7}));

TEST(TransformCases, CentreVoxelOfThreeCube) {
  Volume v = filled(3, 3, 3, 0);
  v.labels[13] = 1;
  const float d[3] = {1, 1, 1};
  for (bool edge : {false, true}) {
    std::vector<float> got = transform(v, d, false, edge);
    for (int z = 0; z < 3; ++z)
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
          int off = (x != 1) + (y != 1) + (z != 1);
          float want = off == 0 ? 1.0f : float(off);
          EXPECT_EQ(want, got[x + 3 * (y + 3 * z)]) << x << y << z << " edge " << edge;
        }
    std::vector<float> rooted = transform(v, d, true, edge);
    EXPECT_EQ(std::sqrt(3.0f), rooted[0]);
  }
}

TEST(TransformCases, OneLabelEverywhere) {
  Volume v = filled(4, 5, 6, 3);
  const float d[3] = {1, 1, 1};
  std::vector<float> edge = transform(v, d, false, true);
  for (int z = 0; z < 6; ++z)
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 4; ++x) {
        int m = std::min({x + 1, 4 - x, y + 1, 5 - y, z + 1, 6 - z});
        EXPECT_EQ(float(m * m), edge[x + 4 * (y + 5 * z)]);
      }
  for (float g : transform(v, d, false, false)) EXPECT_EQ(1e10f, g);
  for (float g : transform(v, d, true, false)) EXPECT_EQ(1e5f, g);
}

TEST(TransformCases, AllBackgroundStaysFar) {
  Volume v = filled(5, 4, 3, 0);
  const float d[3] = {1, 1, 1};
  for (bool edge : {false, true})
    for (float g : transform(v, d, false, edge)) EXPECT_EQ(1e10f, g);
}

TEST(TransformCases, AnisotropicSingleVoxel) {
  Volume v = filled(3, 3, 3, 0);
  v.labels[13] = 5;
  const float d[3] = {0.5f, 1.0f, 2.0f};
  EXPECT_EQ(0.25f, transform(v, d, false, true)[13]);
}

TEST(LinePass, OneVoxelBackgroundSegment) {
  const int labels[4] = {0, 1, 1, 1};
  const float want_edge[4] = {0.25f, 0.25f, 1.0f, 0.25f};
  const float want_open[4] = {0.25f, 0.25f, 1.0f, 2.25f};
  for (bool edge : {true, false}) {
    float values[4] = {1e10f, 1e10f, 1e10f, 1e10f};
    ASSERT_EQ(0, run_EDTD_per_line(labels, values, 4, edge, 0.5f));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(edge ? want_edge[i] : want_open[i], values[i]) << i;
  }
}

// Long lines of many segments with varying values: each segment is
// transformed on its own with zero samples beyond its bounded ends.
TEST(LinePass, LongLineAgainstDirectMinimum) {
  std::mt19937 rng(11);
  const int n = 700;
  std::vector<int> labels(n);
  std::vector<float> values(n);
  int label = 0;
  for (int i = 0; i < n; ++i) {
    if (rng() % 9 == 0) label = rng() % 4;
    labels[i] = label;
    values[i] = (rng() % 3 == 0) ? 1e10f : float(rng() % 1000) * 0.01f;
  }
  for (bool edge : {false, true}) {
    std::vector<float> got = values;
    ASSERT_EQ(0, run_EDTD_per_line(labels.data(), got.data(), n, edge, 0.7f));
    for (int q = 0; q < n; ++q) {
      int s = q, e = q;
      while (s > 0 && labels[s - 1] == labels[q]) --s;
      while (e < n - 1 && labels[e + 1] == labels[q]) ++e;
      double best = 1e30;
      for (int p = s; p <= e; ++p) best = std::min(best, values[p] + std::pow((q - p) * 0.7, 2));
      const bool bounded = edge && labels[q] != 0;
      if (s > 0 || bounded) best = std::min(best, std::pow((q - s + 1) * 0.7, 2));
      if (e < n - 1 || bounded) best = std::min(best, std::pow((e + 1 - q) * 0.7, 2));
      ASSERT_TRUE(depthtest::close_to(got[q], best, 1e-5)) << q << ": " << got[q] << " vs " << best;
    }
  }
}

TEST(LinePass, ZeroVoxelSizeReportsZeroDistances) {
  Volume v = filled(3, 1, 1, 0);
  v.labels[1] = 1;
  const float d[3] = {0.0f, 1.0f, 1.0f};
  kovatest::capture_stderr();
  std::vector<float> got = transform(v, d, false, false);
  std::string err = kovatest::captured_stderr();
  EXPECT_EQ(0.0f, got[1]);
  EXPECT_NE(std::string::npos, err.find("Zero valued distance\n"));
}

TEST(OneDimensional, EuclideanDeltaAndHelpers) {
  const float f[4] = {0, 1e10f, 1e10f, 0};
  float *g = Euclidean_DT_delta(f, 4, 1.0f);
  ASSERT_NE(nullptr, g);
  const float want[4] = {0, 1, 1, 0};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(want[i], g[i]);
  std::free(g);
  const float one[1] = {3.5f};
  g = Euclidean_DT_delta(one, 1, 2.0f);
  ASSERT_NE(nullptr, g);
  EXPECT_EQ(3.5f, g[0]);
  std::free(g);
  // No samples: an empty result, not the failure value.
  g = Euclidean_DT_delta(f, 0, 1.0f);
  EXPECT_NE(nullptr, g);
  std::free(g);
  EXPECT_EQ(nullptr, Euclidean_DT_delta(f, -1, 1.0f));

  const int labels[6] = {0, 3, -1, 3, 7, 0};
  int count = -1;
  int *list = nullptr;
  ASSERT_EQ(0, getNonzeroIndices(6, labels, &count, &list));
  ASSERT_EQ(2, count);
  EXPECT_EQ(3, list[0]);
  EXPECT_EQ(7, list[1]);
  std::free(list);

  EXPECT_EQ(621, getIndex(1, 2, 3, 10, 20));
  EXPECT_EQ(2.25f, sqr(1.5f));
  EXPECT_EQ(sqr(-3.0f), 9.0f);
}

// The one-dimensional transform written out step by step with its
// precision rules: heights i*d in single precision, squared and summed in
// double; the height difference rounded to single, divided in double by
// (q - p)*2d, the crossing rounded to single; ties remove, but never the
// first parabola (a crossing of minus infinity, from heights beyond the
// single range, would otherwise remove it); past the last boundary lies
// the last parabola, however far the positions reach; the output product
// in single, square and sum in double.
std::vector<float> reference_delta(const std::vector<float> &f, float d) {
  const int m = int(f.size());
  auto height = [&](int i) {
    const double x = double(float(i) * d);
    return double(f[i]) + x * x;
  };
  auto cross = [&](int q, int p) {
    const float diff = float(height(q) - height(p));
    return float(double(diff) / (double(q - p) * (2.0 * double(d))));
  };
  std::vector<int> v(m);
  std::vector<float> z(m + 1);
  int k = 0;
  v[0] = 0;
  z[0] = -INFINITY;
  z[1] = INFINITY;
  for (int q = 1; q < m; ++q) {
    float s = cross(q, v[k]);
    while (k > 0 && z[k] >= s) s = cross(q, v[--k]);
    ++k;
    v[k] = q;
    z[k] = s;
    z[k + 1] = INFINITY;
  }
  std::vector<float> g(m);
  k = 0;
  for (int q = 0; q < m; ++q) {
    while (z[k + 1] < float(q) * d) ++k;
    const float t = float(q - v[k]) * d;
    g[q] = float(double(f[v[k]]) + double(t) * double(t));
  }
  return g;
}

TEST(OneDimensional, EuclideanDeltaPrecisionRules) {
  std::mt19937 rng(17);
  std::vector<float> sizes = {0.7f, 1.3f, 0.1f, 2.9f, 1.0f};
  // Voxel sizes of every kind of mantissa: each gives other divisors of
  // the crossings.
  std::uniform_real_distribution<float> any_size(0.05f, 5.0f);
  for (int k = 0; k < 60; ++k) sizes.push_back(any_size(rng));
  for (float d : sizes) {
    for (int trial = 0; trial < 40; ++trial) {
      const int m = 1 + int(rng() % 60);
      std::vector<float> f(m);
      for (float &x : f) {
        const unsigned r = rng() % 4;
        x = r == 0 ? 1e10f : r == 1 ? 0.0f : float(rng() % 100000) * 1e-3f;
      }
      const std::vector<float> want = reference_delta(f, d);
      float *got = Euclidean_DT_delta(f.data(), m, d);
      ASSERT_NE(nullptr, got);
      for (int q = 0; q < m; ++q)
        ASSERT_EQ(0, std::memcmp(&want[q], &got[q], sizeof(float)))
            << "d " << d << " q " << q << ": " << got[q] << " vs " << want[q];
      std::free(got);
    }
  }
}

// run_EDTD_per_line on long lines of many segments gives, bit for bit,
// reference_delta of each segment with its boundary zeros.  The samples
// are drawn so that the envelope's boundaries fall on sample positions,
// between them, in irregular and in regular patterns, and at the far
// value; the sizes include tiny and huge ones.
TEST(LinePass, ManySegmentsMatchReferenceBits) {
  struct Case {
    const char *what;
    float d;
    int kind;  // 0 random, 1 smooth, 2 whole numbers, 3 constant runs, 4 mixed with far
  };
  const Case cases[] = {{"random", 0.7f, 0},    {"smooth", 0.5f, 1},   {"whole", 1.0f, 2},
                        {"whole", 2.0f, 2},     {"runs", 1.0f, 3},     {"far", 1.3f, 4},
                        {"smooth", 3.7e-3f, 1}, {"random", 9.1e5f, 0}, {"smooth", 1e-19f, 1},
                        {"whole", 0.25f, 2},    {"runs", 0.1f, 3},     {"random", 2.9f, 4}};
  std::mt19937 rng(29);
  for (const Case &c : cases) {
    for (bool edge : {false, true}) {
      const int n = 4000;
      std::vector<int> labels(n);
      std::vector<float> values(n);
      int label = 0;
      float level = 0.0f;
      for (int i = 0; i < n; ++i) {
        if (rng() % 60 == 0) label = int(rng() % 4);
        if (rng() % 25 == 0) level = float(rng() % 50);
        labels[i] = label;
        const float wave = 40.0f + 30.0f * std::sin(i * 0.05f);
        switch (c.kind) {
          case 0: values[i] = float(rng() % 100000) * 1e-3f; break;
          case 1: values[i] = wave * wave * c.d * c.d; break;
          case 2: values[i] = float(rng() % 20) * float(rng() % 20); break;
          case 3: values[i] = level; break;
          default: values[i] = rng() % 3 == 0 ? 1e10f : float(rng() % 400); break;
        }
      }
      std::vector<float> got = values;
      kovatest::capture_stderr();  // sizes whose squares vanish report zero distances
      ASSERT_EQ(0, run_EDTD_per_line(labels.data(), got.data(), n, edge, c.d));
      kovatest::captured_stderr();
      int start = 0;
      while (start < n) {
        int end = start;
        while (end < n && labels[end] == labels[start]) ++end;
        const bool bounded = edge && labels[start] != 0;
        const int lead = (start > 0 || bounded) ? 1 : 0;
        std::vector<float> f;
        if (lead) f.push_back(0.0f);
        f.insert(f.end(), values.begin() + start, values.begin() + end);
        if (end < n || bounded) f.push_back(0.0f);
        const std::vector<float> want = reference_delta(f, c.d);
        for (int i = start; i < end; ++i)
          ASSERT_EQ(0, std::memcmp(&want[lead + i - start], &got[i], sizeof(float)))
              << c.what << " d " << c.d << " edge " << edge << " at " << i << ": " << got[i]
              << " vs " << want[lead + i - start];
        start = end;
      }
    }
  }
}

// Samples that put the envelope's decisions on a knife's edge, for the bit
// comparisons below; positions i*d are those of the line's own indices.
enum class Edge {
  kTies,      // all heights equal: every crossing is 0, every comparison a tie
  kNearTies,  // those samples moved by one unit in the last place, or not
  kLevels,    // runs of one value: crossings exactly halfway between samples
  kFar,       // long runs of the far value, isolated zeros, far at the ends
  kExtremes,  // infinity, the largest float, 1e30, subnormals, both zeros
};

std::vector<float> edge_samples(Edge kind, float d, int n, std::mt19937 &rng) {
  std::vector<float> f(n);
  float level = 0.0f;
  bool far = false;
  for (int i = 0; i < n; ++i) {
    const double x = double(float(i) * d);
    const float tie = float(double(n) * n * double(d) * double(d) + 1e3 - x * x);
    switch (kind) {
      case Edge::kTies: f[i] = tie; break;
      case Edge::kNearTies: {
        const unsigned r = rng() % 3;
        f[i] = r == 0 ? tie : std::nextafter(tie, r == 1 ? INFINITY : -INFINITY);
        break;
      }
      case Edge::kLevels:
        if (rng() % 7 == 0) level = float(rng() % 5) * d * d;
        f[i] = level;
        break;
      case Edge::kFar:
        if (rng() % 11 == 0) far = !far;
        f[i] = i == 0 || i == n - 1 || far ? 1e10f : rng() % 5 == 0 ? 0.0f : 1e10f;
        break;
      case Edge::kExtremes: {
        static const float kValues[] = {INFINITY, 3.4028235e38f, 1e30f, 1e10f, 1.4e-45f,
                                        1e-40f,   0.0f,          -0.0f, 2.5f,  1e-30f};
        f[i] = kValues[rng() % 10];
        break;
      }
    }
  }
  return f;
}

struct EdgeCase {
  const char *what;
  Edge kind;
  std::vector<float> sizes;
};

// Voxel sizes from subnormal to the largest float: positions and their
// squares leave the single range, crossings underflow, overflow or come
// out infinite or undefined, and the transform must still follow the
// reference bit for bit.
const std::vector<float> kEdgeSizes = {1.0f,     0.5f,  2.0f,  0.7f,  1e-19f,       1e-30f,
                                       1.4e-45f, 3e15f, 1e20f, 1e30f, 3.4028235e38f};

const EdgeCase kEdgeCases[] = {
    {"ties", Edge::kTies, {1.0f, 0.5f, 2.0f, 0.25f, 0.7f, 3.3f}},
    {"near ties", Edge::kNearTies, {1.0f, 0.5f, 2.0f, 0.7f, 1e-3f, 1e3f}},
    {"levels", Edge::kLevels, kEdgeSizes},
    {"far", Edge::kFar, kEdgeSizes},
    {"extremes", Edge::kExtremes, kEdgeSizes},
};

// Euclidean_DT_delta on short and long lines of such samples: the same
// bits as the reference.
TEST(OneDimensional, EdgeSamplesMatchReferenceBits) {
  std::mt19937 rng(53);
  for (const EdgeCase &c : kEdgeCases)
    for (float d : c.sizes)
      for (int m : {1, 2, 3, 5, 17, 64, 300}) {
        const std::vector<float> f = edge_samples(c.kind, d, m, rng);
        const std::vector<float> want = reference_delta(f, d);
        float *got = Euclidean_DT_delta(f.data(), m, d);
        ASSERT_NE(nullptr, got);
        for (int q = 0; q < m; ++q)
          ASSERT_EQ(0, std::memcmp(&want[q], &got[q], sizeof(float)))
              << c.what << " d " << d << " m " << m << " q " << q << ": " << got[q] << " vs "
              << want[q];
        std::free(got);
      }
}

// run_EDTD_per_line on long lines of many segments of such samples (the
// boundaries then also placed by counting, see ManySegmentsMatchReferenceBits).
TEST(LinePass, EdgeSamplesMatchReferenceBits) {
  std::mt19937 rng(59);
  const int n = 3000;
  for (const EdgeCase &c : kEdgeCases)
    for (float d : c.sizes) {
      const std::vector<float> values = edge_samples(c.kind, d, n, rng);
      std::vector<int> labels(n);
      int label = 0;
      for (int i = 0; i < n; ++i) {
        if (rng() % 40 == 0) label = int(rng() % 3);
        labels[i] = label;
      }
      std::vector<float> got = values;
      kovatest::capture_stderr();  // sizes whose squares vanish report zero distances
      ASSERT_EQ(0, run_EDTD_per_line(labels.data(), got.data(), n, true, d));
      kovatest::captured_stderr();
      int start = 0;
      while (start < n) {
        int end = start;
        while (end < n && labels[end] == labels[start]) ++end;
        const int lead = (start > 0 || labels[start] != 0) ? 1 : 0;
        std::vector<float> f;
        if (lead) f.push_back(0.0f);
        f.insert(f.end(), values.begin() + start, values.begin() + end);
        if (end < n || labels[start] != 0) f.push_back(0.0f);
        const std::vector<float> want = reference_delta(f, d);
        for (int i = start; i < end; ++i)
          ASSERT_EQ(0, std::memcmp(&want[lead + i - start], &got[i], sizeof(float)))
              << c.what << " d " << d << " at " << i << ": " << got[i] << " vs "
              << want[lead + i - start];
        start = end;
      }
    }
}

// The whole volume transform written plainly: every line of every axis in
// turn (x, then y, then z), every segment (maximal run of one label) on
// its own through reference_delta, with a zero sample beyond each bounded
// end; the first pass starts from the far value everywhere.
std::vector<float> reference_volume(const Volume &v, const float d[3], bool root, bool edge) {
  std::vector<float> out(v.size(), 1e10f);
  const int n[3] = {v.nx, v.ny, v.nz};
  const size_t step[3] = {1, size_t(v.nx), size_t(v.nx) * v.ny};
  for (int axis = 0; axis < 3; ++axis) {
    const int len = n[axis];
    for (size_t first = 0; first < v.size(); ++first) {
      // Lines start where the coordinate along the axis is 0.
      if ((first / step[axis]) % len != 0) continue;
      int start = 0;
      while (start < len) {
        const int label = v.labels[first + start * step[axis]];
        int end = start;
        while (end < len && v.labels[first + end * step[axis]] == label) ++end;
        const bool bounded = edge && label != 0;
        const int lead = (start > 0 || bounded) ? 1 : 0;
        const int trail = (end < len || bounded) ? 1 : 0;
        std::vector<float> f;
        if (lead) f.push_back(0.0f);
        for (int i = start; i < end; ++i) f.push_back(out[first + i * step[axis]]);
        if (trail) f.push_back(0.0f);
        const std::vector<float> g = reference_delta(f, d[axis]);
        for (int i = start; i < end; ++i) out[first + i * step[axis]] = g[lead + i - start];
        start = end;
      }
    }
  }
  if (root)
    for (float &x : out) x = std::sqrt(x);
  return out;
}

// Shapes whose lines have long runs (a ball and a shell of several labels
// inside a box), for the bit comparison below.
Volume nested_shapes(int nx, int ny, int nz, unsigned seed) {
  std::mt19937 rng(seed);
  Volume v = depthtest::random_volume(nx, ny, nz, seed, 3);
  const double cx = rng() % nx, cy = rng() % ny, cz = rng() % nz;
  const double r = 0.2 * std::max({nx, ny, nz}) + rng() % 5;
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) {
        const double s = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz));
        int &label = v.labels[x + nx * (y + ny * z)];
        if (s <= r)
          label = 9;
        else if (s <= 1.5 * r)
          label = s < 1.25 * r ? 4 : 0;
      }
  return v;
}

struct BitCase {
  int nx, ny, nz;
  float d[3];
  unsigned seed;
  bool shapes;  // nested shapes rather than random boxes
  // The plane z = 1 background but for its row y = ny/2: the y pass has
  // unreached runs there, bounded by that row.
  bool empty_plane = false;
};

class TransformBits : public ::testing::TestWithParam<BitCase> {};

// The volume transform gives the plain reference's bits, for both flags:
// grids that are not multiples of any block, lines longer than any
// remembered segment (also unreached ones), one-voxel-thin axes and voxel
// sizes of every kind of mantissa, tiny and huge ones among them.
TEST_P(TransformBits, MatchPlainReference) {
  const BitCase &c = GetParam();
  Volume v = c.shapes ? nested_shapes(c.nx, c.ny, c.nz, c.seed)
                      : depthtest::random_volume(c.nx, c.ny, c.nz, c.seed);
  if (c.empty_plane) {
    int *plane = v.labels.data() + size_t(c.nx) * c.ny;
    std::fill(plane, plane + size_t(c.nx) * c.ny, 0);
    std::fill(plane + size_t(c.nx) * (c.ny / 2), plane + size_t(c.nx) * (c.ny / 2 + 1), 1);
  }
  for (bool edge : {false, true})
    for (bool root : {false, true}) {
      const std::vector<float> want = reference_volume(v, c.d, root, edge);
      kovatest::capture_stderr();  // sizes whose squares vanish report zero distances
      const std::vector<float> got = transform(v, c.d, root, edge);
      kovatest::captured_stderr();
      size_t bad = 0;
      for (size_t i = 0; i < v.size() && bad < 5; ++i)
        if (std::memcmp(&want[i], &got[i], sizeof(float)) != 0) {
          ++bad;
          ADD_FAILURE() << "voxel " << i << " edge=" << edge << " root=" << root << " got "
                        << got[i] << " want " << want[i];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, TransformBits,
                         ::testing::Values(BitCase{7, 6, 5, {0.5f, 1.0f, 2.0f}, 31, false},
                                           BitCase{33, 29, 17, {1.3f, 0.7f, 2.1f}, 32, false},
                                           BitCase{40, 37, 35, {0.5f, 1.0f, 2.0f}, 33, true},
                                           BitCase{17, 50, 41, {0.37f, 1.91f, 0.83f}, 34, true},
                                           BitCase{300, 5, 4, {1.0f, 1.0f, 1.0f}, 35, true},
                                           BitCase{3, 290, 6, {0.6f, 0.11f, 2.7f}, 36, true},
                                           BitCase{5, 4, 280, {2.2f, 0.9f, 0.3f}, 37, true},
                                           BitCase{64, 48, 1, {1.0f, 3.3f, 1.0f}, 38, true},
                                           BitCase{1, 1, 70, {1.0f, 1.0f, 0.45f}, 39, false},
                                           BitCase{48, 32, 24, {0.999f, 1.001f, 4.75f}, 40, false},
                                           BitCase{31, 45, 38, {3.1f, 0.27f, 1.7f}, 41, true},
                                           BitCase{48, 48, 48, {0.5f, 1.0f, 2.0f}, 42, true},
                                           BitCase{3, 600, 4, {0.6f, 0.9f, 1.7f}, 43, false, true},
                                           BitCase{29, 23, 21, {1e-19f, 3e15f, 0.5f}, 44, true},
                                           BitCase{21, 26, 19, {1e20f, 0.8f, 1e-30f}, 45, false}));

// edt_local in index units: samples at the far value are unreached.
TEST(OneDimensional, LocalTransform) {
  float f[5] = {0, 1e10f, 1e10f, 1e10f, 0};
  edt_local(f, 5, 1.0f);
  const float want[5] = {0, 1, 4, 1, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(want[i], f[i]) << i;
  float g[3] = {0, 1e10f, 1e10f};
  edt_local(g, 3, 2.0f);
  EXPECT_EQ(4.0f, g[1]);
  EXPECT_EQ(16.0f, g[2]);
}

// processIndex: distances from the chosen label's voxels to any other
// label, no edge rule, zero elsewhere.
TEST(PerLabel, MatchesBruteForce) {
  struct Case {
    int nx, ny, nz;
    float d[3];
    unsigned seed;
  };
  for (const Case &c : {Case{6, 5, 4, {1, 1, 1}, 21}, Case{7, 6, 5, {0.5f, -1.0f, 2.0f}, 22},
                        Case{5, 7, 6, {1.5f, 0.8f, -1.2f}, 23}}) {
    Volume v = depthtest::random_volume(c.nx, c.ny, c.nz, c.seed, 10);
    THD_int3 n = {{c.nx, c.ny, c.nz}};
    THD_float3 steps = {{c.d[0], c.d[1], c.d[2]}};
    THD_dataset *ds = THD_new_dataset(n, &steps, 1, MRI_KIND_INT);
    ASSERT_NE(nullptr, ds);
    const float ad[3] = {std::fabs(c.d[0]), std::fabs(c.d[1]), std::fabs(c.d[2])};
    std::vector<double> want = depthtest::oracle(v, ad, false);
    for (int label : {0, 1, 7}) {
      float *out = nullptr;
      ASSERT_EQ(0, processIndex(label, v.labels.data(), &out, ds));
      ASSERT_NE(nullptr, out);
      for (size_t i = 0; i < v.size(); ++i) {
        if (v.labels[i] != label) {
          EXPECT_EQ(0.0f, out[i]);
        } else if (want[i] < 1e9) {
          EXPECT_TRUE(depthtest::close_to(out[i], want[i], 1e-5))
              << "label " << label << " voxel " << i << " got " << out[i] << " want " << want[i];
        }
      }
      std::free(out);
    }
    THD_delete_dataset(ds, 0);
  }
  float *out = reinterpret_cast<float *>(1);
  EXPECT_EQ(-1, processIndex(1, nullptr, &out, nullptr));
  EXPECT_EQ(nullptr, out);
}

}  // namespace
