#!/usr/bin/python3
"""Hard series at scanner scale for the fitting program's search, and the
best fit that a dense multistart scipy least_squares finds on each.

    hard_series.py make MODEL OUT.nii [--per-kind N] [--seed S]
        writes N series of each kind as a 4-D dataset (N*kinds x 1 x 1 x nt,
        TR 2 s in the header) and prints the krvex options that give the
        bounds the oracle uses
    hard_series.py check MODEL IN.nii MAPS.nii [--tol T] [--starts-per-axis K]
        fits every series of IN.nii with scipy from a grid of starts, reads
        krvex's RSS map, prints one line per kind with the share of series
        where krvex is no worse than the best scipy fit within T (relative),
        and exits 1 when any series is worse

MODEL is "expo" (c0 + c1 t + a e^(b t), rate free) or "gamvar"
(c0 + k (t - t0)^r e^(-(t - t0) / b) after t0).  The kinds are noise only
(AR(1) noise and a drift), a small response, two of opposite sign, and
a response whose amplitude lies beyond its bound.  Everything is drawn
from fixed seeds.

With KOVA_ORACLE_CACHE naming a folder, "check" keeps each series' best
scipy RSS there, keyed by everything it depends on (this file, the numpy
and scipy versions, the model, the starts and the series' bytes), and
takes it from there when present: the test command sets it so that its
two builds compute each oracle once.
"""
import argparse
import hashlib
import os
import sys
import tempfile

import numpy as np

NT, TR = 80, 2.0
KINDS = ["noise", "small", "opposite", "beyond"]

# name -> (krvex options, lower bounds, upper bounds, index of the
# parameters in the maps' order: noise then signal)
MODELS = {
    "expo": {
        "signal": "fitmod_expo",
        "noise": "fitmod_lin",
        # c0, c1, a, b
        "lo": [-1e5, -1e3, -500.0, -0.5],
        "hi": [1e5, 1e3, 500.0, 0.0],
        "options": ["-nbound", "0", "-1e5", "1e5", "-nbound", "1", "-1e3", "1e3",
                    "-sbound", "0", "-500", "500", "-sbound", "1", "-0.5", "0"],
        "linear": [0, 1, 2],
    },
    "gamvar": {
        "signal": "fitmod_gamvar",
        "noise": "fitmod_const",
        # c0, t0, k, r, b
        "lo": [-1e5, 10.0, -200.0, 0.0, 1.0],
        "hi": [1e5, 40.0, 200.0, 1.0, 30.0],
        "options": ["-nbound", "0", "-1e5", "1e5", "-sbound", "0", "10", "40",
                    "-sbound", "1", "-200", "200", "-sbound", "2", "0", "1",
                    "-sbound", "3", "1", "30"],
        "linear": [0, 2],
    },
}


def times():
    return np.arange(NT) * TR


def expo(p, t):
    c0, c1, a, b = p
    return c0 + c1 * t + a * np.exp(b * t)


def gamvar(p, t):
    c0, t0, k, r, b = p
    d = np.clip(t - t0, 0.0, None)
    with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
        g = np.where(d > 0, np.exp(r * np.log(np.where(d > 0, d, 1.0)) - d / b), 0.0)
    return c0 + k * g


def as_plugin(model, p, t):
    """The model as the plug-ins compute it: the nonlinear part in single
    precision where they round (b t, t - t0, -d / b), each column a float,
    the linear parameters applied in double as the fitting program does."""
    f32 = np.float32
    tf = t.astype(f32)
    if model == "expo":
        c0, c1, a, b = p
        col = np.exp((f32(b) * tf).astype(np.float64)).astype(f32)
        return c0 + c1 * tf.astype(np.float64) + a * col.astype(np.float64)
    c0, t0, k, r, b = p
    d = tf - f32(t0)
    inside = d > 0
    dd = np.where(inside, d, f32(1)).astype(np.float64)
    q = (-np.where(inside, d, f32(0)) / f32(b)).astype(np.float64)
    col = np.where(inside, np.exp(float(f32(r)) * np.log(dd)) * np.exp(q), 0.0).astype(f32)
    return c0 + k * col.astype(np.float64)


