/* The QZ algorithm for the real generalized eigenproblem A x = lambda B x:
 * Hessenberg-triangular reduction, double-shift QZ iteration, extraction
 * of the eigenvalues and back-substitution for the eigenvectors. */
#include "eispack_impl.h"

using namespace ek;

namespace {

struct Pencil {
  double *a, *b, *z;
  idx ld, n;
  double &A(idx i, idx j) { return a[i + j * ld]; }
  double &B(idx i, idx j) { return b[i + j * ld]; }

  /* rows p, q := (c p + s q, -s p + c q) over columns c0..n-1 */
  void rot_rows(double *m, idx p, idx q, idx c0, double c, double s) {
    for (idx j = c0; j < n; ++j) {
      const double x = m[p + j * ld], y = m[q + j * ld];
      m[p + j * ld] = c * x + s * y;
      m[q + j * ld] = -s * x + c * y;
    }
  }
  /* columns p, q := (c p - s q, s p + c q) over rows 0..r1 */
  void rot_cols(double *m, idx p, idx q, idx r1, double c, double s) {
    double *cp = m + p * ld, *cq = m + q * ld;
    for (idx i = 0; i <= r1; ++i) {
      const double x = cp[i], y = cq[i];
      cp[i] = c * x - s * y;
      cq[i] = s * x + c * y;
    }
  }
};

/* rotation with (c x + s y, -s x + c y) = (r, 0) */
inline void zero_second(double x, double y, double &c, double &s) {
  const double r = hypot2(x, y);
  if (r == 0.0) {
    c = 1.0;
    s = 0.0;
    return;
  }
  c = x / r;
  s = y / r;
}
/* rotation with (c x - s y, s x + c y) = (0, r) */
inline void zero_first(double x, double y, double &c, double &s) {
  const double r = hypot2(x, y);
  if (r == 0.0) {
    c = 1.0;
    s = 0.0;
    return;
  }
  c = y / r;
  s = x / r;
}

/* Householder reflector I - tau v v' (v[0] = 1) with (I - tau v v') x =
 * (alpha, 0, 0)'. */
void house3(double x1, double x2, double x3, double v[3], double &tau) {
  const double s = std::fabs(x1) + std::fabs(x2) + std::fabs(x3);
  if (s == 0.0 || (x2 == 0.0 && x3 == 0.0)) {
    v[0] = 1;
    v[1] = v[2] = 0;
    tau = 0.0;
    return;
  }
  const double y1 = x1 / s, y2 = x2 / s, y3 = x3 / s;
  const double nrm = std::sqrt(y1 * y1 + y2 * y2 + y3 * y3);
  const double alpha = y1 >= 0.0 ? -nrm : nrm;
  const double v1 = y1 - alpha;
  v[0] = 1.0;
  v[1] = y2 / v1;
  v[2] = y3 / v1;
  tau = (alpha - y1) / alpha;
}

}  // namespace

/* nm, n: in.  a, b: in, real general; out, a upper Hessenberg and b upper
 * triangular, by orthogonal Q, Z with Q'AZ and Q'BZ.  matz: in, 1 to set z
 * to Z.  z: out (matz = 1). */
