#!/usr/bin/env python3
"""Write libvolcore/laguerre.cpp: the n-point Gauss-Laguerre rules
(weight exp(-x) on [0, inf)) for n = 2..20, nodes and weights rounded to
the nearest double.

Method, in 80-digit arithmetic (mpmath):
  1. Golub-Welsch: the nodes are the eigenvalues of the symmetric
     tridiagonal Jacobi matrix of the Laguerre polynomials (diagonal 2k+1,
     off-diagonal k).
  2. Each node is polished by Newton's method on L_n (three-term
     recurrence) until the step is below 1e-70 relative.
  3. Weights: w_i = x_i / ((n+1)^2 L_{n+1}(x_i)^2).
  4. Check, still in 80 digits: sum w_i x_i^k = k! for k = 0..2n-1 to
     within 1e-60 relative; nodes ascending, weights positive.
Only then are the values rounded (to nearest) to double and written.

Usage: laguerre_table.py OUTPUT.cpp
"""
import sys

import mpmath as mp

mp.mp.dps = 80
NMIN, NMAX = 2, 20


def laguerre_pair(n, x):
    """L_n(x) and L_n'(x) by the three-term recurrence."""
    p0, p1 = mp.mpf(1), 1 - x
    if n == 0:
        return p0, mp.mpf(0)
    for k in range(1, n):
        p0, p1 = p1, ((2 * k + 1 - x) * p1 - k * p0) / (k + 1)
    # x L_n' = n (L_n - L_{n-1})
    return p1, n * (p1 - p0) / x


def rule(n):
    jac = mp.matrix(n, n)
    for k in range(n):
        jac[k, k] = 2 * k + 1
        if k + 1 < n:
            jac[k, k + 1] = jac[k + 1, k] = k + 1
    eigvals, _ = mp.eigsy(jac)
    nodes = sorted(eigvals[i] for i in range(n))
    polished = []
    for x in nodes:
        for _ in range(100):
            ln, dln = laguerre_pair(n, x)
            step = ln / dln
            x -= step
            if abs(step) < mp.mpf(10) ** -70 * abs(x):
                break
        else:
            raise SystemExit("Newton did not settle for n=%d" % n)
        polished.append(x)
    weights = [x / ((n + 1) ** 2 * laguerre_pair(n + 1, x)[0] ** 2) for x in polished]
    return polished, weights


def check(n, nodes, weights):
    assert all(a < b for a, b in zip(nodes, nodes[1:])), "nodes not ascending"
    assert all(w > 0 for w in weights), "non-positive weight"
    for k in range(2 * n):
        got = mp.fsum(w * x ** k for x, w in zip(nodes, weights))
        want = mp.factorial(k)
        if abs(got - want) > mp.mpf(10) ** -60 * want:
            raise SystemExit("n=%d k=%d: %s != %s" % (n, k, got, want))


def as_double(v):
    return repr(float(v))  # mpf -> float rounds to nearest; repr round-trips


def main():
    if len(sys.argv) != 2:
        raise SystemExit("usage: laguerre_table.py OUTPUT.cpp")
    out = []
    out.append("// Gauss-Laguerre quadrature tables, n = 2..20 (weight exp(-x) on\n"
               "// [0, inf)).  Written by scripts/gen/laguerre_table.py: Golub-Welsch\n"
               "// and Newton polishing in 80-digit arithmetic, checked on the moments\n"
               "// x^k (k <= 2n-1), then rounded to the nearest double.  Do not edit.\n"
               "#include \"libvolcore.h\"\n\nnamespace {\n\n")
    for n in range(NMIN, NMAX + 1):
        nodes, weights = rule(n)
        check(n, nodes, weights)
        for name, vals in (("x", nodes), ("w", weights)):
            out.append("const double %s%d[%d] = {\n" % (name, n, n))
            out.extend("    %s,\n" % as_double(v) for v in vals)
            out.append("};\n")
        out.append("\n")
    out.append("const double *const kNodes[21] = {\n    nullptr, nullptr,")
    out.append("".join(" x%d," % n for n in range(NMIN, NMAX + 1)))
    out.append("\n};\nconst double *const kWeights[21] = {\n    nullptr, nullptr,")
    out.append("".join(" w%d," % n for n in range(NMIN, NMAX + 1)))
    out.append("\n};\n\n}  // namespace\n\n")
    out.append("/* get_laguerre_table: *x = the n nodes (ascending), *w = the n weights\n"
               " * for 2 <= n <= 20 (static arrays, not to be freed); both NULL for\n"
               " * other n.  Nothing happens when x or w is NULL. */\n"
               "extern \"C\" void get_laguerre_table(int n, const double **x, const double **w) {\n"
               "  if (x == nullptr || w == nullptr) return;\n"
               "  if (n < %d || n > %d) {\n"
               "    *x = *w = nullptr;\n"
               "    return;\n"
               "  }\n"
               "  *x = kNodes[n];\n"
               "  *w = kWeights[n];\n"
               "}\n" % (NMIN, NMAX))
    with open(sys.argv[1], "w") as f:
        f.write("".join(out))


if __name__ == "__main__":
    main()
