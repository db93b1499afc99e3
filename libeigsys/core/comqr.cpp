/* Eigenvalues and eigenvectors of a complex upper Hessenberg matrix by the
 * shifted QR algorithm (implicit single shift, plane rotations). */
#include "eispack_impl.h"

using namespace ek;

namespace {

// Column-major complex matrix kept as two real arrays that share the leading dimension ld; indices
// are 0-based.
struct CMat {
  double *re, *im;
  idx ld;
  cplx get(idx i, idx j) const { return cplx(re[i + j * ld], im[i + j * ld]); }
  void put(idx i, idx j, cplx v) const {
    re[i + j * ld] = v.real();
    im[i + j * ld] = v.imag();
  }
};

/* Rotation G = [c s; -conj(s) c] with G (x, y)' = (r, 0)'. */
void make_rot(cplx x, cplx y, double &c, cplx &s, cplx &r) {
  const double ax = std::abs(x), ay = std::abs(y);
  if (ay == 0.0) {
    c = 1.0;
    s = 0.0;
    r = x;
    return;
  }
  // With x zero the rotation only moves y into the first slot with its phase removed: s =
  // conj(y)/|y| gives s*y = |y|.
  if (ax == 0.0) {
    c = 0.0;
    s = std::conj(y) / ay;
    r = ay;
    return;
  }
  // Example: x = 3, y = 4 gives nr = 5, c = 0.6, phase 1, s = 0.8 and r = 5; the second component
  // is -0.8*3 + 0.6*4 = 0.
  const double nr = hypot2(ax, ay);
  c = ax / nr;
  const cplx ph = x / ax;
  s = ph * std::conj(y) / nr;
  r = ph * nr;
}

// Works on the active block low..igh (0-based). Returns 0, or the 1-based index of the eigenvalue
// still sought when the 30n budget runs out. With wantt the whole matrix is kept updated, which
// comqr2_ needs for its triangular solve; Z, when given, collects the column rotations.
idx complex_qr(idx ld, idx n, idx low, idx igh, CMat H, double *wr, double *wi, CMat *Z,
               bool wantt) {
  // norm sums the Hessenberg part and serves as the scale in the deflation test when both diagonal
  // neighbours are zero.
  double norm = 0.0;
  for (idx i = 0; i < n; ++i) {
    for (idx j = (i > 0 ? i - 1 : 0); j < n; ++j) norm += abs1(H.get(i, j));
    for (idx j = 0; j + 1 < i; ++j)
      if (i >= low && i <= igh && j >= low) H.put(i, j, 0.0);
    // Rows outside low..igh hold eigenvalues isolated by balancing, so they are read straight from
    // the diagonal.
    if (i < low || i > igh) {
      wr[i] = H.re[i + i * ld];
      wi[i] = H.im[i + i * ld];
    }
  }
  // itn is one budget shared by all eigenvalues, not one per eigenvalue.
  idx en = igh, itn = 30 * n;
  while (en >= low) {
    int its = 0;
    for (;;) {
      idx l = en;
      // Finds the lowest l whose subdiagonal entry is negligible next to its diagonal neighbours,
      // and zeroes it so the block l..en splits off.
      for (; l > low; --l) {
        double tst = abs1(H.get(l - 1, l - 1)) + abs1(H.get(l, l));
        if (tst == 0.0) tst = norm;
        if (abs1(H.get(l, l - 1)) <= eps * tst) {
          H.put(l, l - 1, 0.0);
          break;
        }
      }
      // The block is 1x1: its diagonal is an eigenvalue and the active window shrinks by one.
      if (l == en) {
        wr[en] = H.re[en + en * ld];
        wi[en] = H.im[en + en * ld];
        --en;
        break;
      }
      if (itn == 0) return en + 1;
      cplx sigma;
      const cplx a = H.get(en - 1, en - 1), b = H.get(en - 1, en);
      const cplx c = H.get(en, en - 1), d = H.get(en, en);
      // Exceptional shifts after 10 and 20 stalled iterations break cycles the standard shift can
      // fall into.
      if (its == 10 || its == 20) {
        double s = std::fabs(c.real());
        if (en - 2 >= l) s += std::fabs(H.re[(en - 1) + (en - 2) * ld]);
        sigma = d + s;
      } else {
        // Of the trailing 2x2 block's eigenvalues, d - bc/(x+y) is the one nearer d. The sign of y
        // makes x+y the larger in size, so the division does not cancel. Example: a = d gives x =
        // 0 and sigma = d - sqrt(bc).
        const cplx x = (a - d) * 0.5;
        cplx y = std::sqrt(x * x + b * c);
        if ((x * std::conj(y)).real() < 0.0) y = -y;
        const cplx den = x + y;
        sigma = den == 0.0 ? d : d - b * c / den;
      }
      ++its;
      --itn;
      // With wantt the rotations reach every column to the right and every row above; otherwise
      // they reach only the active block.
      const idx jhi = wantt ? n - 1 : en;
      const idx ilo = wantt ? 0 : l;
      // The first rotation brings in the shift; each later one pushes the bulge at (k+1, k-1) one
      // step down.
      cplx x = H.get(l, l) - sigma, y = H.get(l + 1, l);
      for (idx k = l; k < en; ++k) {
        if (k > l) {
          x = H.get(k, k - 1);
          y = H.get(k + 1, k - 1);
        }
        double cs;
        cplx sn, r;
        make_rot(x, y, cs, sn, r);
        if (k > l) {
          H.put(k, k - 1, r);
          H.put(k + 1, k - 1, 0.0);
        }
        for (idx j = k; j <= jhi; ++j) {
          const cplx u = H.get(k, j), v = H.get(k + 1, j);
          H.put(k, j, cs * u + sn * v);
          H.put(k + 1, j, -std::conj(sn) * u + cs * v);
        }
        // The column rotation stops at row k+2, where the new bulge appears; the rows below are
        // zero in columns k and k+1.
        const idx ihi = k + 2 < en ? k + 2 : en;
        for (idx i = ilo; i <= ihi; ++i) {
          const cplx u = H.get(i, k), v = H.get(i, k + 1);
          H.put(i, k, cs * u + std::conj(sn) * v);
          H.put(i, k + 1, -sn * u + cs * v);
        }
        if (Z) {
          for (idx i = 0; i < n; ++i) {
            const cplx u = Z->get(i, k), v = Z->get(i, k + 1);
            Z->put(i, k, cs * u + std::conj(sn) * v);
            Z->put(i, k + 1, -sn * u + cs * v);
          }
        }
      }
    }
  }
  return 0;
}

}  // namespace