extern "C" int qzhes_(const eig_int *nm, const eig_int *n, double *a, double *b,
                      const eig_int *matz, double *z) {
  const idx ld = *nm, nn = *n;
  Pencil P{a, b, *matz ? z : nullptr, ld, nn};
  if (P.z) {
    for (idx j = 0; j < nn; ++j) {
      for (idx i = 0; i < nn; ++i) z[i + j * ld] = 0.0;
      z[j + j * ld] = 1.0;
    }
  }
  /* B upper triangular by Householder reflections from the left */
  for (idx l = 0; l + 1 < nn; ++l) {
    const idx len = nn - l;
    double *x = b + l * ld + l;
    double scale = 0.0;
    for (idx i = 1; i < len; ++i) scale += std::fabs(x[i]);
    if (scale == 0.0) continue;
    scale += std::fabs(x[0]);
    double s2 = 0.0;
    for (idx i = 0; i < len; ++i) {
      x[i] /= scale;
      s2 += x[i] * x[i];
    }
    const double alpha = x[0] >= 0.0 ? -std::sqrt(s2) : std::sqrt(s2);
    x[0] -= alpha;
    const double h = s2 - (x[0] + alpha) * alpha; /* v'v / 2 */
    for (idx j = l + 1; j < nn; ++j) {
      double *c = b + j * ld + l;
      const double s = dot(len, x, c) / h;
      axpy(len, -s, x, c);
    }
    for (idx j = 0; j < nn; ++j) {
      double *c = a + j * ld + l;
      const double s = dot(len, x, c) / h;
      axpy(len, -s, x, c);
    }
    x[0] = alpha * scale;
    for (idx i = 1; i < len; ++i) x[i] = 0.0;
  }
  /* A upper Hessenberg by rotations, B kept triangular */
  for (idx j = 0; j + 2 < nn; ++j) {
    for (idx i = nn - 1; i >= j + 2; --i) {
      double c, s;
      if (P.A(i, j) == 0.0) continue;
      zero_second(P.A(i - 1, j), P.A(i, j), c, s);
      P.rot_rows(a, i - 1, i, j, c, s);
      P.A(i, j) = 0.0;
      P.rot_rows(b, i - 1, i, i - 1, c, s);
      zero_first(P.B(i, i - 1), P.B(i, i), c, s);
      P.rot_cols(b, i - 1, i, i, c, s);
      P.B(i, i - 1) = 0.0;
      P.rot_cols(a, i - 1, i, nn - 1, c, s);
      if (P.z) P.rot_cols(z, i - 1, i, nn - 1, c, s);
    }
  }
  return 0;
}

/* nm, n: in.  a, b: in, from qzhes_; out, a quasi-triangular (1x1 and 2x2
 * blocks), b upper triangular; when n > 1, b(n,1) receives the tolerance
 * below which a diagonal element of b counts as zero.  eps1: in, relative
 * tolerance (0: machine precision).  matz, z: as qzhes_, z accumulating.
 * ierr: out, 0, or j when the iteration bound (30n) was reached with
 * eigenvalue j not yet isolated. */
