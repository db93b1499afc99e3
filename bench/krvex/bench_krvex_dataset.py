#!/usr/bin/python3
"""Fitting a synthetic 3D+time dataset with krvex, beside scipy's curve_fit.

The dataset: 64x64x16 voxels, 120 time points 2 s apart, each voxel an
exponential decay on a linear baseline with known parameters and Gaussian
noise (sigma 2).  krvex fits signal "Exp" (a*exp(b*t), b freed to
[-0.5, 0]) plus noise "Linear" with the same bounds given to curve_fit
(bounded, its default 'trf' method, started at the centre of the box).

Printed: voxels per second per core of both (CPU time of the fitting
processes), the error of the recovered parameters, and how often krvex's
residual sum of squares is no worse than scipy's on the voxels scipy fitted.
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
from scipy.optimize import curve_fit  # noqa: E402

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


def rss(y, t, p):
    return float(np.sum((y - model(t, *p)) ** 2))


def main():
    global NZ
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--krvex", required=True)
    ap.add_argument("--plugins", required=True)
    ap.add_argument("--jobs", type=int, default=1, help="krvex worker processes (default 1)")
    ap.add_argument("--scipy-voxels", type=int, default=2000,
                    help="voxels fitted by curve_fit, a fixed random subset (default 2000)")
    ap.add_argument("--seed", type=int, default=20261216)
    ap.add_argument("--slices", type=int, default=16, help="slices of the dataset (default 16)")
    ap.add_argument("--extra", default="", help="more krvex options, space separated")
    args = ap.parse_args()
    NZ = args.slices

    with tempfile.TemporaryDirectory() as folder:
        truth, data, t = make_dataset(os.path.join(folder, "series.nii"), args.seed)
        nvox = NX * NY * NZ
        maps, cpu, wall = run_krvex(args, folder, args.jobs)
    params = maps[..., :4]
    kv_rate = nvox / cpu

    print(f"dataset {NX}x{NY}x{NZ} voxels, {NT} points, TR {TR} s, noise sigma {SIGMA}")
    print(f"model: Linear noise + Exp signal; bounds {LOWER.tolist()} .. {UPPER.tolist()}")
    print(f"krvex -jobs {args.jobs}: {nvox} voxels in {wall:.2f} s wall, {cpu:.2f} s CPU: "
          f"{kv_rate:.0f} voxels/s/core (each voxel also fitted with the noise model alone for F)")
    err = params - truth
    print("recovered parameters (all voxels): truth range, median |error|, RMS error")
    for k, name in enumerate(LABELS):
        lo, hi = truth[..., k].min(), truth[..., k].max()
        print(f"  {name:9s} [{lo:9.4f}, {hi:9.4f}]  {np.median(np.abs(err[..., k])):10.4g}"
              f"  {np.sqrt(np.mean(err[..., k] ** 2)):10.4g}")

    rng = np.random.default_rng(args.seed + 1)
    flat_y = data.reshape(nvox, NT)
    flat_p = params.reshape(nvox, 4)
    pick = np.sort(rng.choice(nvox, size=min(args.scipy_voxels, nvox), replace=False))
    p0 = (LOWER + UPPER) / 2
    sc_params = np.zeros((len(pick), 4))
    failures = 0
    cpu0 = time.process_time()
    for i, v in enumerate(pick):
        try:
            sc_params[i], _ = curve_fit(model, t, flat_y[v], p0=p0, bounds=(LOWER, UPPER))
        except RuntimeError:
            failures += 1
            sc_params[i] = p0
    sc_cpu = time.process_time() - cpu0
    sc_rate = len(pick) / sc_cpu
    print(f"scipy curve_fit (trf, bounded, p0 = box centre) on {len(pick)} of the voxels: "
          f"{sc_cpu:.2f} s CPU: {sc_rate:.1f} voxels/s/core; {failures} failed")
    print(f"speed ratio krvex / scipy per core: {kv_rate / sc_rate:.1f}x")

    kv_rss = np.array([rss(flat_y[v], t, flat_p[v]) for v in pick])
    sc_rss = np.array([rss(flat_y[v], t, p) for v, p in zip(pick, sc_params)])
    tol = 1e-6
    no_worse = kv_rss <= sc_rss * (1 + tol)
    better = kv_rss < sc_rss * (1 - tol)
    print(f"RSS (float64, from the maps' float32 parameters) on those voxels: krvex no worse than "
          f"scipy (within {tol:g} relative) in {100 * no_worse.mean():.2f}%, clearly better in "
          f"{100 * better.mean():.2f}%, worse in {int((~no_worse).sum())} voxel(s)")
    if (~no_worse).any():
        ratio = kv_rss[~no_worse] / sc_rss[~no_worse]
        print(f"  worst RSS ratio krvex/scipy: {ratio.max():.6f}")
    sc_err = sc_params - truth.reshape(nvox, 4)[pick]
    print("same voxels, median |error| krvex vs scipy: " + ", ".join(
        f"{n} {np.median(np.abs(err.reshape(nvox, 4)[pick][:, k])):.4g} vs "
        f"{np.median(np.abs(sc_err[:, k])):.4g}" for k, n in enumerate(LABELS)))
    goal = kv_rate >= 10 * sc_rate and no_worse.mean() >= 0.99
    print("goal (>= 10x voxels/s/core, RSS no worse in >= 99% of voxels): " + ("met" if goal else "NOT met"))


if __name__ == "__main__":
    main()
