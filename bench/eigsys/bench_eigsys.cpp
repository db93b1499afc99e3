// bench_eigsys [n ...]: times rs_, rg_, ch_ and rgg_ (eigenvectors wanted)
// against LAPACK's dsyev, dgeev, zheev and dggev on the same seeded
// matrices, single-threaded, and prints seconds, the ratio and the
// residual of each side.  Default sizes: 100 300 1000.
//
// bench_eigsys -openblas [-pairs P] [n]: rs_ and rg_ beside dsyev and
// dgeev of both the reference LAPACK and OpenBLAS (its single-threaded
// build, loaded by path with its symbols kept local, so that it stands in
// for nothing else), interleaved over P rounds (default 5); prints the
// median, min and max seconds of each and the ratios of the medians.
// Default n: 1000.
#include <dlfcn.h>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>
#include <climits>
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include "eigsys.h"

extern "C" {
// Fortran LAPACK entry points declared by hand: every argument goes by pointer, and the two
// trailing size_t values are the hidden lengths of the two character arguments, passed as 1 at
// each call below.
void dsyev_(const char *, const char *, const int *, double *, const int *, double *, double *,
            const int *, int *, size_t, size_t);
// The two leading characters choose left and right eigenvectors; the calls here pass "N" and "V",
// so only right vectors are formed and the left-vector array is a one-element dummy with leading
// dimension 1.
void dgeev_(const char *, const char *, const int *, double *, const int *, double *, double *,
            double *, const int *, double *, const int *, double *, const int *, int *, size_t,
            size_t);
// Besides the complex work array, zheev_ takes a real scratch array, rwork; the calls below give
// it 3n entries.
void zheev_(const char *, const char *, const int *, std::complex<double> *, const int *, double *,
            std::complex<double> *, const int *, double *, int *, size_t, size_t);
// dggev_ returns each generalized eigenvalue as (alphar + i alphai) / beta, so an infinite
// eigenvalue shows up as a zero beta rather than an overflow.
void dggev_(const char *, const char *, const int *, double *, const int *, double *, const int *,
            double *, double *, double *, double *, const int *, double *, const int *, double *,
            const int *, int *, size_t, size_t);
}

