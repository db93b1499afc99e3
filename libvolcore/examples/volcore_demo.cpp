// volcore_demo: a short tour of the dataset, image and statistics helpers.
// Usage: volcore_demo (no arguments).  Exit status 0 when every line was
// written, 1 otherwise.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "libvolcore.h"

namespace {

// Prints the 3- and 6-letter orientation strings of an RL/AP/IS axes record, then the signed axis
// number (+1..+3, negative when running opposite) that codes IS and PA match.
bool orientation() {
  THD_axes ax{};
  ax.orient_x = THD_AXIS_RL;
  ax.orient_y = THD_AXIS_AP;
  ax.orient_z = THD_AXIS_IS;
  char s3[4], s6[7];
  THD_fill_orient_str_3(&ax, s3);
  THD_fill_orient_str_6(&ax, s6);
  return std::printf(
             "orientation codes (0,3,4): %s / %s; axis direction of code 4: %+d, of code 2: %+d\n",
             s3, s6, THD_get_axis_direction(&ax, THD_AXIS_IS),
             THD_get_axis_direction(&ax, THD_AXIS_PA)) > 0;
}

bool coordinates() {
  THD_xyz m = {10.0f, 20.0f, 30.0f};
  // A round trip through both transforms; the header makes them inverses only to about five
  // significant digits, so `back` can differ slightly from m.
  THD_xyz t = THD_mni_to_tta(m);
  THD_xyz back = THD_tta_to_mni(t);
  return std::printf("MNI (%g, %g, %g) -> Talairach (%.3f, %.3f, %.3f) -> MNI (%.4f, %.4f, %.4f)\n",
                     m.x, m.y, m.z, t.x, t.y, t.z, back.x, back.y, back.z) > 0;
}

bool moments() {
  // A skewed series: one late spike on a slow ramp.
  const float x[] = {1.0f, 1.2f, 1.1f, 1.4f, 1.3f, 1.5f, 1.6f, 1.4f, 4.8f, 1.7f};
  const int n = 10;
  // The mean is computed once and handed to getSigma; getSkewness and getKurtosis take only the
  // data.
  float mean = getMean(x, n);
  return std::printf("series of %d: mean %.4f, sigma %.4f, skewness %.4f, kurtosis %.4f\n", n, mean,
                     getSigma(x, n, mean), getSkewness(x, n), getKurtosis(x, n)) > 0;
}

bool gamma_fit() {
  const double peak = 6.0, width = 4.0;
  // Per the header the curve peaks at p*q, so the printed product should come out near the 6 s
  // peak.
  gam_params g = gam_find_pq(peak, width);
  return std::printf("gamma variate peaking at %g s, FWHM %g s: p = %.6f, q = %.6f (p*q = %.6f)\n",
                     peak, width, g.p, g.q, g.p * g.q) > 0;
}

bool quadrature() {
  const double *x, *w;
  get_laguerre_table(5, &x, &w);
  double s = 0.0;
  // A 5-point Gauss rule is exact for polynomials up to degree 9, so summing w[i]*x[i]^7 should
  // give 7! = 5040.
  for (int i = 0; i < 5; ++i) s += w[i] * x[i] * x[i] * x[i] * x[i] * x[i] * x[i] * x[i];
  return std::printf("5-point Gauss-Laguerre: integral of x^7 e^-x = %.10f (7! = 5040)\n", s) > 0;
}

bool blocks() {
  // The literal's final zero makes 14 bytes. Zero-blocking turns every zero into '~', so it prints
  // as one string; unzblock restores the zeros, so offsets 0, 4 and 8 read the three words.
  char blk[] = "one\0two\0three";  // three strings end to end, 14 bytes
  THD_zblock(static_cast<int>(sizeof blk), blk);
  bool ok =
      std::printf("zero block as one string: \"%.*s\"", static_cast<int>(sizeof blk), blk) > 0;
  THD_unzblock(static_cast<int>(sizeof blk), blk);
  return ok && std::printf(" -> back to \"%s\", \"%s\", \"%s\"\n", blk, blk + 4, blk + 8) > 0;
}

bool projection() {
  unsigned char vol[4 * 3 * 2] = {};
  // Index x + nx*(y + ny*z) = 1 + 4*(2 + 3*1) = 21.
  vol[1 + 4 * (2 + 3 * 1)] = 1;  // voxel (1, 2, 1)
  Tmask *tm = create_Tmask_byte(4, 3, 2, vol);
  if (tm == nullptr) return false;
  int on[3] = {0, 0, 0};
  // With one voxel each mask holds a single 1: out of 6, 8 and 12 lines.
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < tm->sizes[k]; ++i) on[k] += tm->masks[k][i];
  bool ok =
      std::printf(
          "projection masks of a 4x3x2 volume with one voxel: %d/%d, %d/%d, %d/%d lines hold it\n",
          on[0], tm->sizes[0], on[1], tm->sizes[1], on[2], tm->sizes[2]) > 0;
  free_Tmask(tm);
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  (void)argv;
  if (argc != 1) {
    std::fprintf(stderr, "usage: volcore_demo\n");
    return 2;
  }
  // && stops at the first section whose print fails.
  bool ok = orientation() && coordinates() && moments() && gamma_fit() && quadrature() &&
            blocks() && projection();
  // fflush reports buffered write errors that printf's return value can miss.
  if (std::fflush(stdout) != 0 || !ok) {
    std::perror("volcore_demo: write");
    return 1;
  }
  return 0;
}
