#!/usr/bin/python3
"""Fitting a synthetic 3D+time dataset with krvex, beside scipy.

The dataset: 64x64x16 voxels, 120 time points 2 s apart, each voxel an
exponential decay on a linear baseline with known parameters and Gaussian
noise (sigma 2).  krvex fits signal "Exp" (a*exp(b*t), b freed to
[-0.5, 0]) plus noise "Linear"; the peers fit the same model with the same
bounds (the models' own, b in [-0.5, 0]), started at the centre of the box:
scipy's curve_fit (bounded, its default 'trf' method) and least_squares
with the analytic Jacobian.

The runs are interleaved in pairs: krvex on the whole dataset, then each
peer on its own random subset of the voxels (per-voxel rates, so the
subset scales).  Printed: voxels per second per core of each (CPU time of
the fitting processes) and their ratio per pair, the median, min and max
over the pairs, the error of the recovered parameters, and how often
krvex's residual sum of squares is no worse than each peer's on the
voxels the peers fitted.
"""
import argparse
import os
import resource
import subprocess
import sys
import tempfile
import time

# One core for numpy's own arithmetic too: the figures are per core.
for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[var] = "1"

import nibabel as nib  # noqa: E402
import numpy as np  # noqa: E402
from scipy.optimize import curve_fit, least_squares  # noqa: E402

NX, NY, NZ, NT, TR, SIGMA = 64, 64, 16, 120, 2.0, 2.0
LABELS = ["constant", "linear", "a", "b"]
LOWER = np.array([-100.0, -1.0, -500.0, -0.5])
UPPER = np.array([100.0, 1.0, 500.0, 0.0])


def model(t, c0, c1, a, b):
    return c0 + c1 * t + a * np.exp(b * t)


def make_dataset(path, seed):
    rng = np.random.default_rng(seed)
    shape = (NX, NY, NZ)
    truth = np.stack([rng.uniform(20, 80, shape), rng.uniform(-0.05, 0.05, shape),
                      rng.uniform(50, 150, shape), rng.uniform(-0.08, -0.01, shape)], axis=-1)
    t = np.arange(NT) * TR
    data = model(t, *(truth[..., k, None] for k in range(4)))
    data += rng.normal(0.0, SIGMA, data.shape)
    img = nib.Nifti1Image(data.astype(np.float32), np.eye(4))
    img.header.set_zooms((1.0, 1.0, 1.0, TR))
    img.header.set_xyzt_units("mm", "sec")
    nib.save(img, path)
    return truth, data, t


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def run_krvex(args, folder, jobs):
    out = os.path.join(folder, "maps.nii")
    cmd = [args.krvex, "-fit", "-signal", os.path.join(args.plugins, "fitmod_expo.so"),
           "-noise", os.path.join(args.plugins, "fitmod_lin.so"), "-sbound", "1", "-0.5", "0",
           "-input", os.path.join(folder, "series.nii"), "-prefix", out, "-jobs", str(jobs),
           "-overwrite"] + args.extra.split()
    cpu0, wall0 = children_cpu(), time.monotonic()
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    cpu, wall = children_cpu() - cpu0, time.monotonic() - wall0
    if r.returncode != 0:
        sys.exit("** krvex failed: " + r.stderr)
    maps = np.asarray(nib.load(out).dataobj, dtype=np.float64)
    return maps, cpu, wall


def jacobian(t, p):
    c0, c1, a, b = p
    e = np.exp(b * t)
    return np.column_stack([np.ones_like(t), t, e, a * t * e])


def fit_curve_fit(t, y, p0):
    try:
        return curve_fit(model, t, y, p0=p0, bounds=(LOWER, UPPER))[0], False
    except RuntimeError:
        return p0, True


def fit_least_squares(t, y, p0):
    r = least_squares(lambda p: model(t, *p) - y, p0, jac=lambda p: jacobian(t, p), bounds=(LOWER, UPPER))
    return r.x, not r.success


PEERS = [("curve_fit", fit_curve_fit), ("least_squares", fit_least_squares)]


def run_peer(fit, t, flat_y, pick):
    p0 = (LOWER + UPPER) / 2
    params = np.zeros((len(pick), 4))
    failures = 0
    cpu0 = time.process_time()
    for i, v in enumerate(pick):
        params[i], failed = fit(t, flat_y[v], p0)
        failures += failed
    return params, time.process_time() - cpu0, failures


def rss(y, t, p):
    return float(np.sum((y - model(t, *p)) ** 2))


def spread(values):
    v = np.asarray(values)
    return f"median {np.median(v):.4g}, min {v.min():.4g}, max {v.max():.4g}"