namespace {

typedef std::complex<double> cplx;

// Seconds on the steady clock; only differences are used, so its epoch does not matter.
double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Fills an n by n column-major matrix with uniform values in [-1, 1) from a seeded 64-bit Mersenne
// Twister. The same seed gives the same matrix on every run, and each benchmark uses its own seed.
std::vector<double> rnd(long n, unsigned seed) {
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> v(n * n);
  for (double &x : v) x = u(g);
  return v;
}

// The ratio is ours over theirs, so below 1 means ours is faster: 0.8 s against 1.0 s prints 0.80.
// The flush makes each line appear as soon as its size finishes, even when the output is piped.
void report(const char *ours, const char *theirs, long n, double t1, double t2, double r1,
            double r2) {
  std::printf("%-5s vs %-6s n=%5ld  %9.3f s  %9.3f s  ratio %5.2f   residual %.2g / %.2g\n", ours,
              theirs, n, t1, t2, t1 / t2, r1, r2);
  std::fflush(stdout);
}

// max_j ||A z_j - w_j z_j|| / (||A||_1 n eps ||z_j||) for real eigenpairs
double sym_resid(long n, const std::vector<double> &a, const double *w, const double *z) {
  // an is the matrix 1-norm: the largest column sum of absolute values. Column j is contiguous at
  // a[j * n].
  double an = 0, worst = 0;
  for (long j = 0; j < n; ++j) {
    double s = 0;
    for (long i = 0; i < n; ++i) s += std::fabs(a[i + j * n]);
    an = std::fmax(an, s);
  }
  std::vector<double> r(n);
  // For each pair, r = A z_j - w_j z_j is built by starting from -w_j z_j and adding column k of A
  // times z_kj. Walking A column by column keeps the inner loop unit-stride.
  for (long j = 0; j < n; ++j) {
    for (long i = 0; i < n; ++i) r[i] = -w[j] * z[i + j * n];
    for (long k = 0; k < n; ++k) {
      const double zk = z[k + j * n];
      for (long i = 0; i < n; ++i) r[i] += a[i + k * n] * zk;
    }
    double rn = 0, zn = 0;
    for (long i = 0; i < n; ++i) {
      rn += r[i] * r[i];
      zn += z[i + j * n] * z[i + j * n];
    }
    // 2.22e-16 is double-precision epsilon. Dividing by sqrt(zn) makes the figure independent of
    // how z_j is scaled. For example, n = 100, an = 50 and a residual norm of 1e-12 on a unit
    // vector give 1e-12 / 1.11e-12, about 0.9.
    worst = std::fmax(worst, std::sqrt(rn / zn) / (an * n * 2.22e-16));
  }
  return worst;
}

void bench_symmetric(long n) {
  // Copies the lower triangle over the upper one (entry (i, j) with i < j takes (j, i)), so the
  // matrix is exactly symmetric.
  const std::vector<double> a0 = [&] {
    auto v = rnd(n, 1);
    for (long j = 0; j < n; ++j)
      for (long i = 0; i < j; ++i) v[i + j * n] = v[j + i * n];
    return v;
  }();
  // a0 is kept untouched for the residuals; each routine gets its own copy.
  std::vector<double> a = a0, z(n * n), w(n), f1(n), f2(n);
  eig_int nm = n, nn = n, matz = 1, ierr;
  double t = now();
  rs_(&nm, &nn, a.data(), w.data(), &matz, z.data(), f1.data(), f2.data(), &ierr);
  const double t1 = now() - t;
  // The residual costs about n^3 operations, so for ours it is computed only up to n = 1000 and
  // printed as 0 above that; the dsyev residual below is computed at every size.
  const double r1 = n <= 1000 ? sym_resid(n, a0, w.data(), z.data()) : 0;
  std::vector<double> b = a0, w2(n);
  // lwork = -1 is LAPACK's workspace query: the first call only stores the optimal size in q, and
  // the timed call then gets that much work. "L" reads the lower triangle.
  int ni = n, lwork = -1, info;
  double q;
  dsyev_("V", "L", &ni, b.data(), &ni, w2.data(), &q, &lwork, &info, 1, 1);
  lwork = (int)q;
  std::vector<double> work(lwork);
  t = now();
  // dsyev overwrites b with the eigenvectors, which is why b is handed to the residual as z.
  dsyev_("V", "L", &ni, b.data(), &ni, w2.data(), work.data(), &lwork, &info, 1, 1);
  const double t2 = now() - t;
  report("rs_", "dsyev", n, t1, t2, r1, sym_resid(n, a0, w2.data(), b.data()));
}

// residual of real-convention eigenvectors of a general matrix
double gen_resid(long n, const std::vector<double> &a, const double *wr, const double *wi,
                 const double *z) {
  double an = 0, worst = 0;
  for (long j = 0; j < n; ++j) {
    double s = 0;
    for (long i = 0; i < n; ++i) s += std::fabs(a[i + j * n]);
    an = std::fmax(an, s);
  }
  std::vector<cplx> v(n), r(n);
  // In this real convention, a complex pair fills two consecutive columns: real part in column j
  // and imaginary part in column j+1, with wi[j] > 0 on the first. The second member (wi < 0)
  // takes the conjugate from columns j-1 and j. A real eigenvalue uses its column as it is.
  for (long j = 0; j < n; ++j) {
    for (long i = 0; i < n; ++i) {
      if (wi[j] == 0)
        v[i] = z[i + j * n];
      else if (wi[j] > 0)
        v[i] = cplx(z[i + j * n], z[i + (j + 1) * n]);
      else
        v[i] = cplx(z[i + (j - 1) * n], -z[i + j * n]);
    }
    const cplx lam(wr[j], wi[j]);
    // Complex residual; std::norm is the squared magnitude, so rn and vn are squared 2-norms.
    // Unlike the symmetric case, this is computed at every n.
    for (long i = 0; i < n; ++i) r[i] = -lam * v[i];
    for (long k = 0; k < n; ++k)
      for (long i = 0; i < n; ++i) r[i] += a[i + k * n] * v[k];
    double rn = 0, vn = 0;
    for (long i = 0; i < n; ++i) {
      rn += std::norm(r[i]);
      vn += std::norm(v[i]);
    }
    worst = std::fmax(worst, std::sqrt(rn / vn) / (an * n * 2.22e-16));
  }
  return worst;
}

void bench_general(long n) {
  const std::vector<double> a0 = rnd(n, 2);
  std::vector<double> a = a0, z(n * n), wr(n), wi(n), f1(n);
  std::vector<eig_int> iv(n);
  eig_int nm = n, nn = n, matz = 1, ierr;
  double t = now();
  rg_(&nm, &nn, a.data(), wr.data(), wi.data(), &matz, z.data(), iv.data(), f1.data(), &ierr);
  const double t1 = now() - t;
  const double r1 = gen_resid(n, a0, wr.data(), wi.data(), z.data());
  std::vector<double> b = a0, vr(n * n), wr2(n), wi2(n), dummy(1);
  int ni = n, one = 1, lwork = -1, info;
  double q;
  // Workspace query as for dsyev; "N" skips the left eigenvectors, hence the one-element dummy
  // with leading dimension 1.
  dgeev_("N", "V", &ni, b.data(), &ni, wr2.data(), wi2.data(), dummy.data(), &one, vr.data(), &ni,
         &q, &lwork, &info, 1, 1);
  lwork = (int)q;
  std::vector<double> work(lwork);
  t = now();
  dgeev_("N", "V", &ni, b.data(), &ni, wr2.data(), wi2.data(), dummy.data(), &one, vr.data(), &ni,
         work.data(), &lwork, &info, 1, 1);
  const double t2 = now() - t;
  report("rg_", "dgeev", n, t1, t2, r1, gen_resid(n, a0, wr2.data(), wi2.data(), vr.data()));
}

void bench_hermitian(long n) {
  std::vector<double> ar = rnd(n, 3), ai = rnd(n, 4);
  // Builds a Hermitian matrix: the real part is mirrored symmetrically, and the imaginary part
  // antisymmetrically with a zero diagonal.
  for (long j = 0; j < n; ++j) {
    ai[j + j * n] = 0;
    for (long i = 0; i < j; ++i) {
      ar[i + j * n] = ar[j + i * n];
      ai[i + j * n] = -ai[j + i * n];
    }
  }
  // ch_ takes separate real and imaginary arrays while zheev takes interleaved complex values, so
  // c is assembled from ar and ai before ch_ runs on them.
  std::vector<cplx> c(n * n);
  for (long i = 0; i < n * n; ++i) c[i] = cplx(ar[i], ai[i]);
  std::vector<double> zr(n * n), zi(n * n), w(n), f1(n), f2(n), fm(2 * n);
  eig_int nm = n, nn = n, matz = 1, ierr;
  double t = now();
  ch_(&nm, &nn, ar.data(), ai.data(), w.data(), &matz, zr.data(), zi.data(), f1.data(), f2.data(),
      fm.data(), &ierr);
  const double t1 = now() - t;
  int ni = n, lwork = -1, info;
  std::vector<double> w2(n), rwork(3 * n);
  cplx q;
  zheev_("V", "L", &ni, c.data(), &ni, w2.data(), &q, &lwork, rwork.data(), &info, 1, 1);
  // zheev's workspace query returns the size in the real part of the complex q.
  lwork = (int)q.real();
  std::vector<cplx> work(lwork);
  t = now();
  zheev_("V", "L", &ni, c.data(), &ni, w2.data(), work.data(), &lwork, rwork.data(), &info, 1, 1);
  const double t2 = now() - t;
  // Only eigenvalues are compared here, position by position: the largest absolute difference
  // between w[i] and w2[i].
  double dw = 0;
  for (long i = 0; i < n; ++i) dw = std::fmax(dw, std::fabs(w[i] - w2[i]));
  std::printf(
      "%-5s vs %-6s n=%5ld  %9.3f s  %9.3f s  ratio %5.2f   max eigenvalue difference %.2g\n",
      "ch_", "zheev", n, t1, t2, t1 / t2, dw);
  std::fflush(stdout);
}

void bench_pencil(long n) {
  // Two independent general matrices. Only time is compared, with ierr and info printed in place
  // of residuals.
  const std::vector<double> a0 = rnd(n, 5), b0 = rnd(n, 6);
  std::vector<double> a = a0, b = b0, z(n * n), ar(n), ai(n), be(n);
  eig_int nm = n, nn = n, matz = 1, ierr;
  double t = now();
  rgg_(&nm, &nn, a.data(), b.data(), ar.data(), ai.data(), be.data(), &matz, z.data(), &ierr);
  const double t1 = now() - t;
  std::vector<double> a2 = a0, b2 = b0, vr(n * n), ar2(n), ai2(n), be2(n), dummy(1);
  int ni = n, one = 1, lwork = -1, info;
  double q;
  dggev_("N", "V", &ni, a2.data(), &ni, b2.data(), &ni, ar2.data(), ai2.data(), be2.data(),
         dummy.data(), &one, vr.data(), &ni, &q, &lwork, &info, 1, 1);
  lwork = (int)q;
  std::vector<double> work(lwork);
  t = now();
  dggev_("N", "V", &ni, a2.data(), &ni, b2.data(), &ni, ar2.data(), ai2.data(), be2.data(),
         dummy.data(), &one, vr.data(), &ni, work.data(), &lwork, &info, 1, 1);
  const double t2 = now() - t;
  std::printf("%-5s vs %-6s n=%5ld  %9.3f s  %9.3f s  ratio %5.2f   (ierr %ld, info %d)\n", "rgg_",
              "dggev", n, t1, t2, t1 / t2, (long)ierr, info);
  std::fflush(stdout);
}

using DsyevFn = decltype(&dsyev_);
using DgeevFn = decltype(&dgeev_);

// OpenBLAS's LAPACK entry points, from its single-threaded build.
struct OpenBlas {
  // Filled from the loaded library; each stays null when its symbol is missing. path records which
  // file supplied them.
  DsyevFn dsyev = nullptr;
  DgeevFn dgeev = nullptr;
  std::string path;
};

bool load_openblas(OpenBlas &ob) {
  // Set before dlopen, since the library reads this variable when it loads; it also keeps the
  // threaded build, tried second, on one thread.
  setenv("OPENBLAS_NUM_THREADS", "1", 1);
  for (const char *path : {"/usr/lib/x86_64-linux-gnu/openblas-serial/libopenblas.so.0",
                           "/usr/lib/x86_64-linux-gnu/openblas-pthread/libopenblas.so.0"}) {
    // RTLD_LOCAL keeps the library's symbols out of the global scope, so calls to dsyev_ and
    // dgeev_ by name still reach the linked reference LAPACK.
    void *h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) continue;
    ob.dsyev = reinterpret_cast<DsyevFn>(dlsym(h, "dsyev_"));
    ob.dgeev = reinterpret_cast<DgeevFn>(dlsym(h, "dgeev_"));
    ob.path = path;
    // When either symbol is missing, the loop goes on to the next path.
    if (ob.dsyev && ob.dgeev) return true;
  }
  return false;
}

