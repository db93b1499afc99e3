// Two-lane kernels and the choice between them and the AVX2 ones.
#include "vector_maths.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#include <sleef.h>
#endif

namespace kova_parser {

#if defined(__x86_64__)
namespace {

using Vec2 = decltype(&Sleef_sind2_u10);  // as SLEEF declares them
using Vec2Pair = decltype(&Sleef_powd2_u10);

// SLEEF's own dispatchers pick its SSE2 or SSE4.1 code.
Vec2 sse2_kernel(Fn f) {
  // Only sin, cos, tan, their inverses, exp, ln, log2 and log10 have a two-lane kernel. Any other
  // f gives null, and the callers then return false without writing.
  switch (f) {
    case Fn::kSin: return Sleef_sind2_u10;
    case Fn::kCos: return Sleef_cosd2_u10;
    case Fn::kTan: return Sleef_tand2_u10;
    case Fn::kAsin: return Sleef_asind2_u10;
    case Fn::kAcos: return Sleef_acosd2_u10;
    case Fn::kAtan: return Sleef_atand2_u10;
    case Fn::kExp: return Sleef_expd2_u10;
    case Fn::kLn: return Sleef_logd2_u10;
    case Fn::kLog2: return Sleef_log2d2_u10;
    case Fn::kLog10: return Sleef_log10d2_u10;
    default: return nullptr;
  }
}

// Among two-argument functions, only pow and atan2 have kernels.
Vec2Pair sse2_pair_kernel(Fn f) {
  switch (f) {
    case Fn::kPow: return Sleef_powd2_u10;
    case Fn::kAtan2: return Sleef_atan2d2_u10;
    default: return nullptr;
  }
}

}  // namespace

bool sse2_unary(Fn f, const double *x, double *y, int n) {
  const Vec2 k = sse2_kernel(f);
  if (k == nullptr) return false;
  // Two points per call. n is a multiple of kSimdLanes, so no tail remains, and unaligned loads
  // and stores put no alignment rule on x and y.
  for (int i = 0; i < n; i += 2) _mm_storeu_pd(y + i, k(_mm_loadu_pd(x + i)));
  return true;
}

bool sse2_pair(Fn f, const double *x, const double *y, double *z, int n) {
  const Vec2Pair k = sse2_pair_kernel(f);
  if (k == nullptr) return false;
  for (int i = 0; i < n; i += 2) _mm_storeu_pd(z + i, k(_mm_loadu_pd(x + i), _mm_loadu_pd(y + i)));
  return true;
}

// Asked at run time on every call. Both AVX2 and FMA are required, since the four-lane file is
// compiled for both.
bool avx2_usable() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"); }

// The choice is made per call, so the same binary also runs on processors without AVX2.
bool simd_unary(Fn f, const double *x, double *y, int n) {
  return avx2_usable() ? avx2_unary(f, x, y, n) : sse2_unary(f, x, y, n);
}

bool simd_pair(Fn f, const double *x, const double *y, double *z, int n) {
  return avx2_usable() ? avx2_pair(f, x, y, z, n) : sse2_pair(f, x, y, z, n);
}

#else

// Away from x86-64, every function reports no kernel and nothing is written.
bool sse2_unary(Fn, const double *, double *, int) { return false; }
bool sse2_pair(Fn, const double *, const double *, double *, int) { return false; }
bool simd_unary(Fn, const double *, double *, int) { return false; }
bool simd_pair(Fn, const double *, const double *, double *, int) { return false; }

#endif

}  // namespace kova_parser