extern "C" int qzit_(const eig_int *nm, const eig_int *n, double *a, double *b, const double *eps1,
                     const eig_int *matz, double *z, eig_int *ierr) {
  const idx ld = *nm, nn = *n;
  Pencil P{a, b, *matz ? z : nullptr, ld, nn};
  *ierr = 0;
  double anorm = 0.0, bnorm = 0.0;
  for (idx i = 0; i < nn; ++i) {
    double ra = 0.0, rb = 0.0;
    for (idx j = (i > 0 ? i - 1 : 0); j < nn; ++j) {
      ra += std::fabs(P.A(i, j));
      if (j >= i) rb += std::fabs(P.B(i, j));
    }
    anorm = std::fmax(anorm, ra);
    bnorm = std::fmax(bnorm, rb);
  }
  if (anorm == 0.0) anorm = 1.0;
  if (bnorm == 0.0) bnorm = 1.0;
  const double ep = *eps1 > 0.0 ? *eps1 : eps;
  const double epsa = ep * anorm, epsb = ep * bnorm;
  idx en = nn - 1, itn = 30 * nn;
  while (en >= 1) {
    int its = 0;
    for (;;) {
      idx l = en;
      for (; l > 0; --l) {
        if (std::fabs(P.A(l, l - 1)) <= epsa) {
          P.A(l, l - 1) = 0.0;
          break;
        }
      }
      if (l >= en - 1) {
        en = l - 1;
        break;
      }
      /* a negligible diagonal element of B: deflate an infinite
             * eigenvalue */
      idx jz = -1;
      for (idx j = l; j <= en; ++j)
        if (std::fabs(P.B(j, j)) <= epsb) {
          P.B(j, j) = 0.0;
          jz = j;
          break;
        }
      if (jz == l) {
        double c, s;
        zero_second(P.A(l, l), P.A(l + 1, l), c, s);
        P.rot_rows(a, l, l + 1, l, c, s);
        P.A(l + 1, l) = 0.0;
        P.rot_rows(b, l, l + 1, l, c, s);
        continue;
      }
      if (jz > l) {
        for (idx k = jz; k < en; ++k) {
          double c, s;
          zero_second(P.B(k, k + 1), P.B(k + 1, k + 1), c, s);
          P.rot_rows(b, k, k + 1, k + 1, c, s);
          P.B(k + 1, k + 1) = 0.0;
          P.rot_rows(a, k, k + 1, k - 1, c, s);
          zero_first(P.A(k + 1, k - 1), P.A(k + 1, k), c, s);
          P.rot_cols(a, k - 1, k, k + 1, c, s);
          P.A(k + 1, k - 1) = 0.0;
          P.rot_cols(b, k - 1, k, k, c, s);
          if (P.z) P.rot_cols(z, k - 1, k, nn - 1, c, s);
        }
        double c, s;
        zero_first(P.A(en, en - 1), P.A(en, en), c, s);
        P.rot_cols(a, en - 1, en, en, c, s);
        P.A(en, en - 1) = 0.0;
        P.rot_cols(b, en - 1, en, en - 1, c, s);
        if (P.z) P.rot_cols(z, en - 1, en, nn - 1, c, s);
        continue;
      }
      if (itn == 0) {
        *ierr = en + 1;
        goto done;
      }
      ++its;
      --itn;
      {
        /* shifts from the trailing 2 x 2 of A B^-1 */
        const double u11 = P.B(en - 2, en - 2), u12 = P.B(en - 2, en - 1), u13 = P.B(en - 2, en);
        const double u22 = P.B(en - 1, en - 1), u23 = P.B(en - 1, en), u33 = P.B(en, en);
        const double i12 = -u12 / (u11 * u22), i22 = 1.0 / u22, i33 = 1.0 / u33;
        const double i23 = -u23 / (u22 * u33), i13 = (u12 * u23 - u13 * u22) / (u11 * u22 * u33);
        const double a1 = P.A(en - 1, en - 2), a2 = P.A(en - 1, en - 1), a3 = P.A(en - 1, en);
        const double a5 = P.A(en, en - 1), a6 = P.A(en, en);
        const double m11 = a1 * i12 + a2 * i22, m12 = a1 * i13 + a2 * i23 + a3 * i33;
        const double m21 = a5 * i22, m22 = a5 * i23 + a6 * i33;
        double ss = m11 + m22, tt = m11 * m22 - m12 * m21;
        if (its == 10 || its == 20) {
          const double nu = m22 + 0.75 * std::fabs(m21);
          ss = 2.0 * nu;
          tt = nu * nu;
        }
        const double b11 = P.B(l, l), b12 = P.B(l, l + 1), b22 = P.B(l + 1, l + 1);
        const double kk = -b12 / (b11 * b22);
        const double p1 = P.A(l, l) / b11, p2 = P.A(l + 1, l) / b11;
        const double q1 = P.A(l, l) * kk + P.A(l, l + 1) / b22;
        const double q2 = P.A(l + 1, l) * kk + P.A(l + 1, l + 1) / b22;
        const double q3 = P.A(l + 2, l + 1) / b22;
        double x = p1 * p1 + q1 * p2 - ss * p1 + tt;
        double y = p2 * p1 + q2 * p2 - ss * p2;
        double zz = q3 * p2;
        for (idx k = l; k <= en - 2; ++k) {
          if (k > l) {
            x = P.A(k, k - 1);
            y = P.A(k + 1, k - 1);
            zz = P.A(k + 2, k - 1);
          }
          double v[3], tau;
          house3(x, y, zz, v, tau);
          if (tau != 0.0) {
            const idx c0 = k > l ? k - 1 : l;
            for (idx j = c0; j < nn; ++j) {
              double *c = a + j * ld + k;
              const double f = tau * (c[0] + v[1] * c[1] + v[2] * c[2]);
              c[0] -= f;
              c[1] -= f * v[1];
              c[2] -= f * v[2];
            }
            for (idx j = k; j < nn; ++j) {
              double *c = b + j * ld + k;
              const double f = tau * (c[0] + v[1] * c[1] + v[2] * c[2]);
              c[0] -= f;
              c[1] -= f * v[1];
              c[2] -= f * v[2];
            }
          }
          if (k > l) {
            P.A(k + 1, k - 1) = 0.0;
            P.A(k + 2, k - 1) = 0.0;
          }
          /* restore B: zero b(k+2,k), b(k+2,k+1) from the right */
          house3(P.B(k + 2, k + 2), P.B(k + 2, k + 1), P.B(k + 2, k), v, tau);
          if (tau != 0.0) {
            const idx ra = k + 3 < en ? k + 3 : en;
            double *m3[3] = {nullptr, nullptr, nullptr};
            auto apply = [&](double *m, idx r1) {
              double *c2 = m + (k + 2) * ld, *c1 = m + (k + 1) * ld, *c0 = m + k * ld;
              for (idx i = 0; i <= r1; ++i) {
                const double f = tau * (c2[i] + v[1] * c1[i] + v[2] * c0[i]);
                c2[i] -= f;
                c1[i] -= f * v[1];
                c0[i] -= f * v[2];
              }
            };
            (void)m3;
            apply(a, ra);
            apply(b, k + 2);
            if (P.z) apply(z, nn - 1);
          }
          P.B(k + 2, k) = 0.0;
          P.B(k + 2, k + 1) = 0.0;
          double c, s;
          zero_first(P.B(k + 1, k), P.B(k + 1, k + 1), c, s);
          const idx ra = k + 3 < en ? k + 3 : en;
          P.rot_cols(a, k, k + 1, ra, c, s);
          P.rot_cols(b, k, k + 1, k + 1, c, s);
          P.B(k + 1, k) = 0.0;
          if (P.z) P.rot_cols(z, k, k + 1, nn - 1, c, s);
        }
        /* last step: rows en-1, en */
        double c, s;
        zero_second(P.A(en - 1, en - 2), P.A(en, en - 2), c, s);
        P.rot_rows(a, en - 1, en, en - 2, c, s);
        P.A(en, en - 2) = 0.0;
        P.rot_rows(b, en - 1, en, en - 1, c, s);
        zero_first(P.B(en, en - 1), P.B(en, en), c, s);
        P.rot_cols(a, en - 1, en, en, c, s);
        P.rot_cols(b, en - 1, en, en, c, s);
        P.B(en, en - 1) = 0.0;
        if (P.z) P.rot_cols(z, en - 1, en, nn - 1, c, s);
      }
    }
  }
done:
  if (nn > 1) P.B(nn - 1, 0) = epsb;
  return 0;
}