// Copies and allocations fall outside the timed span, and each call starts from a fresh copy, so
// every round works on the same input.
double time_rs(long n, const std::vector<double> &a0) {
  std::vector<double> a = a0, z(n * n), w(n), f1(n), f2(n);
  eig_int nm = n, nn = n, matz = 1, ierr;
  const double t = now();
  rs_(&nm, &nn, a.data(), w.data(), &matz, z.data(), f1.data(), f2.data(), &ierr);
  return now() - t;
}

// Taking a function pointer lets the same code time both the linked dsyev_ and the one loaded by
// path. The workspace query is not timed.
double time_dsyev(DsyevFn fn, long n, const std::vector<double> &a0) {
  std::vector<double> b = a0, w(n);
  int ni = n, lwork = -1, info;
  double q;
  fn("V", "L", &ni, b.data(), &ni, w.data(), &q, &lwork, &info, 1, 1);
  lwork = (int)q;
  std::vector<double> work(lwork);
  const double t = now();
  fn("V", "L", &ni, b.data(), &ni, w.data(), work.data(), &lwork, &info, 1, 1);
  return now() - t;
}

double time_rg(long n, const std::vector<double> &a0) {
  std::vector<double> a = a0, z(n * n), wr(n), wi(n), f1(n);
  std::vector<eig_int> iv(n);
  eig_int nm = n, nn = n, matz = 1, ierr;
  const double t = now();
  rg_(&nm, &nn, a.data(), wr.data(), wi.data(), &matz, z.data(), iv.data(), f1.data(), &ierr);
  return now() - t;
}