def jacobian(model, p, t):
    if model == "expo":
        c0, c1, a, b = p
        e = np.exp(b * t)
        return np.column_stack([np.ones_like(t), t, e, a * t * e])
    c0, t0, k, r, b = p
    d = t - t0
    inside = d > 0
    dd = np.where(inside, d, 1.0)
    g = np.where(inside, np.exp(r * np.log(dd) - dd / b), 0.0)
    return np.column_stack([np.ones_like(t), np.where(inside, k * g * (1 / b - r / dd), 0.0), g,
                            np.where(inside, k * g * np.log(dd), 0.0),
                            np.where(inside, k * g * dd / (b * b), 0.0)])


def ar1(rng, sd, phi):
    e = rng.normal(0, sd, NT)
    for i in range(1, NT):
        e[i] += phi * e[i - 1]
    return e * np.sqrt(1 - phi * phi)


def make(model, per_kind, seed):
    rng = np.random.default_rng(seed)
    t = times()
    out = []
    for kind in KINDS:
        for _ in range(per_kind):
            base = 10 ** rng.uniform(2, 4)
            y = base + base * rng.uniform(-2e-4, 2e-4) * t
            y += base * rng.uniform(-0.01, 0.01) * np.sin(2 * np.pi * t / rng.uniform(150, 400))
            y += ar1(rng, base * rng.uniform(0.003, 0.01), rng.uniform(0.2, 0.6))
            if model == "expo":
                if kind == "small":
                    y += base * rng.uniform(0.003, 0.02) * rng.choice([-1, 1]) * np.exp(
                        -rng.uniform(0.01, 0.3) * t)
                elif kind == "opposite":
                    y += base * 0.02 * (np.exp(-rng.uniform(0.02, 0.1) * t)
                                        - np.exp(-rng.uniform(0.15, 0.5) * t))
                elif kind == "beyond":
                    y += rng.uniform(600, 1500) * rng.choice([-1, 1]) * np.exp(
                        -rng.uniform(0.02, 0.3) * t)
            else:
                if kind == "small":
                    y += gamvar([0, rng.uniform(15, 35), base * rng.uniform(0.002, 0.01),
                                 rng.uniform(0.3, 0.9), rng.uniform(4, 20)], t)
                elif kind == "opposite":
                    y += gamvar([0, rng.uniform(12, 20), base * 0.01, 0.6, 6.0], t)
                    y -= gamvar([0, rng.uniform(30, 40), base * 0.008, 0.5, 10.0], t)
                elif kind == "beyond":
                    y += gamvar([0, rng.uniform(15, 35), rng.uniform(300, 600),
                                 rng.uniform(0.3, 0.9), rng.uniform(4, 20)], t)
            out.append(y)
    return np.asarray(out, dtype=np.float32)


def oracle(model, y, k):
    """Best RSS of scipy's least_squares from a grid of starts over the
    nonlinear parameters (k per axis; expo: 36 or more values of the rate;
    gamvar: (k + 1) k^2 over t0, r, b), the linear ones from an unbounded fit at
    each start brought inside their bounds."""
    from scipy.optimize import least_squares

    spec = MODELS[model]
    lo, hi = np.asarray(spec["lo"]), np.asarray(spec["hi"])
    t = times()
    y = y.astype(np.float64)
    f = expo if model == "expo" else gamvar
    nonlinear = [i for i in range(len(lo)) if i not in spec["linear"]]
    if len(nonlinear) == 1:
        axes = [np.linspace(lo[nonlinear[0]], hi[nonlinear[0]], max(k, 36))]
    else:  # k + 1 by k by k ... interior points: 36 for three axes at k = 3
        axes = [np.linspace(lo[i], hi[i], (k + 1 if n == 0 else k) + 2)[1:-1]
                for n, i in enumerate(nonlinear)]
    best = np.inf
    for point in np.array(np.meshgrid(*axes, indexing="ij")).reshape(len(axes), -1).T:
        p = 0.5 * (lo + hi)
        p[nonlinear] = point
        # Linear parameters: columns at this point, least squares, clipped.
        cols = []
        for i in spec["linear"]:
            q = p.copy()
            q[spec["linear"]] = 0
            q[i] = 1
            base = p.copy()
            base[spec["linear"]] = 0
            cols.append(f(q, t) - f(base, t))
        coef = np.linalg.lstsq(np.column_stack(cols), y - f(np.where(
            np.isin(np.arange(len(p)), spec["linear"]), 0, p), t), rcond=None)[0]
        p[spec["linear"]] = np.clip(coef, lo[spec["linear"]], hi[spec["linear"]])
        p = np.clip(p, lo, hi)
        scale = np.maximum(np.abs(hi - lo) * 1e-3, 1e-12)
        try:
            r = least_squares(lambda q: f(q, t) - y, p, jac=lambda q: jacobian(model, q, t),
                              bounds=(lo, hi), x_scale=scale,
                              xtol=1e-12, ftol=1e-12, gtol=1e-12, max_nfev=400)
        except ValueError:
            continue
        # Scored as the plug-in computes the model: an optimum that only
        # double precision can reach (an onset a hair past a time point)
        # is no optimum of the model the fitting program is given.
        best = min(best, float(np.sum((as_plugin(model, r.x, t) - y) ** 2)))
    return best


