#!/usr/bin/python3
"""The expression model beside numexpr and numpy, per point, one thread.

For each formula and series length, pairs are run interleaved: our
evaluation (bench_formula_eval, a fresh process each time: the plug-in's
evaluation and the parser's vector evaluation alone), then numexpr
(set to one thread), then numpy, on the same times (0 to 240 s) and
parameters (a = 0.5, b = 0.7, c = 0.3).  Printed: median, min and max
nanoseconds per point of each over the pairs, and the ratios of the
medians (ours / peer: below 1 means ours is faster).  All sides are timed
in CPU time of the calling thread, so that time other processes hold the
core counts against no one.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "NUMEXPR_NUM_THREADS"):
    os.environ[var] = "1"

import numexpr as ne  # noqa: E402
import numpy as np  # noqa: E402

FORMULAS = ["a*exp(-b*t)*cos(c*t)", "a*exp(-t/(100*b))*sin(c*t)"]
NUMPY = {
    FORMULAS[0]: lambda a, b, c, t: a * np.exp(-b * t) * np.cos(c * t),
    FORMULAS[1]: lambda a, b, c, t: a * np.exp(-t / (100 * b)) * np.sin(c * t),
}
A, B, C = 0.5, 0.7, 0.3


def ns_per_point(call, n, seconds):
    call()
    calls, start = 0, time.thread_time()
    while True:
        for _ in range(8):
            call()
        calls += 8
        elapsed = time.thread_time() - start
        if elapsed >= seconds:
            return elapsed * 1e9 / (calls * n)


def ours(tool, formula, n, seconds):
    out = subprocess.run([tool, formula, str(n), str(seconds)], check=True,
                         capture_output=True, text=True).stdout.split()
    return float(out[1]), float(out[3])


def summary(values):
    return statistics.median(values), min(values), max(values)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--tool", required=True, help="bench_formula_eval of this build")
    ap.add_argument("--pairs", type=int, default=7)
    ap.add_argument("--seconds", type=float, default=0.3, help="per measurement")
    ap.add_argument("--sizes", default="1000,10000,1000000")
    args = ap.parse_args()
    ne.set_num_threads(1)
    sizes = [int(s) for s in args.sizes.split(",")]
    print(f"numexpr {ne.__version__} (threads 1, VML {ne.use_vml}), numpy {np.__version__}; "
          f"{args.pairs} interleaved pairs, {args.seconds} s per measurement")
    print(f"{'formula':28} {'points':>8} {'who':8} {'median':>8} {'min':>8} {'max':>8}  ns/point")
    worst = 0.0
    for formula in FORMULAS:
        for n in sizes:
            t = np.linspace(0.0, 240.0, n)
            res = np.empty(n)
            fn = NUMPY[formula]
            runs = {"plugin": [], "parser": [], "numexpr": [], "numpy": []}
            for _ in range(args.pairs):
                plugin, parser = ours(args.tool, formula, n, args.seconds)
                runs["plugin"].append(plugin)
                runs["parser"].append(parser)
                runs["numexpr"].append(ns_per_point(
                    lambda: ne.evaluate(formula, local_dict={"a": A, "b": B, "c": C, "t": t}, out=res),
                    n, args.seconds))
                runs["numpy"].append(ns_per_point(lambda: fn(A, B, C, t), n, args.seconds))
            med = {}
            for who, values in runs.items():
                med[who], lo, hi = summary(values)
                print(f"{formula:28} {n:8d} {who:8} {med[who]:8.2f} {lo:8.2f} {hi:8.2f}")
            r_ne, r_np = med["plugin"] / med["numexpr"], med["plugin"] / med["numpy"]
            worst = max(worst, r_ne)
            print(f"{'':28} {n:8d} ratio plug-in/numexpr {r_ne:.2f}, plug-in/numpy {r_np:.2f}, "
                  f"parser/numexpr {med['parser'] / med['numexpr']:.2f}")
    print(f"worst plug-in/numexpr ratio {worst:.2f} (goal: at most 1)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
