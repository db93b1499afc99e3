/* Eigenvalues (and vectors) of symmetric tridiagonal matrices by the
 * implicit QL algorithm with shifts. */
#include "eispack_impl.h"

using namespace ek;

namespace {

/* e(2..n) (1-based subdiagonal) moved down one place so that e[i] couples
 * d[i] and d[i+1]. */
void shift_down(idx n, double *e) {
  for (idx i = 1; i < n; ++i) e[i - 1] = e[i];
  if (n > 0) e[n - 1] = 0.0;
}

int ql_values_and_vectors(const eig_int *nm, const eig_int *n, double *d, double *e, double *z,
                          eig_int *ierr) {
  const idx nn = *n;
  *ierr = 0;
  if (nn <= 1) return 0;
  shift_down(nn, e);
  *ierr = ql_implicit(nn, d, e, z, *nm, nn);
  if (*ierr == 0) sort_with_vectors(nn, d, z, *nm, nn);
  return 0;
}

int ql_values(const eig_int *n, double *d, double *e, eig_int *ierr) {
  const idx nn = *n;
  *ierr = 0;
  if (nn <= 1) return 0;
  shift_down(nn, e);
  *ierr = ql_implicit(nn, d, e, nullptr, 0, 0);
  if (*ierr == 0) sort_with_vectors(nn, d, nullptr, 0, 0);
  return 0;
}

}  // namespace

/* nm, n: in.  d: in, diagonal; out, eigenvalues ascending.  e: in,
 * subdiagonal e(2..n); destroyed.  z: in, a transformation (identity for
 * the tridiagonal matrix's own vectors); out, z times the eigenvector
 * matrix.  ierr: out, 0 or the index of the eigenvalue that failed (the
 * first ierr-1 eigenvalues are then correct but unordered). */
extern "C" int tql2_(const eig_int *nm, const eig_int *n, double *d, double *e, double *z,
                     eig_int *ierr) {
  return ql_values_and_vectors(nm, n, d, e, z, ierr);
}

extern "C" int imtql2_(const eig_int *nm, const eig_int *n, double *d, double *e, double *z,
                       eig_int *ierr) {
  return ql_values_and_vectors(nm, n, d, e, z, ierr);
}

/* n: in.  d: in/out as tql2_.  e: in, subdiagonal e(2..n); destroyed.
 * ierr: out, as tql2_. */
extern "C" int imtql1_(const eig_int *n, double *d, double *e, eig_int *ierr) {
  return ql_values(n, d, e, ierr);
}

/* n: in.  d: in/out as tql2_.  e2: in, squared subdiagonal e2(2..n);
 * destroyed.  ierr: out, as tql2_. */
extern "C" int tqlrat_(const eig_int *n, double *d, double *e2, eig_int *ierr) {
  for (idx i = 1; i < *n; ++i) e2[i] = std::sqrt(e2[i]);
  return ql_values(n, d, e2, ierr);
}

/* n: in.  d, e, e2: in (diagonal, subdiagonal e(2..n), its squares), left
 * unchanged.  w: out, eigenvalues ascending.  ind: out, the number of the
 * independent submatrix each eigenvalue belongs to, counted from 1 down the
 * matrix.  ierr: out, as tql2_.  rv1: work (n). */
extern "C" int imtqlv_(const eig_int *n, const double *d, const double *e, const double *e2,
                       double *w, eig_int *ind, eig_int *ierr, double *rv1) {
  (void)e2;
  const idx nn = *n;
  *ierr = 0;
  if (nn <= 0) return 0;
  idx tag = 1;
  for (idx i = 0; i < nn; ++i) {
    w[i] = d[i];
    if (i > 0 && tri_split(d, e, i)) ++tag;
    ind[i] = tag;
    rv1[i] = 0.0;
  }
  for (idx i = 1; i < nn; ++i) rv1[i - 1] = tri_split(d, e, i) ? 0.0 : e[i];
  *ierr = ql_implicit(nn, w, rv1, nullptr, 0, 0);
  if (*ierr != 0) return 0;
  /* insertion sort carrying the submatrix numbers */
  for (idx i = 1; i < nn; ++i) {
    const double x = w[i];
    const eig_int t = ind[i];
    idx j = i - 1;
    while (j >= 0 && w[j] > x) {
      w[j + 1] = w[j];
      ind[j + 1] = ind[j];
      --j;
    }
    w[j + 1] = x;
    ind[j + 1] = t;
  }
  return 0;
}
