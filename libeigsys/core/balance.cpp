/* Balancing of real and complex general matrices: permutations that
 * isolate eigenvalues, then diagonal scaling by powers of two that brings
 * row and column norms together. */
#include "eispack_impl.h"

using namespace ek;

namespace {

/* Works on a real matrix (ai null) or a complex one (ar, ai). */
struct Mat {
  double *ar, *ai;
  idx ld;
  double mag(idx i, idx j) const {
    double v = std::fabs(ar[i + j * ld]);
    if (ai) v += std::fabs(ai[i + j * ld]);
    return v;
  }
  void swap_cols(idx j, idx k, idx rows) const {
    for (idx i = 0; i < rows; ++i) {
      std::swap(ar[i + j * ld], ar[i + k * ld]);
      if (ai) std::swap(ai[i + j * ld], ai[i + k * ld]);
    }
  }
  void swap_rows(idx j, idx k, idx c0, idx n) const {
    for (idx c = c0; c < n; ++c) {
      std::swap(ar[j + c * ld], ar[k + c * ld]);
      if (ai) std::swap(ai[j + c * ld], ai[k + c * ld]);
    }
  }
};

void balance(Mat m, idx n, eig_int *low, eig_int *igh, double *scale) {
  const double radix = 2.0, b2 = radix * radix;
  idx k = n - 1, l = 0;
  /* rows isolating an eigenvalue go to the bottom */
  for (bool again = true; again && k >= 0;) {
    again = false;
    for (idx j = k; j >= 0; --j) {
      bool isolated = true;
      for (idx i = 0; i <= k && isolated; ++i)
        if (i != j && m.mag(j, i) != 0.0) isolated = false;
      if (!isolated) continue;
      scale[k] = (double)(j + 1);
      if (j != k) {
        m.swap_cols(j, k, k + 1);
        m.swap_rows(j, k, l, n);
      }
      if (k == 0) {
        k = -1;
        break;
      }
      --k;
      again = true;
      break;
    }
  }
  if (k < 0) {
    *low = 1;
    *igh = 1;
    return;
  }
  /* columns isolating an eigenvalue go to the top */
  for (bool again = true; again;) {
    again = false;
    for (idx j = l; j <= k; ++j) {
      bool isolated = true;
      for (idx i = l; i <= k && isolated; ++i)
        if (i != j && m.mag(i, j) != 0.0) isolated = false;
      if (!isolated) continue;
      scale[l] = (double)(j + 1);
      if (j != l) {
        m.swap_cols(j, l, k + 1);
        m.swap_rows(j, l, l, n);
      }
      ++l;
      again = true;
      break;
    }
  }
  for (idx i = l; i <= k; ++i) scale[i] = 1.0;
  /* scaling sweeps, bounded */
  for (int sweep = 0; sweep < 100; ++sweep) {
    bool noconv = false;
    for (idx i = l; i <= k; ++i) {
      double c = 0.0, r = 0.0;
      for (idx j = l; j <= k; ++j) {
        if (j == i) continue;
        c += m.mag(j, i);
        r += m.mag(i, j);
      }
      if (c == 0.0 || r == 0.0 || !std::isfinite(c) || !std::isfinite(r)) continue;
      double g = r / radix, f = 1.0;
      const double s = c + r;
      for (int t = 0; t < 2100 && c < g; ++t) {
        f *= radix;
        c *= b2;
      }
      g = r * radix;
      for (int t = 0; t < 2100 && c >= g; ++t) {
        f /= radix;
        c /= b2;
      }
      if ((c + r) / f < 0.95 * s) {
        g = 1.0 / f;
        scale[i] *= f;
        noconv = true;
        for (idx j = l; j < n; ++j) {
          m.ar[i + j * m.ld] *= g;
          if (m.ai) m.ai[i + j * m.ld] *= g;
        }
        for (idx j = 0; j <= k; ++j) {
          m.ar[j + i * m.ld] *= f;
          if (m.ai) m.ai[j + i * m.ld] *= f;
        }
      }
    }
    if (!noconv) break;
  }
  *low = l + 1;
  *igh = k + 1;
}

}  // namespace

/* nm, n: in.  a: in/out, balanced in place.  low, igh: out, rows and
 * columns low..igh remain to be worked on; the others hold isolated
 * eigenvalues on the diagonal.  scale: out, scale factors for rows
 * low..igh, and for every other row j the row it was interchanged with. */
extern "C" int balanc_(const eig_int *nm, const eig_int *n, double *a, eig_int *low, eig_int *igh,
                       double *scale) {
  Mat m{a, nullptr, *nm};
  if (*n <= 0) {
    *low = 1;
    *igh = 0;
    return 0;
  }
  balance(m, *n, low, igh, scale);
  return 0;
}

/* As balanc_ for the complex matrix (ar, ai). */
extern "C" int cbal_(const eig_int *nm, const eig_int *n, double *ar, double *ai, eig_int *low,
                     eig_int *igh, double *scale) {
  Mat m{ar, ai, *nm};
  if (*n <= 0) {
    *low = 1;
    *igh = 0;
    return 0;
  }
  balance(m, *n, low, igh, scale);
  return 0;
}