/* nm, n: in.  a, b: in, from qzit_; out, every 2 x 2 block of a with real
 * eigenvalues reduced to triangular form (transformations accumulated in z
 * when matz = 1).  alfr, alfi, beta: out, eigenvalue j is
 * (alfr(j) + i alfi(j)) / beta(j); a complex pair adjacent, positive
 * imaginary part first, with equal beta. */
extern "C" int qzval_(const eig_int *nm, const eig_int *n, double *a, double *b, double *alfr,
                      double *alfi, double *beta, const eig_int *matz, double *z) {
  const idx ld = *nm, nn = *n;
  Pencil P{a, b, *matz ? z : nullptr, ld, nn};
  const double keep = nn > 1 ? P.B(nn - 1, 0) : 0.0;
  if (nn > 1) P.B(nn - 1, 0) = 0.0;
  idx i = 0;
  while (i < nn) {
    if (i == nn - 1 || P.A(i + 1, i) == 0.0) {
      alfr[i] = P.A(i, i);
      alfi[i] = 0.0;
      beta[i] = P.B(i, i);
      ++i;
      continue;
    }
    const idx j = i + 1;
    const double sa =
        std::fabs(P.A(i, i)) + std::fabs(P.A(i, j)) + std::fabs(P.A(j, i)) + std::fabs(P.A(j, j));
    double sb = std::fabs(P.B(i, i)) + std::fabs(P.B(i, j)) + std::fabs(P.B(j, j));
    if (sb == 0.0) sb = 1.0;
    const double a11 = P.A(i, i) / sa, a12 = P.A(i, j) / sa, a21 = P.A(j, i) / sa,
                 a22 = P.A(j, j) / sa;
    const double b11 = P.B(i, i) / sb, b12 = P.B(i, j) / sb, b22 = P.B(j, j) / sb;
    const double qa = b11 * b22;
    const double qb = -(a11 * b22 + a22 * b11 - a21 * b12);
    const double qc = a11 * a22 - a12 * a21;
    const double disc = qb * qb - 4.0 * qa * qc;
    if (disc >= 0.0) {
      /* real pair: triangularize with the null vector of
             * beta1 A - alpha1 B */
      const double q = -0.5 * (qb + sign_of(std::sqrt(disc), qb));
      double al = q, be = qa;
      if (al == 0.0 && be == 0.0) {
        al = qc;
        be = q;
      }
      if (al == 0.0 && be == 0.0) {
        al = 0.0;
        be = 1.0;
      }
      const double c11 = be * a11 - al * b11, c12 = be * a12 - al * b12;
      const double c21 = be * a21, c22 = be * a22 - al * b22;
      double v1, v2;
      if (std::fabs(c11) + std::fabs(c12) >= std::fabs(c21) + std::fabs(c22)) {
        v1 = c12;
        v2 = -c11;
      } else {
        v1 = c22;
        v2 = -c21;
      }
      double r = hypot2(v1, v2);
      if (r == 0.0) {
        v1 = 1.0;
        v2 = 0.0;
        r = 1.0;
      }
      /* columns (i, j) := (c col_i + s col_j, -s col_i + c col_j) */
      const double c = v1 / r, s = v2 / r;
      P.rot_cols(a, i, j, j, c, -s);
      P.rot_cols(b, i, j, j, c, -s);
      if (P.z) P.rot_cols(z, i, j, nn - 1, c, -s);
      double cr, sr;
      if (std::fabs(P.A(i, i)) + std::fabs(P.A(j, i)) >=
          std::fabs(P.B(i, i)) + std::fabs(P.B(j, i)))
        zero_second(P.A(i, i), P.A(j, i), cr, sr);
      else
        zero_second(P.B(i, i), P.B(j, i), cr, sr);
      P.rot_rows(a, i, j, i, cr, sr);
      P.rot_rows(b, i, j, i, cr, sr);
      P.A(j, i) = 0.0;
      P.B(j, i) = 0.0;
      alfr[i] = P.A(i, i);
      alfi[i] = 0.0;
      beta[i] = P.B(i, i);
      alfr[j] = P.A(j, j);
      alfi[j] = 0.0;
      beta[j] = P.B(j, j);
    } else {
      const double lr = -qb / (2.0 * qa);
      const double li = std::sqrt(-disc) / (2.0 * std::fabs(qa));
      const double scale = sa / sb;
      const double bet = std::sqrt(std::fabs(P.B(i, i) * P.B(j, j)));
      const double bb = bet > 0.0 ? bet : 1.0;
      beta[i] = beta[j] = bb;
      alfr[i] = alfr[j] = lr * scale * bb;
      alfi[i] = li * scale * bb;
      alfi[j] = -alfi[i];
    }
    i += 2;
  }
  if (nn > 1) P.B(nn - 1, 0) = keep;
  return 0;
}

