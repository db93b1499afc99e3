/* Reduction of a symmetric band matrix to tridiagonal form by plane
 * rotations, chasing each fill element down the band. */
#include "eispack_impl.h"

using namespace ek;

namespace {

/* The symmetric band matrix in its lower-by-diagonals storage, plus room
 * for the out-of-band fill elements that the chase creates and removes. */
struct Band {
  double *a;
  idx ld, n, b; /* b = number of subdiagonals */
  idx fi[2], fj[2];
  double fv[2];

  double get(idx i, idx j) const {
    if (i < j) {
      idx t = i;
      i = j;
      j = t;
    }
    if (i - j <= b) return a[i + (j - i + b) * ld];
    for (int k = 0; k < 2; ++k)
      if (fi[k] == i && fj[k] == j) return fv[k];
    return 0.0;
  }
  void set(idx i, idx j, double v) {
    if (i < j) {
      idx t = i;
      i = j;
      j = t;
    }
    if (i - j <= b) {
      a[i + (j - i + b) * ld] = v;
      return;
    }
    for (int k = 0; k < 2; ++k)
      if (fi[k] == i && fj[k] == j) {
        fv[k] = v;
        if (v == 0.0) fi[k] = -1;
        return;
      }
    if (v == 0.0) return;
    for (int k = 0; k < 2; ++k)
      if (fi[k] < 0) {
        fi[k] = i;
        fj[k] = j;
        fv[k] = v;
        return;
      }
  }

  /* Two-sided rotation in the plane (p, p+1): rows and columns p, p+1
     * mixed as (x, y) -> (c x + s y, -s x + c y); element (p+1, zc) is set
     * to zero exactly (it is the one being annihilated). */
  void rotate(idx p, double c, double s, idx zc) {
    const idx q = p + 1;
    const idx jlo = p - b - 1 < 0 ? 0 : p - b - 1;
    const idx jhi = q + b + 1 > n - 1 ? n - 1 : q + b + 1;
    for (idx j = jlo; j <= jhi; ++j) {
      if (j == p || j == q) continue;
      const double x = get(p, j), y = get(q, j);
      if (x == 0.0 && y == 0.0) continue;
      set(p, j, c * x + s * y);
      set(q, j, j == zc ? 0.0 : -s * x + c * y);
    }
    const double app = get(p, p), apq = get(q, p), aqq = get(q, q);
    set(p, p, c * c * app + 2.0 * c * s * apq + s * s * aqq);
    set(q, q, s * s * app - 2.0 * c * s * apq + c * c * aqq);
    set(q, p, (c * c - s * s) * apq + c * s * (aqq - app));
  }
};

void rotate_columns(double *z, idx ld, idx n, idx p, double c, double s) {
  double *zp = z + p * ld, *zq = zp + ld;
  for (idx r = 0; r < n; ++r) {
    const double x = zp[r], y = zq[r];
    zp[r] = c * x + s * y;
    zq[r] = -s * x + c * y;
  }
}

/* Annihilate element (row, col) with a rotation in the plane
 * (row-1, row); returns false when it is already zero. */
bool annihilate(Band &bd, idx row, idx col, double *z, bool matz) {
  const double y = bd.get(row, col);
  if (y == 0.0) return false;
  const double x = bd.get(row - 1, col);
  const double r = hypot2(x, y);
  const double c = x / r, s = y / r;
  bd.rotate(row - 1, c, s, col);
  if (matz) rotate_columns(z, bd.ld, bd.n, row - 1, c, s);
  return true;
}

}  // namespace

/* nm, n, mb: in.  a: in, the band (layout of rsb_: element (i,j),
 * i-mb < j <= i, at a(i, j-i+mb)); destroyed.  d: out, diagonal.  e: out,
 * subdiagonal e(2..n), e(1) = 0.  e2: out, squares; may be the same array
 * as e, which then ends unsquared.  matz: in, 1 to accumulate the
 * transformation in z (set to it), 0 to leave z untouched. */
extern "C" int bandr_(const eig_int *nm, const eig_int *n, const eig_int *mb, double *a, double *d,
                      double *e, double *e2, const eig_int *matz, double *z) {
  const idx ld = *nm, nn = *n;
  const bool want = *matz != 0;
  if (nn <= 0) return 0;
  if (want) {
    for (idx j = 0; j < nn; ++j) {
      for (idx i = 0; i < nn; ++i) z[i + j * ld] = 0.0;
      z[j + j * ld] = 1.0;
    }
  }
  Band bd;
  bd.a = a;
  bd.ld = ld;
  bd.n = nn;
  bd.b = *mb - 1;
  bd.fi[0] = bd.fi[1] = -1;
  bd.fj[0] = bd.fj[1] = -1;
  bd.fv[0] = bd.fv[1] = 0.0;
  const idx b = bd.b;
  if (b >= 2) {
    for (idx k = 0; k + 2 < nn; ++k) {
      const idx top = k + b < nn - 1 ? k + b : nn - 1;
      for (idx i = top; i >= k + 2; --i) {
        if (!annihilate(bd, i, k, z, want)) continue;
        /* chase the fill element down the band */
        idx col = i - 1, row = i + b;
        while (row <= nn - 1 && annihilate(bd, row, col, z, want)) {
          col = row - 1;
          row += b;
        }
      }
    }
  }
  d[0] = bd.get(0, 0);
  e2[0] = 0.0;
  e[0] = 0.0;
  for (idx i = 1; i < nn; ++i) {
    d[i] = bd.get(i, i);
    const double s = b >= 1 ? bd.get(i, i - 1) : 0.0;
    e2[i] = s * s;
    e[i] = s;
  }
  return 0;
}