double time_dgeev(DgeevFn fn, long n, const std::vector<double> &a0) {
  std::vector<double> b = a0, vr(n * n), wr(n), wi(n), dummy(1);
  int ni = n, one = 1, lwork = -1, info;
  double q;
  fn("N", "V", &ni, b.data(), &ni, wr.data(), wi.data(), dummy.data(), &one, vr.data(), &ni, &q,
     &lwork, &info, 1, 1);
  lwork = (int)q;
  std::vector<double> work(lwork);
  const double t = now();
  fn("N", "V", &ni, b.data(), &ni, wr.data(), wi.data(), dummy.data(), &one, vr.data(), &ni,
     work.data(), &lwork, &info, 1, 1);
  return now() - t;
}

// An even count averages the two middle values: {1, 2, 3, 4} gives 2.5. Callers always pass at
// least one value, since pairs >= 1.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

int bench_against_openblas(long n, int pairs) {
  OpenBlas ob;
  if (!load_openblas(ob)) {
    std::fprintf(stderr,
                 "** bench_eigsys: OpenBLAS not found (Debian package libopenblas0-serial)\n");
    return 1;
  }
  std::printf("OpenBLAS: %s (OPENBLAS_NUM_THREADS=1); %d interleaved rounds, n = %ld\n",
              ob.path.c_str(), pairs, n);
  const std::vector<double> sym = [&] {
    auto v = rnd(n, 1);
    for (long j = 0; j < n; ++j)
      for (long i = 0; i < j; ++i) v[i + j * n] = v[j + i * n];
    return v;
  }();
  const std::vector<double> gen = rnd(n, 2);
  struct Row {
    const char *name;
    std::function<double()> run;
    std::vector<double> t;
  };
  // The order matters: the ratio line indexes rows 0 to 5 by position.
  Row rows[] = {
      {"rs_", [&] { return time_rs(n, sym); }, {}},
      {"dsyev reference", [&] { return time_dsyev(dsyev_, n, sym); }, {}},
      {"dsyev OpenBLAS", [&] { return time_dsyev(ob.dsyev, n, sym); }, {}},
      {"rg_", [&] { return time_rg(n, gen); }, {}},
      {"dgeev reference", [&] { return time_dgeev(dgeev_, n, gen); }, {}},
      {"dgeev OpenBLAS", [&] { return time_dgeev(ob.dgeev, n, gen); }, {}},
  };
  // Each round runs every row once, so a slow spell on the machine is spread across all of them
  // rather than hitting one.
  for (int p = 0; p < pairs; ++p)
    for (Row &r : rows) r.t.push_back(r.run());
  std::printf("%-16s %9s %9s %9s  seconds\n", "", "median", "min", "max");
  for (Row &r : rows)
    std::printf("%-16s %9.3f %9.3f %9.3f\n", r.name, median(r.t),
                *std::min_element(r.t.begin(), r.t.end()),
                *std::max_element(r.t.begin(), r.t.end()));
  std::printf(
      "ratios (ours / peer, medians): rs_/dsyev reference %.2f, rs_/dsyev OpenBLAS %.2f, "
      "rg_/dgeev reference %.2f, rg_/dgeev OpenBLAS %.2f\n",
      median(rows[0].t) / median(rows[1].t), median(rows[0].t) / median(rows[2].t),
      median(rows[3].t) / median(rows[4].t), median(rows[3].t) / median(rows[5].t));
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  // -openblas must come first. Any later argument other than -pairs P is read with atol as n, so
  // the last one wins; a non-number gives 0 and is refused below.
  if (argc > 1 && std::strcmp(argv[1], "-openblas") == 0) {
    int pairs = 5;
    long n = 1000;
    for (int i = 2; i < argc; ++i) {
      if (std::strcmp(argv[i], "-pairs") == 0 && i + 1 < argc)
        pairs = std::atoi(argv[++i]);
      else
        n = std::atol(argv[i]);
    }
    if (pairs < 1 || n < 1) {
      std::fprintf(stderr, "** bench_eigsys: bad -pairs or n\n");
      return 1;
    }
    return bench_against_openblas(n, pairs);
  }
  Dl_info info;
  // dladdr names the shared object that supplies dsyev_, and realpath follows symlinks to the
  // actual file. Its buffer is malloc'd, hence the free.
  if (dladdr((void *)&dsyev_, &info) && info.dli_fname) {
    char *real = realpath(info.dli_fname, nullptr);
    std::printf("LAPACK: %s (%s)\n", info.dli_fname, real ? real : "?");
    std::free(real);
  }
  // dlopen(nullptr) yields the main program's handle, so dlsym searches the global scope for
  // dgemm_ and shows which library supplies BLAS.
  if (void *h = dlopen(nullptr, RTLD_NOW)) {
    void *sym = dlsym(h, "dgemm_");
    if (sym && dladdr(sym, &info) && info.dli_fname) {
      char *real = realpath(info.dli_fname, nullptr);
      std::printf("BLAS:   %s (%s)\n", info.dli_fname, real ? real : "?");
      std::free(real);
    }
  }
  std::printf("single-threaded; columns: ours, LAPACK; residual ratios as in the LAPACK tests\n");
  std::vector<long> sizes;
  // Every argument is taken as a size; with none, the defaults are used.
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
  if (sizes.empty()) sizes = {100, 300, 1000};
  for (long n : sizes) {
    bench_symmetric(n);
    bench_general(n);
    bench_hermitian(n);
    bench_pencil(n);
  }
  return 0;
}
