/* Eigenvalues and eigenvectors of a real upper Hessenberg matrix by the
 * Francis double-shift QR algorithm, and eigenvectors of quasi-triangular
 * matrices and pencils by back-substitution. */
#include "eispack_impl.h"

namespace ek {

idx francis_qr(idx ld, idx n, idx low, idx igh, double *h, double *wr, double *wi, double *z,
               bool wantt) {
#define H(i, j) h[(i) + (j)*ld]
  double norm = 0.0;
  for (idx i = 0; i < n; ++i) {
    for (idx j = (i > 0 ? i - 1 : 0); j < n; ++j) norm += std::fabs(H(i, j));
    if (i < low || i > igh) {
      wr[i] = H(i, i);
      wi[i] = 0.0;
    }
  }
  idx en = igh;
  double t = 0.0;
  idx itn = 30 * n;
  while (en >= low) {
    int its = 0;
    for (;;) {
      const idx na = en - 1, enm2 = na - 1;
      idx l = en;
      for (; l > low; --l) {
        double s = std::fabs(H(l - 1, l - 1)) + std::fabs(H(l, l));
        if (s == 0.0) s = norm;
        if (std::fabs(H(l, l - 1)) <= eps * s) break;
      }
      double x = H(en, en);
      if (l == en) {
        H(en, en) = x + t;
        wr[en] = H(en, en);
        wi[en] = 0.0;
        en = na;
        break;
      }
      double y = H(na, na);
      double w = H(en, na) * H(na, en);
      if (l == na) {
        const double p = (y - x) / 2.0;
        const double q = p * p + w;
        double zz = std::sqrt(std::fabs(q));
        H(en, en) = x + t;
        x = H(en, en);
        H(na, na) = y + t;
        if (q >= 0.0) {
          zz = p + sign_of(zz, p);
          wr[na] = x + zz;
          wr[en] = zz != 0.0 ? x - w / zz : wr[na];
          wi[na] = wi[en] = 0.0;
          if (wantt) {
            /* triangularize the block: rotate so that its first
                         * column is an eigenvector for wr[na] */
            const double mu = wr[na];
            const double a11 = H(na, na), a12 = H(na, en);
            const double a21 = H(en, na), a22 = H(en, en);
            double v1 = a12, v2 = mu - a11;
            if (std::fabs(mu - a22) + std::fabs(a21) > std::fabs(v1) + std::fabs(v2)) {
              v1 = mu - a22;
              v2 = a21;
            }
            const double r = hypot2(v1, v2);
            if (r != 0.0) {
              const double c = v1 / r, s = v2 / r;
              for (idx j = na; j < n; ++j) {
                const double u = H(na, j), v = H(en, j);
                H(na, j) = c * u + s * v;
                H(en, j) = -s * u + c * v;
              }
              for (idx i = 0; i <= en; ++i) {
                const double u = H(i, na), v = H(i, en);
                H(i, na) = c * u + s * v;
                H(i, en) = -s * u + c * v;
              }
              if (z) {
                for (idx i = 0; i < n; ++i) {
                  const double u = z[i + na * ld], v = z[i + en * ld];
                  z[i + na * ld] = c * u + s * v;
                  z[i + en * ld] = -s * u + c * v;
                }
              }
              H(en, na) = 0.0;
              wr[na] = H(na, na);
              wr[en] = H(en, en);
            }
          }
        } else {
          wr[na] = wr[en] = x + p;
          wi[na] = zz;
          wi[en] = -zz;
        }
        en = enm2;
        break;
      }
      if (itn == 0) return en + 1;
      if (its == 10 || its == 20) {
        /* exceptional shift */
        t += x;
        for (idx i = low; i <= en; ++i) H(i, i) -= x;
        const double s = std::fabs(H(en, na)) + std::fabs(H(na, enm2));
        x = y = 0.75 * s;
        w = -0.4375 * s * s;
      }
      ++its;
      --itn;
      /* look for two consecutive small subdiagonal elements */
      idx m = enm2;
      double p = 0.0, q = 0.0, r = 0.0;
      for (; m >= l; --m) {
        const double zz = H(m, m);
        const double rr = x - zz, ss = y - zz;
        p = (rr * ss - w) / H(m + 1, m) + H(m, m + 1);
        q = H(m + 1, m + 1) - zz - rr - ss;
        r = H(m + 2, m + 1);
        const double s = std::fabs(p) + std::fabs(q) + std::fabs(r);
        p /= s;
        q /= s;
        r /= s;
        if (m == l) break;
        const double tst1 = std::fabs(p) * (std::fabs(H(m - 1, m - 1)) + std::fabs(zz) +
                                            std::fabs(H(m + 1, m + 1)));
        const double tst2 = std::fabs(H(m, m - 1)) * (std::fabs(q) + std::fabs(r));
        if (tst2 <= eps * tst1) break;
      }
      for (idx i = m + 2; i <= en; ++i) {
        H(i, i - 2) = 0.0;
        if (i != m + 2) H(i, i - 3) = 0.0;
      }
      /* double QR step on rows l..en and columns m..en */
      const idx jhi = wantt ? n - 1 : en;
      const idx ilo = wantt ? 0 : l;
      for (idx k = m; k <= na; ++k) {
        const bool notlast = k != na;
        if (k != m) {
          p = H(k, k - 1);
          q = H(k + 1, k - 1);
          r = notlast ? H(k + 2, k - 1) : 0.0;
          x = std::fabs(p) + std::fabs(q) + std::fabs(r);
          if (x == 0.0) continue;
          p /= x;
          q /= x;
          r /= x;
        }
        const double s = sign_of(std::sqrt(p * p + q * q + r * r), p);
        if (k != m)
          H(k, k - 1) = -s * x;
        else if (l != m)
          H(k, k - 1) = -H(k, k - 1);
        p += s;
        x = p / s;
        y = q / s;
        const double zz = r / s;
        q /= p;
        r /= p;
        if (notlast) {
          for (idx j = k; j <= jhi; ++j) {
            double *cj = h + j * ld + k;
            const double pp = cj[0] + q * cj[1] + r * cj[2];
            cj[0] -= pp * x;
            cj[1] -= pp * y;
            cj[2] -= pp * zz;
          }
          const idx ihi = en < k + 3 ? en : k + 3;
          double *c0 = h + k * ld, *c1 = c0 + ld, *c2 = c1 + ld;
          for (idx i = ilo; i <= ihi; ++i) {
            const double pp = x * c0[i] + y * c1[i] + zz * c2[i];
            c0[i] -= pp;
            c1[i] -= pp * q;
            c2[i] -= pp * r;
          }
          if (z) {
            double *z0 = z + k * ld, *z1 = z0 + ld, *z2 = z1 + ld;
            for (idx i = 0; i < n; ++i) {
              const double pp = x * z0[i] + y * z1[i] + zz * z2[i];
              z0[i] -= pp;
              z1[i] -= pp * q;
              z2[i] -= pp * r;
            }
          }
        } else {
          for (idx j = k; j <= jhi; ++j) {
            double *cj = h + j * ld + k;
            const double pp = cj[0] + q * cj[1];
            cj[0] -= pp * x;
            cj[1] -= pp * y;
          }
          const idx ihi = en < k + 3 ? en : k + 3;
          double *c0 = h + k * ld, *c1 = c0 + ld;
          for (idx i = ilo; i <= ihi; ++i) {
            const double pp = x * c0[i] + y * c1[i];
            c0[i] -= pp;
            c1[i] -= pp * q;
          }
          if (z) {
            double *z0 = z + k * ld, *z1 = z0 + ld;
            for (idx i = 0; i < n; ++i) {
              const double pp = x * z0[i] + y * z1[i];
              z0[i] -= pp;
              z1[i] -= pp * q;
            }
          }
        }
      }
    }
  }
  return 0;
#undef H
}

namespace {

template <typename T>
inline double mag(T v) {
  return std::fabs(v);
}
template <>
inline double mag<cplx>(cplx v) {
  return abs1(v);
}

/* Solve the 2 x 2 system [a11 a12; a21 a22] x = b by elimination with
 * partial pivoting; a zero pivot is replaced by small. */
template <typename T>
void solve2(T a11, T a12, T a21, T a22, T &b1, T &b2, double small) {
  if (mag(a21) > mag(a11)) {
    std::swap(a11, a21);
    std::swap(a12, a22);
    std::swap(b1, b2);
  }
  if (a11 == T(0)) a11 = small;
  const T m = a21 / a11;
  T u22 = a22 - m * a12;
  if (u22 == T(0)) u22 = small;
  const T x2 = (b2 - m * b1) / u22;
  const T x1 = (b1 - a12 * x2) / a11;
  b1 = x1;
  b2 = x2;
}

/* Back-substitution for one eigenvector of the quasi-triangular pencil:
 * columns 0..top-1 solved into rhs (which holds the right-hand side on
 * entry), the diagonal blocks being those of (t - lam s) (scaled by bet). */
template <typename T>
void back_substitute(idx ld, idx top, const double *t, const double *s, const double *ai, T alpha,
                     double bet, T *rhs, double small) {
  auto ent = [&](idx i, idx j) -> T {
    T v = T(bet * t[i + j * ld]);
    if (s)
      v -= alpha * s[i + j * ld];
    else if (i == j)
      v -= alpha;
    return v;
  };
  idx j = top - 1;
  while (j >= 0) {
    if (j > 0 && ai[j] < 0.0) {
      /* 2 x 2 block in rows j-1, j */
      T b1 = rhs[j - 1], b2 = rhs[j];
      solve2<T>(ent(j - 1, j - 1), ent(j - 1, j), ent(j, j - 1), ent(j, j), b1, b2, small);
      rhs[j - 1] = b1;
      rhs[j] = b2;
      for (idx c = j - 1; c <= j; ++c) {
        const T xc = rhs[c];
        for (idx i = 0; i < j - 1; ++i) rhs[i] -= ent(i, c) * xc;
      }
      j -= 2;
    } else {
      T d = ent(j, j);
      if (d == T(0)) d = small;
      rhs[j] /= d;
      const T xj = rhs[j];
      const double *tj = t + j * ld;
      const double *sj = s ? s + j * ld : nullptr;
      if (sj) {
        for (idx i = 0; i < j; ++i) rhs[i] -= (bet * tj[i]) * xj - alpha * (sj[i] * xj);
      } else {
        for (idx i = 0; i < j; ++i) rhs[i] -= tj[i] * xj;
      }
      --j;
    }
  }
}

/* Scale so that the largest |re|+|im| of the vector parts is at most 1
 * when it exceeds a threshold: keeps later products from overflowing. */
void guard_overflow(idx len, double *re, double *im) {
  double big = 0.0;
  for (idx i = 0; i < len; ++i) {
    double v = std::fabs(re[i]);
    if (im) v += std::fabs(im[i]);
    if (v > big) big = v;
  }
  if (big > 1e100 && std::isfinite(big)) {
    for (idx i = 0; i < len; ++i) {
      re[i] /= big;
      if (im) im[i] /= big;
    }
  }
}

}  // namespace

void quasi_tri_vectors(idx ld, idx n, double *t, const double *s, const double *ar,
                       const double *ai, const double *b, double *z, double norm) {
  if (norm == 0.0) norm = 1.0;
  const double small = eps * norm;
  /* complex scratch lives in the two columns of the pair themselves:
     * real parts in column en-1, imaginary parts in column en */
  for (idx en = n - 1; en >= 0; --en) {
    const double bet = b ? b[en] : 1.0;
    if (ai[en] == 0.0) {
      const double alpha = ar[en];
      double *col = t + en * ld;
      for (idx i = 0; i < en; ++i) {
        double v = bet * col[i];
        if (s) v -= alpha * s[i + en * ld];
        col[i] = -v;
      }
      col[en] = 1.0;
      back_substitute<double>(ld, en, t, s, ai, alpha, bet, col, small);
      guard_overflow(en + 1, col, nullptr);
    } else if (ai[en] < 0.0) {
      /* pair (en-1, en); the member with positive imaginary part is
             * en-1 */
      const idx na = en - 1;
      const cplx alpha(ar[na], ai[na]);
      const double bn = b ? b[na] : 1.0;
      auto ent = [&](idx i, idx j) -> cplx {
        cplx v(bn * t[i + j * ld], 0.0);
        if (s)
          v -= alpha * s[i + j * ld];
        else if (i == j)
          v -= alpha;
        return v;
      };
      const cplx c11 = ent(na, na), c12 = ent(na, en), c21 = ent(en, na), c22 = ent(en, en);
      const cplx iu(0.0, 1.0);
      cplx u;
      if (abs1(c21) + abs1(c22) >= abs1(c11) + abs1(c12)) {
        cplx den = c21;
        if (den == 0.0) den = small;
        u = -c22 * iu / den;
      } else {
        cplx den = c11;
        if (den == 0.0) den = small;
        u = -c12 * iu / den;
      }
      double *cr = t + na * ld, *ci = t + en * ld;
      /* right-hand side for rows 0..na-1: -(C(i,na) u + C(i,en) i);
             * kept in a complex view built on the fly */
      for (idx i = 0; i < na; ++i) {
        const cplx v = ent(i, na) * u + ent(i, en) * iu;
        cr[i] = -v.real();
        ci[i] = -v.imag();
      }
      /* back-substitute in complex arithmetic, row by row from the
             * bottom, reading and writing the split storage */
      idx j = na - 1;
      while (j >= 0) {
        if (j > 0 && ai[j] < 0.0) {
          cplx b1(cr[j - 1], ci[j - 1]), b2(cr[j], ci[j]);
          solve2<cplx>(ent(j - 1, j - 1), ent(j - 1, j), ent(j, j - 1), ent(j, j), b1, b2, small);
          cr[j - 1] = b1.real();
          ci[j - 1] = b1.imag();
          cr[j] = b2.real();
          ci[j] = b2.imag();
          for (idx c = j - 1; c <= j; ++c) {
            const cplx xc(cr[c], ci[c]);
            for (idx i = 0; i < j - 1; ++i) {
              const cplx v = ent(i, c) * xc;
              cr[i] -= v.real();
              ci[i] -= v.imag();
            }
          }
          j -= 2;
        } else {
          cplx d = ent(j, j);
          if (d == 0.0) d = small;
          const cplx xj = cplx(cr[j], ci[j]) / d;
          cr[j] = xj.real();
          ci[j] = xj.imag();
          const double *tj = t + j * ld;
          if (s) {
            const double *sj = s + j * ld;
            for (idx i = 0; i < j; ++i) {
              const cplx v = (bn * tj[i]) * xj - alpha * (sj[i] * xj);
              cr[i] -= v.real();
              ci[i] -= v.imag();
            }
          } else {
            const double xr = xj.real(), xi = xj.imag();
            for (idx i = 0; i < j; ++i) {
              cr[i] -= tj[i] * xr;
              ci[i] -= tj[i] * xi;
            }
          }
          --j;
        }
      }
      cr[na] = u.real();
      ci[na] = u.imag();
      ci[en] = 1.0;
      const double keep = t[en + na * ld]; /* the block's subdiagonal */
      cr[en] = 0.0;
      guard_overflow(en + 1, cr, ci);
      t[en + na * ld] = keep;
      --en;
    }
  }
  mult_upper_in_place(ld, n, n, z, t);
}

}  // namespace ek

