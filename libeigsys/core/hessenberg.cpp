/* Reduction of general matrices to upper Hessenberg form: stabilized
 * elementary similarity transformations (real and complex) and unitary
 * Householder transformations (complex), with the records their
 * back-transformations replay. */
#include "eispack_impl.h"

using namespace ek;

/* nm, n, low, igh: in (low, igh from balanc_, 1-based).  a: in/out,
 * reduced in place; the multiplier that cleared (i, m-1) stays there for
 * i = m+1..igh.  intv: out, intv(m) is the row interchanged with row m. */
extern "C" int elmhes_(const eig_int *nm, const eig_int *n, const eig_int *low, const eig_int *igh,
                       double *a, eig_int *intv) {
  const idx ld = *nm, nn = *n, lo = *low - 1, hi = *igh - 1;
  for (idx m = lo + 1; m <= hi - 1; ++m) {
    double x = 0.0;
    idx piv = m;
    for (idx j = m; j <= hi; ++j)
      if (std::fabs(at(a, ld, j, m - 1)) > std::fabs(x)) {
        x = at(a, ld, j, m - 1);
        piv = j;
      }
    intv[m] = piv + 1;
    if (piv != m) {
      for (idx j = m - 1; j < nn; ++j) std::swap(at(a, ld, piv, j), at(a, ld, m, j));
      for (idx j = 0; j <= hi; ++j) std::swap(at(a, ld, j, piv), at(a, ld, j, m));
    }
    if (x == 0.0) continue;
    double *mult = a + (m - 1) * ld;
    for (idx i = m + 1; i <= hi; ++i) mult[i] /= x;
    /* rows m+1..igh -= mult * row m, column by column */
    for (idx j = m; j < nn; ++j) {
      double *cj = a + j * ld;
      const double am = cj[m];
      if (am == 0.0) continue;
      for (idx i = m + 1; i <= hi; ++i) cj[i] -= mult[i] * am;
    }
    /* column m += sum of mult(i) * column i */
    double *cm = a + m * ld;
    for (idx i = m + 1; i <= hi; ++i) {
      const double y = mult[i];
      if (y != 0.0) axpy(hi + 1, y, a + i * ld, cm);
    }
  }
  return 0;
}

/* nm, n, low, igh: in.  a, intv: in, the record elmhes_ left.  z: out, the
 * transformation matrix of the reduction. */
extern "C" int eltran_(const eig_int *nm, const eig_int *n, const eig_int *low, const eig_int *igh,
                       const double *a, const eig_int *intv, double *z) {
  const idx ld = *nm, nn = *n, lo = *low - 1, hi = *igh - 1;
  for (idx j = 0; j < nn; ++j) {
    for (idx i = 0; i < nn; ++i) z[i + j * ld] = 0.0;
    z[j + j * ld] = 1.0;
  }
  /* Replaying the record on the identity: when step mp is undone, row mp
     * is still a unit row, so its multipliers land in column mp alone. */
  for (idx mp = hi - 1; mp >= lo + 1; --mp) {
    for (idx i = mp + 1; i <= hi; ++i) z[i + mp * ld] += at(a, ld, i, mp - 1);
    const idx k = intv[mp] - 1;
    if (k != mp)
      for (idx j = 0; j < nn; ++j) std::swap(z[k + j * ld], z[mp + j * ld]);
  }
  return 0;
}

/* As elmhes_ on the complex matrix (ar, ai); pivots by |re| + |im|. */
extern "C" int comhes_(const eig_int *nm, const eig_int *n, const eig_int *low, const eig_int *igh,
                       double *ar, double *ai, eig_int *intv) {
  const idx ld = *nm, nn = *n, lo = *low - 1, hi = *igh - 1;
  for (idx m = lo + 1; m <= hi - 1; ++m) {
    double best = 0.0;
    idx piv = m;
    for (idx j = m; j <= hi; ++j) {
      const double v = std::fabs(at(ar, ld, j, m - 1)) + std::fabs(at(ai, ld, j, m - 1));
      if (v > best) {
        best = v;
        piv = j;
      }
    }
    intv[m] = piv + 1;
    if (piv != m) {
      for (idx j = m - 1; j < nn; ++j) {
        std::swap(at(ar, ld, piv, j), at(ar, ld, m, j));
        std::swap(at(ai, ld, piv, j), at(ai, ld, m, j));
      }
      for (idx j = 0; j <= hi; ++j) {
        std::swap(at(ar, ld, j, piv), at(ar, ld, j, m));
        std::swap(at(ai, ld, j, piv), at(ai, ld, j, m));
      }
    }
    if (best == 0.0) continue;
    const cplx x(at(ar, ld, m, m - 1), at(ai, ld, m, m - 1));
    for (idx i = m + 1; i <= hi; ++i) {
      cplx y(at(ar, ld, i, m - 1), at(ai, ld, i, m - 1));
      if (y == 0.0) continue;
      y /= x;
      at(ar, ld, i, m - 1) = y.real();
      at(ai, ld, i, m - 1) = y.imag();
      for (idx j = m; j < nn; ++j) {
        const cplx am(at(ar, ld, m, j), at(ai, ld, m, j));
        at(ar, ld, i, j) -= (y * am).real();
        at(ai, ld, i, j) -= (y * am).imag();
      }
      for (idx j = 0; j <= hi; ++j) {
        const cplx ci(at(ar, ld, j, i), at(ai, ld, j, i));
        at(ar, ld, j, m) += (y * ci).real();
        at(ai, ld, j, m) += (y * ci).imag();
      }
    }
  }
  return 0;
}