/* nm, n, low, igh: in (1-based).  hr, hi: in, upper Hessenberg (below the
 * subdiagonal ignored); destroyed.  wr, wi: out, eigenvalues.  ierr: out,
 * 0, or j when eigenvalue j was not found within 30n iterations. */
extern "C" int comqr_(const eig_int *nm, const eig_int *n, const eig_int *low, const eig_int *igh,
                      double *hr, double *hi, double *wr, double *wi, eig_int *ierr) {
  // The limits arrive 1-based and are shifted to 0-based here.
  CMat H{hr, hi, *nm};
  *ierr = complex_qr(*nm, *n, *low - 1, *igh - 1, H, wr, wi, nullptr, false);
  return 0;
}

/* As comqr_, and ortr, orti: in, the record corth_ left (with the vectors
 * below the subdiagonal of hr, hi); destroyed.  zr, zi: out, eigenvectors
 * of the balanced matrix (not normalized). */
extern "C" int comqr2_(const eig_int *nm, const eig_int *n, const eig_int *low, const eig_int *igh,
                       double *ortr, double *orti, double *hr, double *hi, double *wr, double *wi,
                       double *zr, double *zi, eig_int *ierr) {
  const idx ld = *nm, nn = *n, lo = *low - 1, hg = *igh - 1;
  CMat H{hr, hi, ld}, Z{zr, zi, ld};
  // Z starts as the identity so the reduction's reflections can be multiplied into it.
  for (idx j = 0; j < nn; ++j) {
    for (idx i = 0; i < nn; ++i) Z.put(i, j, 0.0);
    zr[j + j * ld] = 1.0;
  }
  /* the unitary transformation of the reduction, formed from the back */
  for (idx m = hg - 1; m >= lo + 1; --m) {
    const cplx u0(ortr[m], orti[m]);
    double h = std::norm(u0);
    for (idx i = m + 1; i <= hg; ++i) h += std::norm(H.get(i, m - 1));
    h *= 0.5;
    // h is zero when that reduction step had nothing to reflect.
    if (h == 0.0) continue;
    for (idx j = m; j <= hg; ++j) {
      cplx s = std::conj(u0) * Z.get(m, j);
      for (idx i = m + 1; i <= hg; ++i) s += std::conj(H.get(i, m - 1)) * Z.get(i, j);
      s /= h;
      Z.put(m, j, Z.get(m, j) - s * u0);
      for (idx i = m + 1; i <= hg; ++i) Z.put(i, j, Z.get(i, j) - s * H.get(i, m - 1));
    }
  }
  *ierr = complex_qr(ld, nn, lo, hg, H, wr, wi, &Z, true);
  // Eigenvectors are formed only when every eigenvalue was found.
  if (*ierr != 0 || nn <= 0) return 0;
  double norm = 0.0;
  for (idx j = 0; j < nn; ++j)
    for (idx i = 0; i <= j; ++i) norm += abs1(H.get(i, j));
  if (norm == 0.0) return 0;
  // small replaces a zero pivot T(j,j) - lambda, so repeated eigenvalues do not divide by zero.
  const double small = eps * norm;
  /* vectors of the triangular matrix, column by column in place */
  for (idx en = nn - 1; en >= 0; --en) {
    const cplx lam(wr[en], wi[en]);
    // Column en of the triangular matrix becomes the right-hand side -T(0..en-1, en) with x(en) =
    // 1; back-substitution then overwrites it with the eigenvector.
    for (idx i = 0; i < en; ++i) H.put(i, en, -H.get(i, en));
    H.put(en, en, 1.0);
    for (idx j = en - 1; j >= 0; --j) {
      cplx d = H.get(j, j) - lam;
      if (d == 0.0) d = small;
      const cplx xj = H.get(j, en) / d;
      H.put(j, en, xj);
      const double xr = xj.real(), xi = xj.imag();
      // tr is column j of T and cr is the vector being solved; x_j times column j is removed from
      // the rows above j.
      double *tr = hr + j * ld, *ti = hi + j * ld;
      double *cr = hr + en * ld, *ci = hi + en * ld;
      for (idx i = 0; i < j; ++i) {
        cr[i] -= tr[i] * xr - ti[i] * xi;
        ci[i] -= tr[i] * xi + ti[i] * xr;
      }
    }
    double big = 0.0;
    for (idx i = 0; i <= en; ++i) big = std::fmax(big, abs1(H.get(i, en)));
    // Dividing a very large column by its largest entry keeps later sums from overflowing without
    // changing its direction.
    if (big > 1e100 && std::isfinite(big))
      for (idx i = 0; i <= en; ++i) H.put(i, en, H.get(i, en) / big);
  }
  /* z := z X, newest column first */
  for (idx j = nn - 1; j >= 0; --j) {
    // Columns are rebuilt from the last down, so columns k < j still hold Z while column j =
    // Z(:,j) X(j,j) + sum of Z(:,k) X(k,j) is formed in place.
    double *zrj = zr + j * ld, *zij = zi + j * ld;
    const cplx xjj = H.get(j, j);
    for (idx r = 0; r < nn; ++r) {
      const cplx v = Z.get(r, j) * xjj;
      zrj[r] = v.real();
      zij[r] = v.imag();
    }
    for (idx k = 0; k < j; ++k) {
      const double xr = hr[k + j * ld], xi = hi[k + j * ld];
      const double *zrk = zr + k * ld, *zik = zi + k * ld;
      for (idx r = 0; r < nn; ++r) {
        zrj[r] += zrk[r] * xr - zik[r] * xi;
        zij[r] += zrk[r] * xi + zik[r] * xr;
      }
    }
  }
  return 0;
}
