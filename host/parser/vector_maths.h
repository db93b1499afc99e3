// SIMD kernels of the maths functions, from the SLEEF vector maths library
// (its 1-ulp variants), picked by what the processor offers: four lanes with
// AVX2 and FMA, else two with SSE2.  Elsewhere nothing is vectorised.
#ifndef KOVA_PARSER_VECTOR_MATHS_H
#define KOVA_PARSER_VECTOR_MATHS_H

#include "block_eval.h"

namespace kova_parser {

constexpr int kSimdLanes = 4;  // counts passed below are multiples of this

// y[i] = f(x[i]) for i < n; false (nothing written) when f has no kernel.
bool simd_unary(Fn f, const double *x, double *y, int n);
// z[i] = f(x[i], y[i]) for i < n; false when f has no kernel.
bool simd_pair(Fn f, const double *x, const double *y, double *z, int n);

// The two-lane kernels, which simd_unary and simd_pair use when AVX2 is
// not there (x86-64 only; elsewhere they return false).
bool sse2_unary(Fn f, const double *x, double *y, int n);
bool sse2_pair(Fn f, const double *x, const double *y, double *z, int n);

// The AVX2 kernels (vector_maths_avx2.cpp); callable only when
// avx2_usable() is true.
bool avx2_usable();
bool avx2_unary(Fn f, const double *x, double *y, int n);
bool avx2_pair(Fn f, const double *x, const double *y, double *z, int n);

}  // namespace kova_parser

#endif
