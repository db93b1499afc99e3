#!/usr/bin/python3
"""krvex on hard series at scanner scale, beside a dense multistart scipy.

The series are those of tests/tools/krvex/hard_series.py (fixed seeds): noise
only (AR(1) noise and a drift), a small response, two of opposite sign,
and an amplitude beyond its bound, for the exponential on a linear
baseline (one searched parameter: the rate) and the gamma variate on a
constant (three: onset, power, decay).  krvex fits them as a dataset
(-jobs 1; each voxel also fitted with the noise model alone for F), the
runs of two krvex interleaved; scipy's least_squares (analytic Jacobian,
same bounds) fits a subset from a grid of at least 36 starts and keeps its
best.  Printed per model: krvex's voxels per CPU-second, the median over
its runs with their range (and another krvex's, given --krvex-before), the
multistart's, and the share of series where krvex's RSS is no worse than
the multistart's best within 1e-6 and 1e-5 relative, per kind.
"""
import argparse
import os
import resource
import subprocess
import sys
import tempfile
import time

for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[var] = "1"

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "tools", "krvex"))
import hard_series as hs  # noqa: E402
import nibabel as nib  # noqa: E402
import numpy as np  # noqa: E402


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def save(y, path):
    img = nib.Nifti1Image(y.reshape(len(y), 1, 1, hs.NT), np.eye(4))
    img.header.set_zooms((1.0, 1.0, 1.0, hs.TR))
    img.header.set_xyzt_units("mm", "sec")
    nib.save(img, path)


def run_krvex(krvex, plugins, model, data, out):
    spec = hs.MODELS[model]
    cmd = [krvex, "-fit", "-signal", os.path.join(plugins, spec["signal"] + ".so"),
           "-noise", os.path.join(plugins, spec["noise"] + ".so")] + spec["options"] + [
           "-input", data, "-prefix", out, "-jobs", "1", "-overwrite"]
    cpu0 = children_cpu()
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    cpu = children_cpu() - cpu0
    if r.returncode != 0:
        sys.exit("** krvex failed: " + r.stderr)
    # One row per voxel: the parameters, then RSS and the other maps.
    maps = np.asarray(nib.load(out).dataobj, dtype=np.float64)
    maps = maps.reshape(maps.shape[0], -1)
    return maps[:, len(spec["lo"])], cpu


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--krvex", required=True)
    ap.add_argument("--plugins", required=True)
    ap.add_argument("--krvex-before", help="another krvex to time on the same series")
    ap.add_argument("--per-kind", type=int, nargs=2, default=[500, 100], metavar=("EXPO", "GAMVAR"),
                    help="series of each kind fitted by krvex (default 500 100)")
    ap.add_argument("--oracle", type=int, nargs=2, default=[100, 25], metavar=("EXPO", "GAMVAR"),
                    help="series of each kind also fitted by the multistart (default 100 25)")
    ap.add_argument("--repeats", type=int, default=3, help="runs of each krvex (default 3)")
    args = ap.parse_args()
    print(f"load average at start: {os.getloadavg()[0]:.1f}")
    with tempfile.TemporaryDirectory() as folder:
        for model, per_kind, oracle_n in zip(["expo", "gamvar"], args.per_kind, args.oracle):
            if per_kind <= 0:
                continue
            y = hs.make(model, per_kind, 2612)
            data = os.path.join(folder, model + ".nii")
            save(y, data)
            exes = [("krvex", args.krvex)] + ([("before", args.krvex_before)] if args.krvex_before else [])
            rates = {name: [] for name, _ in exes}
            for _ in range(args.repeats):
                for name, exe in exes:
                    rss, cpu = run_krvex(exe, args.plugins, model, data, os.path.join(folder, "maps.nii"))
                    rates[name].append(len(y) / cpu)
                    if name == "krvex":
                        kv_rss = rss
                    else:
                        before_rss = rss
            med = {name: float(np.median(r)) for name, r in rates.items()}

            def rate(name):
                return f"{med[name]:.0f} ({min(rates[name]):.0f}-{max(rates[name]):.0f})"
            line = f"{model}: {len(y)} series; krvex {rate('krvex')} voxels/s/core"
            if "before" in rates:
                line += f", the other krvex {rate('before')} ({med['krvex'] / med['before']:.2f}x)"
            print(line, flush=True)
            picks = [np.arange(j * per_kind, j * per_kind + oracle_n) for j in range(len(hs.KINDS))]
            t0 = time.process_time()
            best = {int(i): hs.oracle(model, y[i], 3) for p in picks for i in p}
            ocpu = time.process_time() - t0
            if not best:
                continue
            print(f"  multistart scipy (36 starts): "
                  f"{len(best) / ocpu:.1f} series/s; krvex {med['krvex'] / (len(best) / ocpu):.0f}x")
            for tol in (1e-6, 1e-5):
                shares = []
                for kind, p in zip(hs.KINDS, picks):
                    ok = np.array([kv_rss[i] <= best[int(i)] * (1 + tol) + 1e-12 for i in p])
                    shares.append(f"{kind} {100 * ok.mean():.1f}%")
                allok = np.mean([kv_rss[i] <= best[i] * (1 + tol) + 1e-12 for i in best])
                line = f"  no worse than scipy within {tol:g}: {100 * allok:.2f}% ({', '.join(shares)})"
                if "before" in rates:
                    bok = np.mean([before_rss[i] <= best[i] * (1 + tol) + 1e-12 for i in best])
                    line += f"; the other krvex {100 * bok:.2f}%"
                print(line, flush=True)
            worst = max((kv_rss[i] - best[i]) / best[i] for i in best)
            print(f"  worst relative excess of krvex's RSS: {worst:.3g}")


if __name__ == "__main__":
    main()