def main():
    global NZ
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--krvex", required=True)
    ap.add_argument("--plugins", required=True)
    ap.add_argument("--jobs", type=int, default=1, help="krvex worker processes (default 1)")
    ap.add_argument("--pairs", type=int, default=5, help="interleaved runs of krvex and the peers (default 5)")
    ap.add_argument("--scipy-voxels", type=int, default=1000,
                    help="voxels fitted by each peer in each pair, a random subset (default 1000)")
    ap.add_argument("--seed", type=int, default=20261216)
    ap.add_argument("--slices", type=int, default=16, help="slices of the dataset (default 16)")
    ap.add_argument("--extra", default="", help="more krvex options, space separated")
    args = ap.parse_args()
    NZ = args.slices
    nvox = NX * NY * NZ
    rng = np.random.default_rng(args.seed + 1)
    order = rng.permutation(nvox)
    per_pair = min(args.scipy_voxels, nvox // args.pairs)
    kv_rates, peer_rates = [], {name: [] for name, _ in PEERS}
    picks, peer_params = [], {name: [] for name, _ in PEERS}

    with tempfile.TemporaryDirectory() as folder:
        truth, data, t = make_dataset(os.path.join(folder, "series.nii"), args.seed)
        flat_y = data.reshape(nvox, NT)
        print(f"dataset {NX}x{NY}x{NZ} voxels, {NT} points, TR {TR} s, noise sigma {SIGMA}")
        print(f"model: Linear noise + Exp signal; bounds {LOWER.tolist()} .. {UPPER.tolist()}")
        print(f"{args.pairs} interleaved pairs; krvex -jobs {args.jobs} on all {nvox} voxels (each also fitted "
              f"with the noise model alone for F), each peer on {per_pair} other voxels per pair")
        for k in range(args.pairs):
            maps, cpu, wall = run_krvex(args, folder, args.jobs)
            kv_rates.append(nvox / cpu)
            pick = np.sort(order[k * per_pair:(k + 1) * per_pair])
            picks.append(pick)
            line = f"pair {k + 1}: krvex {nvox / cpu:.0f} voxels/s/core ({cpu:.2f} s CPU, {wall:.2f} s wall)"
            for name, fit in PEERS:
                params, pcpu, failures = run_peer(fit, t, flat_y, pick)
                peer_params[name].append(params)
                peer_rates[name].append(len(pick) / pcpu)
                line += f"; {name} {len(pick) / pcpu:.1f}/s, ratio {nvox / cpu / (len(pick) / pcpu):.1f}x"
                if failures:
                    line += f" ({failures} failed)"
            print(line, flush=True)
    params = maps[..., :4]

    print(f"krvex voxels/s/core: {spread(kv_rates)}")
    for name, _ in PEERS:
        ratios = np.array(kv_rates) / np.array(peer_rates[name])
        print(f"{name} voxels/s/core: {spread(peer_rates[name])}; ratio krvex/{name}: {spread(ratios)}")
    err = params - truth
    print("recovered parameters (all voxels): truth range, median |error|, RMS error")
    for k, name in enumerate(LABELS):
        lo, hi = truth[..., k].min(), truth[..., k].max()
        print(f"  {name:9s} [{lo:9.4f}, {hi:9.4f}]  {np.median(np.abs(err[..., k])):10.4g}"
              f"  {np.sqrt(np.mean(err[..., k] ** 2)):10.4g}")

    pick = np.concatenate(picks)
    flat_p = params.reshape(nvox, 4)
    kv_rss = np.array([rss(flat_y[v], t, flat_p[v]) for v in pick])
    tol = 1e-6
    shares = []
    for name, _ in PEERS:
        sc = np.concatenate(peer_params[name])
        sc_rss = np.array([rss(flat_y[v], t, p) for v, p in zip(pick, sc)])
        no_worse = kv_rss <= sc_rss * (1 + tol)
        better = kv_rss < sc_rss * (1 - tol)
        shares.append(no_worse.mean())
        print(f"RSS against {name} on {len(pick)} voxels (float64, from the maps' float32 parameters): no worse "
              f"(within {tol:g} relative) in {100 * no_worse.mean():.2f}%, clearly better in "
              f"{100 * better.mean():.2f}%, worse in {int((~no_worse).sum())} voxel(s)")
        if (~no_worse).any():
            print(f"  worst RSS ratio krvex/{name}: {(kv_rss[~no_worse] / sc_rss[~no_worse]).max():.6f}")
    rate = float(np.median(kv_rates))
    goal = rate >= 25000 and min(shares) >= 0.999
    print(f"goal (>= 25000 voxels/s/core, median of the pairs; RSS no worse than each peer in >= 99.9% of "
          f"voxels): {'met' if goal else 'NOT met'}")


if __name__ == "__main__":
    main()
