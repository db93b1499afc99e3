// depth_oracle.h -- brute-force depth maps for checking the transform:
// for each voxel, the smallest squared physical distance to any voxel of
// another label; with the edge rule the volume is padded by one layer of
// label 0 (which bounds every non-zero label).
#ifndef KOVA_TEST_DEPTH_ORACLE_H
#define KOVA_TEST_DEPTH_ORACLE_H

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace depthtest {

struct Volume {
  int nx = 0, ny = 0, nz = 0;
  std::vector<int> labels;
  int at(int x, int y, int z) const { return labels[x + nx * (y + ny * z)]; }
  size_t size() const { return labels.size(); }
};

inline std::vector<double> oracle(const Volume &v, const float d[3], bool edge) {
  std::vector<double> out(v.size(), 1e10);
  const int lo = edge ? -1 : 0;
  for (int z = 0; z < v.nz; ++z)
    for (int y = 0; y < v.ny; ++y)
      for (int x = 0; x < v.nx; ++x) {
        const int me = v.at(x, y, z);
        double best = 1e10;
        for (int c = lo; c < v.nz - lo; ++c)
          for (int b = lo; b < v.ny - lo; ++b)
            for (int a = lo; a < v.nx - lo; ++a) {
              const bool inside = a >= 0 && b >= 0 && c >= 0 && a < v.nx && b < v.ny && c < v.nz;
              const int other = inside ? v.at(a, b, c) : 0;
              if (other == me) continue;
              const double dx = (a - x) * double(d[0]), dy = (b - y) * double(d[1]),
                           dz = (c - z) * double(d[2]);
              const double s = dx * dx + dy * dy + dz * dz;
              if (s < best) best = s;
            }
        out[x + v.nx * (y + v.ny * z)] = best;
      }
  return out;
}

// A volume of a few labels (0, 1, 2, -3, 7) in overlapping random boxes
// over a background of label 0.
inline Volume random_volume(int nx, int ny, int nz, unsigned seed, int boxes = 6) {
  std::mt19937 rng(seed);
  Volume v;
  v.nx = nx;
  v.ny = ny;
  v.nz = nz;
  v.labels.assign(size_t(nx) * ny * nz, 0);
  static const int kLabels[] = {0, 1, 2, -3, 7};
  for (int b = 0; b < boxes; ++b) {
    int label = kLabels[rng() % 5];
    int x0 = rng() % nx, y0 = rng() % ny, z0 = rng() % nz;
    int x1 = x0 + rng() % (nx - x0), y1 = y0 + rng() % (ny - y0), z1 = z0 + rng() % (nz - z0);
    for (int z = z0; z <= z1; ++z)
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) v.labels[x + nx * (y + ny * z)] = label;
  }
  // A sprinkle of single voxels of other labels.
  for (int i = 0; i < (nx * ny * nz) / 20; ++i) v.labels[rng() % v.size()] = kLabels[rng() % 5];
  return v;
}

// Relative agreement to single-precision accuracy.
inline bool close_to(double got, double want, double rel = 2e-6) {
  return std::fabs(got - want) <= rel * std::fabs(want) + 1e-6;
}

}  // namespace depthtest

#endif