using namespace ek;

/* nm, n, low, igh: in (1-based).  h: in, upper Hessenberg (what lies below
 * the subdiagonal is ignored); destroyed.  wr, wi: out, eigenvalues, a
 * complex pair adjacent with the positive imaginary part first.
 * ierr: out, 0, or j when eigenvalue j was not found within 30n
 * iterations (eigenvalues j+1..n are then correct). */
extern "C" int hqr_(const eig_int *nm, const eig_int *n, const eig_int *low, const eig_int *igh,
                    double *h, double *wr, double *wi, eig_int *ierr) {
  *ierr = francis_qr(*nm, *n, *low - 1, *igh - 1, h, wr, wi, nullptr, false);
  return 0;
}

/* As hqr_, and z: in, the transformation of the reduction (eltran_);
 * out, eigenvectors of the matrix that was reduced (not normalized): a
 * real eigenvalue's vector in its column, a pair's real and imaginary parts
 * in its two columns.  h is left holding the triangular vectors. */
extern "C" int hqr2_(const eig_int *nm, const eig_int *n, const eig_int *low, const eig_int *igh,
                     double *h, double *wr, double *wi, double *z, eig_int *ierr) {
  const idx ld = *nm, nn = *n;
  *ierr = francis_qr(ld, nn, *low - 1, *igh - 1, h, wr, wi, z, true);
  if (*ierr != 0 || nn <= 0) return 0;
  double norm = 0.0;
  for (idx j = 0; j < nn; ++j)
    for (idx i = 0; i <= (j + 1 < nn ? j + 1 : j); ++i) norm += std::fabs(h[i + j * ld]);
  quasi_tri_vectors(ld, nn, h, nullptr, wr, wi, nullptr, z, norm);
  return 0;
}