/* nm, n: in.  a, b: in, from qzval_ (b(n,1) holds qzit_'s tolerance and
 * is ignored); a destroyed (it receives the triangular vectors).
 * alfr, alfi, beta: in, from qzval_.  z: in, the accumulated Z; out,
 * eigenvectors in the column convention of hqr2_, each scaled so that its
 * largest |re| + |im| is 1. */
extern "C" int qzvec_(const eig_int *nm, const eig_int *n, double *a, double *b, const double *alfr,
                      const double *alfi, const double *beta, double *z) {
  const idx ld = *nm, nn = *n;
  if (nn <= 0) return 0;
  const double keep = nn > 1 ? b[(nn - 1)] : 0.0;
  if (nn > 1) b[nn - 1] = 0.0;
  double anorm = 0.0, bnorm = 0.0;
  for (idx j = 0; j < nn; ++j)
    for (idx i = 0; i <= j + 1 && i < nn; ++i) {
      anorm += std::fabs(a[i + j * ld]);
      if (i <= j) bnorm += std::fabs(b[i + j * ld]);
    }
  double bmax = 0.0, amax = 0.0;
  for (idx j = 0; j < nn; ++j) {
    bmax = std::fmax(bmax, std::fabs(beta[j]));
    amax = std::fmax(amax, std::fabs(alfr[j]) + std::fabs(alfi[j]));
  }
  quasi_tri_vectors(ld, nn, a, b, alfr, alfi, beta, z, bmax * anorm + amax * bnorm);
  if (nn > 1) b[nn - 1] = keep;
  /* normalize each vector (a pair jointly) */
  for (idx j = 0; j < nn; ++j) {
    double *zr = z + j * ld;
    if (alfi[j] == 0.0) {
      double big = 0.0;
      for (idx r = 0; r < nn; ++r) big = std::fmax(big, std::fabs(zr[r]));
      if (big > 0.0)
        for (idx r = 0; r < nn; ++r) zr[r] /= big;
    } else if (alfi[j] > 0.0 && j + 1 < nn) {
      double *zi = zr + ld;
      double big = 0.0;
      for (idx r = 0; r < nn; ++r) big = std::fmax(big, std::fabs(zr[r]) + std::fabs(zi[r]));
      if (big > 0.0)
        for (idx r = 0; r < nn; ++r) {
          zr[r] /= big;
          zi[r] /= big;
        }
      ++j;
    }
  }
  return 0;
}
