/* Inner kernels shared by the core routines: rotation sequences, vector
 * updates, triangular products.  Loop orders keep the column-major data
 * streaming through the cache; a second build of each kernel for newer
 * x86-64 processors is picked at load time. */
#include "eispack_impl.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(KOVA_SANITIZED)
#define EK_CLONES __attribute__((target_clones("arch=haswell", "default")))
#else
#define EK_CLONES
#endif

namespace ek {

/* Rows are taken in blocks of RB: within a block every rotation of the
 * sequence is applied while the block's carried column stays in
 * registers, so each element of z is loaded and stored once per sequence. */
EK_CLONES
void apply_ql_rotations(double *z, idx ld, idx nrow, idx hi, idx cnt, const double *c,
                        const double *s) {
  enum { RB = 16 };
  const idx lo = hi - cnt + 1;
  idx k0 = 0;
  for (; k0 + RB <= nrow; k0 += RB) {
    double carry[RB];
    double *top = z + (hi + 1) * ld + k0;
    for (int r = 0; r < RB; ++r) carry[r] = top[r];
    for (idx t = 0; t < cnt; ++t) {
      const idx i = hi - t;
      const double ct = c[t], st = s[t];
      double *col = z + i * ld + k0;
      double *nxt = col + ld;
      for (int r = 0; r < RB; ++r) {
        const double a = col[r];
        nxt[r] = st * a + ct * carry[r];
        carry[r] = ct * a - st * carry[r];
      }
    }
    double *bot = z + lo * ld + k0;
    for (int r = 0; r < RB; ++r) bot[r] = carry[r];
  }
  for (idx k = k0; k < nrow; ++k) {
    double carry = z[k + (hi + 1) * ld];
    for (idx t = 0; t < cnt; ++t) {
      const idx i = hi - t;
      const double a = z[k + i * ld];
      z[k + (i + 1) * ld] = s[t] * a + c[t] * carry;
      carry = c[t] * a - s[t] * carry;
    }
    z[k + lo * ld] = carry;
  }
}

EK_CLONES
void axpy(idx len, double alpha, const double *x, double *y) {
  for (idx i = 0; i < len; ++i) y[i] += alpha * x[i];
}

EK_CLONES
double dot(idx len, const double *x, const double *y) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  idx i = 0;
  for (; i + 4 <= len; i += 4) {
    s0 += x[i] * y[i];
    s1 += x[i + 1] * y[i + 1];
    s2 += x[i + 2] * y[i + 2];
    s3 += x[i + 3] * y[i + 3];
  }
  for (; i < len; ++i) s0 += x[i] * y[i];
  return (s0 + s1) + (s2 + s3);
}

/* Columns of the result are formed four at a time, newest first, so each
 * column of z read serves four outputs; a column is only overwritten
 * after every later column that needs it has been formed. */
EK_CLONES
void mult_upper_in_place(idx ld, idx nrow, idx n, double *z, const double *x) {
  idx j = n - 1;
  for (; j >= 3; j -= 4) {
    /* outputs j-3..j; they need z columns 0..j. */
    double *o0 = z + (j - 3) * ld, *o1 = o0 + ld, *o2 = o1 + ld, *o3 = o2 + ld;
    const double *x0 = x + (j - 3) * ld, *x1 = x0 + ld, *x2 = x1 + ld, *x3 = x2 + ld;
    /* the 4 x 4 triangle among the outputs themselves, done per row */
    for (idx r = 0; r < nrow; ++r) {
      const double a0 = o0[r], a1 = o1[r], a2 = o2[r], a3 = o3[r];
      o3[r] = a0 * x3[j - 3] + a1 * x3[j - 2] + a2 * x3[j - 1] + a3 * x3[j];
      o2[r] = a0 * x2[j - 3] + a1 * x2[j - 2] + a2 * x2[j - 1];
      o1[r] = a0 * x1[j - 3] + a1 * x1[j - 2];
      o0[r] = a0 * x0[j - 3];
    }
    for (idx k = 0; k < j - 3; ++k) {
      const double *zk = z + k * ld;
      const double c0 = x0[k], c1 = x1[k], c2 = x2[k], c3 = x3[k];
      for (idx r = 0; r < nrow; ++r) {
        const double v = zk[r];
        o0[r] += c0 * v;
        o1[r] += c1 * v;
        o2[r] += c2 * v;
        o3[r] += c3 * v;
      }
    }
  }
  for (; j >= 0; --j) {
    double *o = z + j * ld;
    const double *xj = x + j * ld;
    const double d = xj[j];
    for (idx r = 0; r < nrow; ++r) o[r] *= d;
    for (idx k = 0; k < j; ++k) {
      const double c = xj[k];
      if (c != 0.0) axpy(nrow, c, z + k * ld, o);
    }
  }
}

idx ql_implicit(idx n, double *d, double *e, double *z, idx ld, idx nrow) {
  enum { CHUNK = 256 };
  double cs[CHUNK], sn[CHUNK];
  if (n <= 0) return 0;
  e[n - 1] = 0.0;
  for (idx l = 0; l < n; ++l) {
    int iter = 0;
    for (;;) {
      idx m = l;
      for (; m < n - 1; ++m) {
        const double dd = std::fabs(d[m]) + std::fabs(d[m + 1]);
        if (std::fabs(e[m]) <= eps * dd) break;
      }
      if (m == l) break;
      if (iter++ == 30) return l + 1;
      double g = (d[l + 1] - d[l]) / (2.0 * e[l]);
      double r = hypot2(g, 1.0);
      g = d[m] - d[l] + e[l] / (g + sign_of(r, g));
      double s = 1.0, c = 1.0, p = 0.0;
      idx cnt = 0, chunk_hi = m - 1;
      bool early = false;
      idx i = m - 1;
      for (; i >= l; --i) {
        const double f = s * e[i], b = c * e[i];
        r = hypot2(f, g);
        e[i + 1] = r;
        if (r == 0.0) {
          d[i + 1] -= p;
          e[m] = 0.0;
          early = true;
          break;
        }
        s = f / r;
        c = g / r;
        g = d[i + 1] - p;
        r = (d[i] - g) * s + 2.0 * c * b;
        p = s * r;
        d[i + 1] = g + p;
        g = c * r - b;
        if (z) {
          cs[cnt] = c;
          sn[cnt] = s;
          if (++cnt == CHUNK) {
            apply_ql_rotations(z, ld, nrow, chunk_hi, cnt, cs, sn);
            chunk_hi -= cnt;
            cnt = 0;
          }
        }
      }
      if (z && cnt > 0) apply_ql_rotations(z, ld, nrow, chunk_hi, cnt, cs, sn);
      if (early) continue;
      d[l] -= p;
      e[l] = g;
      e[m] = 0.0;
    }
  }
  return 0;
}

void sort_with_vectors(idx n, double *d, double *z, idx ld, idx nrow) {
  for (idx i = 0; i < n - 1; ++i) {
    idx k = i;
    double p = d[i];
    for (idx j = i + 1; j < n; ++j)
      if (d[j] < p) {
        k = j;
        p = d[j];
      }
    if (k == i) continue;
    d[k] = d[i];
    d[i] = p;
    if (z) {
      double *a = z + i * ld, *b = z + k * ld;
      for (idx r = 0; r < nrow; ++r) {
        double t = a[r];
        a[r] = b[r];
        b[r] = t;
      }
    }
  }
}

}  // namespace ek
