#!/usr/bin/python3
"""bench_cohort [--units N] [--rounds R] [--no-slurm]

Two figures, each from R interleaved rounds (median, min, max):

1. Overhead per unit: N small fit units (8x8x4x20 series), one at a time,
   run (a) directly by a shell loop, (b) by cohortrun through GNU parallel
   (-jobs 1), (c) by cohortrun as a Slurm job array (-cap 1) on a one-node
   cluster started here; overhead = (engine - direct) / N.
2. A cohort of N subjects (12x12x6x80 series, one worker each) on the
   machine's cores: a plain serial loop against cohortrun -jobs CORES and
   cohortrun -slurm (the node offers every core).
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import nibabel as nib
import numpy as np


def make_study(root, n, shape, nt, seed):
    rng = np.random.default_rng(seed)
    t = np.arange(nt) * 2.0
    for i in range(1, n + 1):
        sub = f"sub-{i:02d}"
        base = rng.uniform(100, 10000, shape)
        data = base[..., None] * (1 + 0.05 * np.exp(-t / 20)) + rng.normal(0, 1, shape + (nt,)) * base[..., None] * 0.01
        img = nib.Nifti1Image(data.astype(np.float32), np.diag([3.0, 3.0, 4.0, 1.0]))
        z = list(img.header.get_zooms()); z[3] = 2.0
        img.header.set_zooms(z); img.header.set_xyzt_units("mm", "sec")
        os.makedirs(os.path.join(root, sub, "func"))
        nib.save(img, os.path.join(root, sub, "func", f"{sub}_task-rest_bold.nii.gz"))


def timed(argv, env=None):
    start = time.perf_counter()
    r = subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    elapsed = time.perf_counter() - start
    if r.returncode != 0:
        sys.exit(f"bench_cohort: {argv[0]} failed: {r.stderr.strip()}")
    return elapsed


def direct_loop(build, study, out, fit):
    """The plain serial loop a user would write."""
    os.makedirs(out, exist_ok=True)
    start = time.perf_counter()
    for sub in sorted(os.listdir(study)):
        src = os.path.join(study, sub, "func", f"{sub}_task-rest_bold.nii.gz")
        subprocess.run([os.path.join(build, "bin", "krvex"), "-fit", "-input", src, "-prefix",
                        os.path.join(out, sub + ".nii.gz"), "-overwrite", "-jobs", "1", *fit],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def summary(values):
    return f"median {statistics.median(values):7.3f}  min {min(values):7.3f}  max {max(values):7.3f}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--units", type=int, default=20)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--no-slurm", action="store_true")
    a = ap.parse_args()
    plug = os.path.join(a.build, "plugins-out")
    fit = ["-signal", os.path.join(plug, "fitmod_expo.so"), "-noise", os.path.join(plug, "fitmod_lin.so"),
           "-sbound", "1", "-0.5", "0"]
    cohortrun = os.path.join(a.build, "bin", "cohortrun")
    cores = len(os.sched_getaffinity(0))
    tmp = tempfile.mkdtemp(prefix="bench-cohort.")
    cluster = os.path.join(tmp, "slurm")
    slurm = not a.no_slurm and os.geteuid() == 0
    env = dict(os.environ, KOVA_SLURM_PORT="6937")
    try:
        small, large = os.path.join(tmp, "small"), os.path.join(tmp, "large")
        make_study(small, a.units, (8, 8, 4), 20, 1)
        make_study(large, a.units, (12, 12, 6), 80, 2)
        if slurm:
            subprocess.run([os.path.join(a.source, "scripts", "slurm-cluster.sh"), "start", cluster],
                           env=env, check=True, stdout=subprocess.DEVNULL)
            env["SLURM_CONF"] = os.path.join(cluster, "slurm.conf")

        def engine(study, options):
            out = os.path.join(tmp, "derivatives")
            shutil.rmtree(out, ignore_errors=True)
            return timed([cohortrun, *options, "-out", out, study, "fit", "--", *fit], env=env)

        rows = {k: [] for k in ("direct", "parallel", "slurm", "serial", "parallel-all", "slurm-all")}
        for _ in range(a.rounds):
            shutil.rmtree(os.path.join(tmp, "direct"), ignore_errors=True)
            rows["direct"].append(direct_loop(a.build, small, os.path.join(tmp, "direct"), fit))
            rows["parallel"].append(engine(small, ["-jobs", "1"]))
            if slurm:
                rows["slurm"].append(engine(small, ["-slurm", "-cap", "1"]))
            shutil.rmtree(os.path.join(tmp, "direct"), ignore_errors=True)
            rows["serial"].append(direct_loop(a.build, large, os.path.join(tmp, "direct"), fit))
            rows["parallel-all"].append(engine(large, ["-jobs", str(cores)]))
            if slurm:
                rows["slurm-all"].append(engine(large, ["-slurm"]))
        n = a.units
        print(f"{n} small units, one at a time (seconds of wall time, {a.rounds} rounds):")
        print(f"  direct loop               {summary(rows['direct'])}")
        print(f"  cohortrun, GNU parallel   {summary(rows['parallel'])}")
        over = [(p - d) / n for p, d in zip(rows["parallel"], rows["direct"])]
        print(f"  overhead per unit, parallel  {summary(over)}")
        if slurm:
            print(f"  cohortrun, Slurm array    {summary(rows['slurm'])}")
            over = [(s - d) / n for s, d in zip(rows["slurm"], rows["direct"])]
            print(f"  overhead per unit, Slurm     {summary(over)}")
        print(f"{n}-subject cohort on {cores} cores (seconds of wall time):")
        print(f"  plain serial loop         {summary(rows['serial'])}")
        print(f"  cohortrun -jobs {cores}        {summary(rows['parallel-all'])}")
        ratio = [s / p for s, p in zip(rows["serial"], rows["parallel-all"])]
        print(f"  speed-up, parallel        {summary(ratio)}")
        if slurm:
            print(f"  cohortrun -slurm          {summary(rows['slurm-all'])}")
            ratio = [s / p for s, p in zip(rows["serial"], rows["slurm-all"])]
            print(f"  speed-up, Slurm           {summary(ratio)}")
    finally:
        if slurm:
            subprocess.run([os.path.join(a.source, "scripts", "slurm-cluster.sh"), "stop", cluster],
                           env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
