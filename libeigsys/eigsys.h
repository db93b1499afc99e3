/*
 * eigsys.h - dense eigen-system routines.
 *
 * Calling convention shared by every routine declared here:
 *   - every argument, scalars included, is passed by address;
 *   - integers are 64-bit signed (eig_int), reals are doubles;
 *   - a two-dimensional array is column-major with leading dimension nm:
 *     element (i,j), counted from 1, is at offset (i-1) + (j-1)*nm;
 *   - vectors are described 1-based: element i is at offset i-1;
 *   - every routine returns 0 except pythag_ and epslon_, which return a
 *     real; results travel through the arguments;
 *   - all work storage is the caller's: no routine allocates, prints,
 *     aborts or keeps state between calls, so routines may run at the same
 *     time in several threads on separate arrays;
 *   - errors travel through the completion code ierr (0: success).  Every
 *     routine with an ierr (the drivers, figi_, figi2_, bakvec_) checks
 *     its arguments as the reference LAPACK does, before touching any
 *     array, and when one fails stores its code in ierr and returns 0 (or,
 *     with ierr itself null, returns the code).  The checks, in order:
 *     every pointer argument non-null (z, or zr and zi, may be null when
 *     no eigenvectors are asked for: matz 0, m <= 0 in rsm_, m 0 in
 *     bakvec_), nm >= 1, n >= 0, n <= nm, then the routine's own.
 *
 * Completion codes set by the library routines themselves:
 *   -k       argument k (counted from 1) is a null pointer
 *   -1       nm < 1
 *   -2       n < 0
 *   10*n     n > nm (every routine with an ierr); also m > nm in rsm_
 *   20*n     rsp_: packed length nv < n(n+1)/2
 *   12*n     rsb_: band width mb not positive or greater than n
 *   n+i      figi_, figi2_: product t(i,1)*t(i-1,3) negative
 *   -(3n+i)  figi_: that product zero with one factor non-zero (warning)
 *   2n+i     figi2_: that product zero with one factor non-zero
 *   2n+i     bakvec_: e(i) zero while t(i,1) or t(i-1,3) non-zero
 * Any other non-zero code comes from a core routine: for the iterative
 * routines, the index of the eigenvalue that failed to converge; 7n+1 from
 * reduc_/reduc2_ when B is not positive definite; -r from tinvit_ when
 * the r-th eigenvector failed to converge.
 *
 * The header compiles as C and as C++.
 */
#ifndef EIGSYS_H
#define EIGSYS_H

#include <stdint.h>

/* What this header declares is the library's interface; everything else
 * the library holds stays internal. */
#ifndef KOVA_EXPORT
#define KOVA_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int64_t eig_int;

/* ---- arithmetic helpers ------------------------------------------------ */

/* sqrt(a^2 + b^2) by an iteration free of overflow and destructive
 * underflow; may differ from the rounded value in the last place. */
KOVA_EXPORT double pythag_(const double *a, const double *b);
/* (cr + i ci) = (ar + i ai) / (br + i bi); outputs may alias inputs. */
KOVA_EXPORT int cdiv_(const double *ar, const double *ai, const double *br, const double *bi,
                      double *cr, double *ci);
/* principal square root (yr >= 0, yi with the sign of xi); outputs may
 * alias inputs. */
KOVA_EXPORT int csroot_(const double *xr, const double *xi, double *yr, double *yi);
/* unit roundoff (2^-52) times |x|. */
KOVA_EXPORT double epslon_(const double *x);

/* ---- real symmetric drivers -------------------------------------------- */

/* full symmetric a (nm x n, lower triangle read; overwritten): eigenvalues
 * ascending in w; eigenvectors in z when *matz != 0; fv1, fv2 work (n). */
KOVA_EXPORT int rs_(const eig_int *nm, const eig_int *n, double *a, double *w, const eig_int *matz,
                    double *z, double *fv1, double *fv2, eig_int *ierr);
/* packed lower triangle by rows in a (nv >= n(n+1)/2). */
KOVA_EXPORT int rsp_(const eig_int *nm, const eig_int *n, const eig_int *nv, double *a, double *w,
                     const eig_int *matz, double *z, double *fv1, double *fv2, eig_int *ierr);
/* symmetric band matrix of mb diagonals (lower half by diagonals in a,
 * nm x mb; the principal diagonal in column mb). */
KOVA_EXPORT int rsb_(const eig_int *nm, const eig_int *n, const eig_int *mb, double *a, double *w,
                     const eig_int *matz, double *z, double *fv1, double *fv2, eig_int *ierr);
/* symmetric tridiagonal: diagonal in w, subdiagonal in e(2..n); e is
 * overwritten. */
KOVA_EXPORT int rst_(const eig_int *nm, const eig_int *n, double *w, double *e, const eig_int *matz,
                     double *z, eig_int *ierr);