/* nm, n, low, igh: in.  ar, ai: in/out, reduced in place by unitary
 * Householder reflections H = I - u u^H / h, h = u^H u / 2; the reflector of step
 * m has its first component in ortr(m), orti(m) and the rest below the
 * subdiagonal of column m-1 (scaled; zero when no reflection was needed). */
extern "C" int corth_(const eig_int *nm, const eig_int *n, const eig_int *low, const eig_int *igh,
                      double *ar, double *ai, double *ortr, double *orti) {
  const idx ld = *nm, nn = *n, lo = *low - 1, hi = *igh - 1;
  for (idx m = lo + 1; m <= hi - 1; ++m) {
    double scale = 0.0;
    for (idx i = m; i <= hi; ++i)
      scale += std::fabs(at(ar, ld, i, m - 1)) + std::fabs(at(ai, ld, i, m - 1));
    ortr[m] = 0.0;
    orti[m] = 0.0;
    if (scale == 0.0) continue;
    double sigma2 = 0.0;
    for (idx i = m; i <= hi; ++i) {
      at(ar, ld, i, m - 1) /= scale;
      at(ai, ld, i, m - 1) /= scale;
      sigma2 +=
          at(ar, ld, i, m - 1) * at(ar, ld, i, m - 1) + at(ai, ld, i, m - 1) * at(ai, ld, i, m - 1);
    }
    const double sigma = std::sqrt(sigma2);
    const cplx x0(at(ar, ld, m, m - 1), at(ai, ld, m, m - 1));
    const double ax0 = std::abs(x0);
    const cplx ph = ax0 == 0.0 ? cplx(1.0, 0.0) : x0 / ax0;
    const cplx u0 = x0 + ph * sigma;
    const double h = sigma2 + ax0 * sigma;
    ortr[m] = u0.real();
    orti[m] = u0.imag();
    /* u = (u0, x(m+1..hi)); left: columns m..n-1 */
    for (idx j = m; j < nn; ++j) {
      cplx s = std::conj(u0) * cplx(at(ar, ld, m, j), at(ai, ld, m, j));
      for (idx i = m + 1; i <= hi; ++i)
        s += cplx(at(ar, ld, i, m - 1), -at(ai, ld, i, m - 1)) *
             cplx(at(ar, ld, i, j), at(ai, ld, i, j));
      s /= h;
      cplx v = cplx(at(ar, ld, m, j), at(ai, ld, m, j)) - s * u0;
      at(ar, ld, m, j) = v.real();
      at(ai, ld, m, j) = v.imag();
      for (idx i = m + 1; i <= hi; ++i) {
        const cplx ui(at(ar, ld, i, m - 1), at(ai, ld, i, m - 1));
        at(ar, ld, i, j) -= (s * ui).real();
        at(ai, ld, i, j) -= (s * ui).imag();
      }
    }
    /* right: rows 0..hi, A := A - (A u) u* / h */
    for (idx r = 0; r <= hi; ++r) {
      cplx s = cplx(at(ar, ld, r, m), at(ai, ld, r, m)) * u0;
      for (idx j = m + 1; j <= hi; ++j)
        s += cplx(at(ar, ld, r, j), at(ai, ld, r, j)) *
             cplx(at(ar, ld, j, m - 1), at(ai, ld, j, m - 1));
      s /= h;
      cplx v = cplx(at(ar, ld, r, m), at(ai, ld, r, m)) - s * std::conj(u0);
      at(ar, ld, r, m) = v.real();
      at(ai, ld, r, m) = v.imag();
      for (idx j = m + 1; j <= hi; ++j) {
        const cplx uj(at(ar, ld, j, m - 1), -at(ai, ld, j, m - 1));
        at(ar, ld, r, j) -= (s * uj).real();
        at(ai, ld, r, j) -= (s * uj).imag();
      }
    }
    const cplx sub = -ph * sigma * scale;
    at(ar, ld, m, m - 1) = sub.real();
    at(ai, ld, m, m - 1) = sub.imag();
  }
  return 0;
}