def cached_oracle(model, y, k, folder):
    """oracle(model, y, k), kept in FOLDER (None: computed every time)."""
    if not folder:
        return oracle(model, y, k)
    import scipy

    key = hashlib.sha256()
    with open(os.path.abspath(__file__), "rb") as f:
        key.update(f.read())
    key.update(f"{np.__version__} {scipy.__version__} {model} {k} {y.dtype.str}\n".encode())
    key.update(np.ascontiguousarray(y).tobytes())
    path = os.path.join(folder, key.hexdigest())
    try:
        with open(path) as f:
            return float(f.read())
    except (OSError, ValueError):
        pass
    best = oracle(model, y, k)
    # Written whole or not at all: another check may read it meanwhile.
    fd, temp = tempfile.mkstemp(dir=folder, prefix=".oracle.")
    with os.fdopen(fd, "w") as f:
        f.write(repr(best))
    os.replace(temp, path)
    return best


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="cmd", required=True)
    m = sub.add_parser("make")
    m.add_argument("model", choices=sorted(MODELS))
    m.add_argument("out")
    m.add_argument("--per-kind", type=int, default=25)
    m.add_argument("--seed", type=int, default=2612)
    c = sub.add_parser("check")
    c.add_argument("model", choices=sorted(MODELS))
    c.add_argument("input")
    c.add_argument("maps")
    c.add_argument("--tol", type=float, default=1e-6)
    c.add_argument("--starts-per-axis", type=int, default=3)
    a = ap.parse_args()
    import nibabel as nib

    if a.cmd == "make":
        y = make(a.model, a.per_kind, a.seed)
        img = nib.Nifti1Image(y.reshape(len(y), 1, 1, NT), np.eye(4))
        img.header.set_zooms((1.0, 1.0, 1.0, TR))
        img.header.set_xyzt_units("mm", "sec")
        nib.save(img, a.out)
        spec = MODELS[a.model]
        print(" ".join(["-signal", spec["signal"], "-noise", spec["noise"]] + spec["options"]))
        return 0
    y = np.asarray(nib.load(a.input).dataobj, dtype=np.float32).reshape(-1, NT)
    maps = np.asarray(nib.load(a.maps).dataobj, dtype=np.float64).reshape(len(y), -1)
    npar = len(MODELS[a.model]["lo"])
    rss, r2, fstat = maps[:, npar], maps[:, npar + 1], maps[:, npar + 2]
    per_kind = len(y) // len(KINDS)
    cache = os.environ.get("KOVA_ORACLE_CACHE")
    worse = 0
    yd = y.astype(np.float64)
    tss = np.sum((yd - yd.mean(axis=1, keepdims=True)) ** 2, axis=1)
    bad_r2 = np.abs(r2 - (1 - rss / tss)) > 1e-6 * np.maximum(1.0, np.abs(r2))
    if bad_r2.any() or (fstat < 0).any():
        print(f"R2 != 1 - RSS/TSS in {int(bad_r2.sum())} series, F < 0 in {int((fstat < 0).sum())}",
              file=sys.stderr)
        worse += int(bad_r2.sum() + (fstat < 0).sum())
    for j, kind in enumerate(KINDS):
        ok = 0
        for i in range(j * per_kind, (j + 1) * per_kind):
            best = cached_oracle(a.model, y[i], a.starts_per_axis, cache)
            if rss[i] <= best * (1 + a.tol) + 1e-12:
                ok += 1
            else:
                worse += 1
                print(f"series {i} ({kind}): krvex rss {rss[i]:.9g}, scipy {best:.9g}, "
                      f"{(rss[i] - best) / best:.3g} relative", file=sys.stderr)
        print(f"{kind}: {ok}/{per_kind} no worse than scipy")
    return 1 if worse else 0


if __name__ == "__main__":
    sys.exit(main())