/* nonsymmetric tridiagonal a (nm x 3: sub, diagonal, super) whose
 * off-diagonal products are non-negative. */
KOVA_EXPORT int rt_(const eig_int *nm, const eig_int *n, double *a, double *w, const eig_int *matz,
                    double *z, double *fv1, eig_int *ierr);
/* full symmetric a: all eigenvalues, eigenvectors of the m smallest;
 * fwork 8n reals, iwork n integers. */
KOVA_EXPORT int rsm_(const eig_int *nm, const eig_int *n, double *a, double *w, const eig_int *m,
                     double *z, double *fwork, eig_int *iwork, eig_int *ierr);
/* B*A*x = lambda*x with A symmetric and B symmetric positive definite
 * (upper triangles read). */
KOVA_EXPORT int rsgba_(const eig_int *nm, const eig_int *n, double *a, double *b, double *w,
                       const eig_int *matz, double *z, double *fv1, double *fv2, eig_int *ierr);

/* ---- general, complex and generalized drivers -------------------------- */

/* real general a: eigenvalues (wr, wi), eigenvectors in z with a complex
 * pair in two adjacent columns (real part, imaginary part), the member
 * with positive imaginary part first; iv1 (n) and fv1 (n) work. */
KOVA_EXPORT int rg_(const eig_int *nm, const eig_int *n, double *a, double *wr, double *wi,
                    const eig_int *matz, double *z, eig_int *iv1, double *fv1, eig_int *ierr);
/* complex general (ar, ai): eigenvalues (wr, wi), eigenvectors (zr, zi). */
KOVA_EXPORT int cg_(const eig_int *nm, const eig_int *n, double *ar, double *ai, double *wr,
                    double *wi, const eig_int *matz, double *zr, double *zi, double *fv1,
                    double *fv2, double *fv3, eig_int *ierr);
/* complex Hermitian (ar, ai; lower triangle read): eigenvalues ascending
 * in w; fm1 is 2 x n work (leading dimension 2). */
KOVA_EXPORT int ch_(const eig_int *nm, const eig_int *n, double *ar, double *ai, double *w,
                    const eig_int *matz, double *zr, double *zi, double *fv1, double *fv2,
                    double *fm1, eig_int *ierr);
/* A*x = lambda*B*x, a and b real general: eigenvalue j is
 * (alfr(j) + i alfi(j)) / beta(j); eigenvectors as in rg_. */
KOVA_EXPORT int rgg_(const eig_int *nm, const eig_int *n, double *a, double *b, double *alfr,
                     double *alfi, double *beta, const eig_int *matz, double *z, eig_int *ierr);

/* ---- back-transformations and symmetrizers ------------------------------ */

KOVA_EXPORT int trbak3_(const eig_int *nm, const eig_int *n, const eig_int *nv, const double *a,
                        const eig_int *m, double *z);
KOVA_EXPORT int rebakb_(const eig_int *nm, const eig_int *n, const double *b, const double *dl,
                        const eig_int *m, double *z);
KOVA_EXPORT int rebak_(const eig_int *nm, const eig_int *n, const double *b, const double *dl,
                       const eig_int *m, double *z);
KOVA_EXPORT int figi_(const eig_int *nm, const eig_int *n, const double *t, double *d, double *e,
                      double *e2, eig_int *ierr);
KOVA_EXPORT int figi2_(const eig_int *nm, const eig_int *n, const double *t, double *d, double *e,
                       double *z, eig_int *ierr);
KOVA_EXPORT int bakvec_(const eig_int *nm, const eig_int *n, const double *t, double *e,
                        const eig_int *m, double *z, eig_int *ierr);
KOVA_EXPORT int balbak_(const eig_int *nm, const eig_int *n, const eig_int *low, const eig_int *igh,
                        const double *scale, const eig_int *m, double *z);
KOVA_EXPORT int cbabk2_(const eig_int *nm, const eig_int *n, const eig_int *low, const eig_int *igh,
                        const double *scale, const eig_int *m, double *zr, double *zi);
KOVA_EXPORT int combak_(const eig_int *nm, const eig_int *low, const eig_int *igh, const double *ar,
                        const double *ai, const eig_int *intv, const eig_int *m, double *zr,
                        double *zi);
KOVA_EXPORT int elmbak_(const eig_int *nm, const eig_int *low, const eig_int *igh, const double *a,
                        const eig_int *intv, const eig_int *m, double *z);

/* ---- core reduction and iteration routines ------------------------------
 * Provided by the core library linked together with this one; same
 * conventions.  The records they leave are read by the routines above. */

KOVA_EXPORT int tred1_(const eig_int *nm, const eig_int *n, double *a, double *d, double *e,
                       double *e2);
KOVA_EXPORT int tred2_(const eig_int *nm, const eig_int *n, const double *a, double *d, double *e,
                       double *z);
