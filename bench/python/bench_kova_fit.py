#!/usr/bin/python3
"""A dataset fit from Python (kova.fit_image) beside krvex and scipy.

The dataset is krvex's benchmark's (bench/krvex/bench_krvex_dataset.py):
64x64xZ voxels, 120 points 2 s apart, an exponential decay on a linear
baseline plus noise, fitted as signal "Exp" (b in [-0.5, 0]) plus noise
"Linear".  In interleaved pairs: krvex -fit on the whole dataset, then
kova.fit_image on the same file in this process, then scipy's
least_squares (analytic Jacobian) on a random subset of the voxels.
Printed: voxels per CPU-second of each (krvex: its processes; Python: this
process from reading the image to the maps, plus its worker processes;
scipy: this process), the ratio Python/krvex per pair with its median,
min and max, whether the maps are krvex's bit for bit, and whether the
goal (Python within 10 % of krvex's voxels per CPU-second) is met.
"""
import argparse
import os
import resource
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "krvex"))
import bench_krvex_dataset as base  # noqa: E402  (sets one thread for numpy's arithmetic)

import nibabel as nib  # noqa: E402
import numpy as np  # noqa: E402

import kova  # noqa: E402


def own_and_children_cpu():
    r = resource.getrusage(resource.RUSAGE_SELF)
    c = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime + c.ru_utime + c.ru_stime


def run_kova(folder, jobs):
    cpu0, wall0 = own_and_children_cpu(), time.monotonic()
    maps = kova.fit_image(nib.load(os.path.join(folder, "series.nii")),
                          os.path.join(ARGS.plugins, "fitmod_expo.so"),
                          os.path.join(ARGS.plugins, "fitmod_lin.so"), sbound={1: (-0.5, 0)},
                          jobs=jobs)
    stacked = np.stack([np.asarray(img.dataobj) for img in maps.values()], axis=-1)
    return stacked, own_and_children_cpu() - cpu0, time.monotonic() - wall0


def main():
    global ARGS
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--krvex", required=True)
    ap.add_argument("--plugins", required=True)
    ap.add_argument("--jobs", type=int, default=2, help="worker processes of both (default 2)")
    ap.add_argument("--pairs", type=int, default=5, help="interleaved runs (default 5)")
    ap.add_argument("--scipy-voxels", type=int, default=300,
                    help="voxels fitted by scipy in each pair, a random subset (default 300)")
    ap.add_argument("--slices", type=int, default=8, help="slices of the dataset (default 8)")
    ap.add_argument("--seed", type=int, default=20261216)
    ARGS = ap.parse_args()
    ARGS.extra = ""
    base.NZ = ARGS.slices
    nvox = base.NX * base.NY * base.NZ
    rng = np.random.default_rng(ARGS.seed + 1)
    order = rng.permutation(nvox)
    per_pair = min(ARGS.scipy_voxels, nvox // ARGS.pairs)
    kv, py, sc, ratios, same = [], [], [], [], True
    with tempfile.TemporaryDirectory() as folder:
        _, data, t = base.make_dataset(os.path.join(folder, "series.nii"), ARGS.seed)
        flat_y = data.reshape(nvox, base.NT)
        print(f"dataset {base.NX}x{base.NY}x{base.NZ} voxels, {base.NT} points; "
              f"{ARGS.jobs} worker processes each; scipy on {per_pair} voxels per pair")
        for k in range(ARGS.pairs):
            kmaps, kcpu, kwall = base.run_krvex(ARGS, folder, ARGS.jobs)
            pmaps, pcpu, pwall = run_kova(folder, ARGS.jobs)
            same = same and np.array_equal(kmaps.astype(np.float32), pmaps)
            pick = np.sort(order[k * per_pair:(k + 1) * per_pair])
            _, scpu, _ = base.run_peer(base.fit_least_squares, t, flat_y, pick)
            kv.append(nvox / kcpu)
            py.append(nvox / pcpu)
            sc.append(len(pick) / scpu)
            ratios.append(py[-1] / kv[-1])
            print(f"pair {k + 1}: krvex {kv[-1]:.0f} voxels/CPU-s ({kwall:.2f} s wall), "
                  f"Python {py[-1]:.0f} ({pwall:.2f} s wall), ratio Python/krvex {ratios[-1]:.3f}; "
                  f"scipy least_squares {sc[-1]:.1f}", flush=True)
    print(f"krvex voxels/CPU-s: {base.spread(kv)}")
    print(f"Python voxels/CPU-s: {base.spread(py)}")
    print(f"scipy least_squares voxels/CPU-s: {base.spread(sc)}; ratio Python/scipy: "
          f"{base.spread(np.array(py) / np.array(sc))}")
    print(f"ratio Python/krvex: {base.spread(ratios)}")
    print(f"maps bit for bit krvex's: {'yes' if same else 'NO'}")
    goal = float(np.median(ratios)) >= 0.9 and same
    print(f"goal (Python within 10 % of krvex's voxels per CPU-second, median of the pairs; the "
          f"same maps): {'met' if goal else 'NOT met'}")


if __name__ == "__main__":
    main()
