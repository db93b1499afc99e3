// Moments of a float series: mean, standard deviation, skewness, kurtosis.
// Sums run in single precision in index order; the powers of the
// standardised values are taken in double and each running sum is rounded
// back to float after every addition.
#include <cmath>

#include "libvolcore.h"

namespace {

// Sum over i of ((x[i] - mean) / sigma) ^ power, held as a float.
float standardised_power_sum(const float *x, int n, float mean, float sigma, double power) {
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) {
    float z = (x[i] - mean) / sigma;
    sum = static_cast<float>(static_cast<double>(sum) + std::pow(static_cast<double>(z), power));
  }
  return sum;
}

float standardised_moment(const float *x, int n, double power) {
  if (n <= 0) return 0.0f / static_cast<float>(n);
  float mean = getMean(x, n);
  float sigma = getSigma(x, n, mean);
  return standardised_power_sum(x, n, mean, sigma, power) / static_cast<float>(n);
}

}  // namespace

/* getMean: (x[0] + ... + x[n-1]) / n; 0/n for n <= 0. */
extern "C" float getMean(const float *x, int n) {
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) sum += x[i];
  return sum / static_cast<float>(n);
}

/* getSigma: sqrt(sum (x[i] - mean)^2 / (n - 1)); NaN for n = 1, 0/n for
 * n <= 0. */
extern "C" float getSigma(const float *x, int n, float mean) {
  if (n <= 0) return 0.0f / static_cast<float>(n);
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) {
    float d = x[i] - mean;
    sum += d * d;
  }
  return static_cast<float>(std::sqrt(static_cast<double>(sum / static_cast<float>(n - 1))));
}

/* getSkewness: sum z^3 / n with z = (x - mean) / sigma. */
extern "C" float getSkewness(const float *x, int n) { return standardised_moment(x, n, 3.0); }

/* getKurtosis: sum z^4 / n (not reduced by 3). */
extern "C" float getKurtosis(const float *x, int n) { return standardised_moment(x, n, 4.0); }