KOVA_EXPORT int tred3_(const eig_int *n, const eig_int *nv, double *a, double *d, double *e,
                       double *e2);
KOVA_EXPORT int tql2_(const eig_int *nm, const eig_int *n, double *d, double *e, double *z,
                      eig_int *ierr);
KOVA_EXPORT int tqlrat_(const eig_int *n, double *d, double *e2, eig_int *ierr);
KOVA_EXPORT int imtql1_(const eig_int *n, double *d, double *e, eig_int *ierr);
KOVA_EXPORT int imtql2_(const eig_int *nm, const eig_int *n, double *d, double *e, double *z,
                        eig_int *ierr);
KOVA_EXPORT int imtqlv_(const eig_int *n, const double *d, const double *e, const double *e2,
                        double *w, eig_int *ind, eig_int *ierr, double *rv1);
KOVA_EXPORT int tinvit_(const eig_int *nm, const eig_int *n, const double *d, const double *e,
                        const double *e2, const eig_int *m, const double *w, const eig_int *ind,
                        double *z, eig_int *ierr, double *rv1, double *rv2, double *rv3,
                        double *rv4, double *rv6);
KOVA_EXPORT int trbak1_(const eig_int *nm, const eig_int *n, const double *a, const double *e,
                        const eig_int *m, double *z);
KOVA_EXPORT int bandr_(const eig_int *nm, const eig_int *n, const eig_int *mb, double *a, double *d,
                       double *e, double *e2, const eig_int *matz, double *z);
KOVA_EXPORT int reduc_(const eig_int *nm, const eig_int *n, double *a, double *b, double *dl,
                       eig_int *ierr);
KOVA_EXPORT int reduc2_(const eig_int *nm, const eig_int *n, double *a, double *b, double *dl,
                        eig_int *ierr);
KOVA_EXPORT int balanc_(const eig_int *nm, const eig_int *n, double *a, eig_int *low, eig_int *igh,
                        double *scale);
KOVA_EXPORT int elmhes_(const eig_int *nm, const eig_int *n, const eig_int *low, const eig_int *igh,
                        double *a, eig_int *intv);
KOVA_EXPORT int eltran_(const eig_int *nm, const eig_int *n, const eig_int *low, const eig_int *igh,
                        const double *a, const eig_int *intv, double *z);
KOVA_EXPORT int hqr_(const eig_int *nm, const eig_int *n, const eig_int *low, const eig_int *igh,
                     double *h, double *wr, double *wi, eig_int *ierr);
KOVA_EXPORT int hqr2_(const eig_int *nm, const eig_int *n, const eig_int *low, const eig_int *igh,
                      double *h, double *wr, double *wi, double *z, eig_int *ierr);
KOVA_EXPORT int cbal_(const eig_int *nm, const eig_int *n, double *ar, double *ai, eig_int *low,
                      eig_int *igh, double *scale);
KOVA_EXPORT int corth_(const eig_int *nm, const eig_int *n, const eig_int *low, const eig_int *igh,
                       double *ar, double *ai, double *ortr, double *orti);
KOVA_EXPORT int comhes_(const eig_int *nm, const eig_int *n, const eig_int *low, const eig_int *igh,
                        double *ar, double *ai, eig_int *intv);
KOVA_EXPORT int comqr_(const eig_int *nm, const eig_int *n, const eig_int *low, const eig_int *igh,
                       double *hr, double *hi, double *wr, double *wi, eig_int *ierr);
KOVA_EXPORT int comqr2_(const eig_int *nm, const eig_int *n, const eig_int *low, const eig_int *igh,
                        double *ortr, double *orti, double *hr, double *hi, double *wr, double *wi,
                        double *zr, double *zi, eig_int *ierr);
KOVA_EXPORT int htridi_(const eig_int *nm, const eig_int *n, double *ar, double *ai, double *d,
                        double *e, double *e2, double *tau);
KOVA_EXPORT int htribk_(const eig_int *nm, const eig_int *n, const double *ar, const double *ai,
                        const double *tau, const eig_int *m, double *zr, double *zi);
KOVA_EXPORT int qzhes_(const eig_int *nm, const eig_int *n, double *a, double *b,
                       const eig_int *matz, double *z);
KOVA_EXPORT int qzit_(const eig_int *nm, const eig_int *n, double *a, double *b, const double *eps1,
                      const eig_int *matz, double *z, eig_int *ierr);
KOVA_EXPORT int qzval_(const eig_int *nm, const eig_int *n, double *a, double *b, double *alfr,
                       double *alfi, double *beta, const eig_int *matz, double *z);
KOVA_EXPORT int qzvec_(const eig_int *nm, const eig_int *n, double *a, double *b,
                       const double *alfr, const double *alfi, const double *beta, double *z);

#ifdef __cplusplus
}
#endif

#endif /* EIGSYS_H */
