// Four-lane kernels; this file alone is compiled for AVX2 and FMA.
#include <immintrin.h>
#include <sleef.h>

#include "vector_maths.h"

namespace kova_parser {
namespace {

using Vec4 = decltype(&Sleef_sind4_u10avx2);  // as SLEEF declares them
using Vec4Pair = decltype(&Sleef_powd4_u10avx2);

// Covers the same ten functions as the two-lane kernels; any other f gives null.
Vec4 kernel(Fn f) {
  switch (f) {
    case Fn::kSin: return Sleef_sind4_u10avx2;
    case Fn::kCos: return Sleef_cosd4_u10avx2;
    case Fn::kTan: return Sleef_tand4_u10avx2;
    case Fn::kAsin: return Sleef_asind4_u10avx2;
    case Fn::kAcos: return Sleef_acosd4_u10avx2;
    case Fn::kAtan: return Sleef_atand4_u10avx2;
    case Fn::kExp: return Sleef_expd4_u10avx2;
    case Fn::kLn: return Sleef_logd4_u10avx2;
    case Fn::kLog2: return Sleef_log2d4_u10avx2;
    case Fn::kLog10: return Sleef_log10d4_u10avx2;
    default: return nullptr;
  }
}

// Only pow and atan2 have four-lane kernels.
Vec4Pair pair_kernel(Fn f) {
  switch (f) {
    case Fn::kPow: return Sleef_powd4_u10avx2;
    case Fn::kAtan2: return Sleef_atan2d4_u10avx2;
    default: return nullptr;
  }
}

}  // namespace

bool avx2_unary(Fn f, const double *x, double *y, int n) {
  const Vec4 k = kernel(f);
  if (k == nullptr) return false;
  // Four points per call. n must be a multiple of 4, which kSimdLanes promises, so that no load
  // reads past the end. This is reached only when avx2_usable() holds.
  for (int i = 0; i < n; i += 4) _mm256_storeu_pd(y + i, k(_mm256_loadu_pd(x + i)));
  return true;
}

bool avx2_pair(Fn f, const double *x, const double *y, double *z, int n) {
  const Vec4Pair k = pair_kernel(f);
  if (k == nullptr) return false;
  for (int i = 0; i < n; i += 4)
    _mm256_storeu_pd(z + i, k(_mm256_loadu_pd(x + i), _mm256_loadu_pd(y + i)));
  return true;
}

}  // namespace kova_parser
