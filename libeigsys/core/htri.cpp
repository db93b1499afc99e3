/* Reduction of a complex Hermitian matrix to real symmetric tridiagonal
 * form by unitary Householder reflections, and its back-transformation. */
#include "eispack_impl.h"

using namespace ek;

/* nm, n: in.  ar, ai: in, Hermitian (lower triangle read); out, the record:
 * reflector of step k, H = I - u u^H / h with h = u^H u / 2, in column k below
 * the diagonal (1-based column k+1... as for tred1_).  d: out, diagonal.
 * e: out, subdiagonal e(2..n), e(1) = 0, non-negative.  e2: out, squares.
 * tau: out, 2 x n: tau(1,i) + i tau(2,i) is the unit factor of row i in the
 * diagonal similarity that made the subdiagonal real. */
extern "C" int htridi_(const eig_int *nm, const eig_int *n, double *ar, double *ai, double *d,
                       double *e, double *e2, double *tau) {
  const idx ld = *nm, nn = *n;
  if (nn <= 0) return 0;
  /* complex subdiagonal kept in (e, e2) until the end: e = re, e2 = im */
  for (idx k = 0; k + 2 < nn; ++k) {
    d[k] = ar[k + k * ld];
    const idx len = nn - k - 1;
    double *vr = ar + k * ld + k + 1, *vi = ai + k * ld + k + 1;
    double scale = 0.0;
    for (idx i = 0; i < len; ++i) scale += std::fabs(vr[i]) + std::fabs(vi[i]);
    if (scale == 0.0) {
      e[k + 1] = 0.0;
      e2[k + 1] = 0.0;
      continue;
    }
    double sigma2 = 0.0;
    for (idx i = 0; i < len; ++i) {
      vr[i] /= scale;
      vi[i] /= scale;
      sigma2 += vr[i] * vr[i] + vi[i] * vi[i];
    }
    const double sigma = std::sqrt(sigma2);
    const cplx x0(vr[0], vi[0]);
    const double ax0 = std::abs(x0);
    const cplx ph = ax0 == 0.0 ? cplx(1.0, 0.0) : x0 / ax0;
    const cplx u0 = x0 + ph * sigma;
    const double h = sigma2 + ax0 * sigma;
    vr[0] = u0.real();
    vi[0] = u0.imag();
    const cplx sub = -ph * sigma * scale;
    e[k + 1] = sub.real();
    e2[k + 1] = sub.imag();
    /* p = A u / h over the trailing block (lower triangle by columns),
         * stored in d[k+1..] (re) and tau (im, as scratch) */
    double *pr = d + k + 1, *pi = tau; /* tau has 2n slots */
    for (idx i = 0; i < len; ++i) {
      pr[i] = 0.0;
      pi[i] = 0.0;
    }
    for (idx j = 0; j < len; ++j) {
      const double *cr = ar + (k + 1 + j) * ld + k + 1, *ci = ai + (k + 1 + j) * ld + k + 1;
      const cplx uj(vr[j], vi[j]);
      cplx acc = cr[j] * uj; /* diagonal is real */
      for (idx i = j + 1; i < len; ++i) {
        const cplx aij(cr[i], ci[i]);
        const cplx ui(vr[i], vi[i]);
        acc += std::conj(aij) * ui; /* A(j,i) = conj(A(i,j)) */
        const cplx t = aij * uj;
        pr[i] += t.real();
        pi[i] += t.imag();
      }
      pr[j] += acc.real();
      pi[j] += acc.imag();
    }
    double kk = 0.0;
    for (idx i = 0; i < len; ++i) {
      pr[i] /= h;
      pi[i] /= h;
      kk += vr[i] * pr[i] + vi[i] * pi[i]; /* Re(u* p) */
    }
    kk /= 2.0 * h;
    for (idx i = 0; i < len; ++i) {
      pr[i] -= kk * vr[i];
      pi[i] -= kk * vi[i];
    }
    /* A := A - u q* - q u* on the lower triangle */
    for (idx j = 0; j < len; ++j) {
      double *cr = ar + (k + 1 + j) * ld + k + 1, *ci = ai + (k + 1 + j) * ld + k + 1;
      const cplx qj(pr[j], pi[j]), uj(vr[j], vi[j]);
      for (idx i = j; i < len; ++i) {
        const cplx v = cplx(vr[i], vi[i]) * std::conj(qj) + cplx(pr[i], pi[i]) * std::conj(uj);
        cr[i] -= v.real();
        ci[i] -= v.imag();
      }
      ci[j] = 0.0;
    }
  }
  if (nn >= 2) {
    d[nn - 2] = ar[(nn - 2) + (nn - 2) * ld];
    e[nn - 1] = ar[(nn - 1) + (nn - 2) * ld];
    e2[nn - 1] = ai[(nn - 1) + (nn - 2) * ld];
  }
  d[nn - 1] = ar[(nn - 1) + (nn - 1) * ld];
  /* diagonal similarity making the subdiagonal real and non-negative */
  cplx delta(1.0, 0.0);
  tau[0] = 1.0;
  tau[1] = 0.0;
  for (idx k = 1; k < nn; ++k) {
    const cplx t(e[k], e2[k]);
    const double at_ = std::abs(t);
    if (at_ != 0.0) delta = delta * (t / at_);
    tau[2 * k] = delta.real();
    tau[2 * k + 1] = delta.imag();
    e[k] = at_;
    e2[k] = at_ * at_;
  }
  e[0] = 0.0;
  e2[0] = 0.0;
  return 0;
}

/* nm, n: in.  ar, ai, tau: in, the record htridi_ left.  m: in, number of
 * columns.  zr: in, real eigenvectors of the tridiagonal matrix; out, real
 * parts of the Hermitian matrix's eigenvectors.  zi: out, imaginary parts. */
extern "C" int htribk_(const eig_int *nm, const eig_int *n, const double *ar, const double *ai,
                       const double *tau, const eig_int *m, double *zr, double *zi) {
  const idx ld = *nm, nn = *n, mm = *m;
  if (mm <= 0) return 0;
  for (idx j = 0; j < mm; ++j) {
    double *cr = zr + j * ld, *ci = zi + j * ld;
    for (idx i = 0; i < nn; ++i) {
      const double v = cr[i];
      cr[i] = v * tau[2 * i];
      ci[i] = v * tau[2 * i + 1];
    }
  }
  for (idx k = nn - 3; k >= 0; --k) {
    const idx len = nn - k - 1;
    const double *vr = ar + k * ld + k + 1, *vi = ai + k * ld + k + 1;
    double h = 0.0;
    for (idx i = 0; i < len; ++i) h += vr[i] * vr[i] + vi[i] * vi[i];
    h *= 0.5;
    if (h == 0.0) continue;
    for (idx j = 0; j < mm; ++j) {
      double *cr = zr + j * ld + k + 1, *ci = zi + j * ld + k + 1;
      double sr = 0.0, si = 0.0; /* u* z */
      for (idx i = 0; i < len; ++i) {
        sr += vr[i] * cr[i] + vi[i] * ci[i];
        si += vr[i] * ci[i] - vi[i] * cr[i];
      }
      sr /= h;
      si /= h;
      for (idx i = 0; i < len; ++i) {
        cr[i] -= sr * vr[i] - si * vi[i];
        ci[i] -= sr * vi[i] + si * vr[i];
      }
    }
  }
  return 0;
}
