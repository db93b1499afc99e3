"""Fitting numpy arrays and nibabel images with the fitting library.

Every fit goes through libkrfit, the engine of krvex: the maps are the
sub-bricks krvex writes (each "noise:LABEL" and "signal:LABEL" parameter,
"RSS", "R2", "F", and whatever else the engine computes), in the same
order and bit for bit.
"""
import collections

import numpy as np

from . import _kova
from ._kova import KovaError

# What became of a series (Maps.status).
FITTED, CONSTANT, NONFINITE, NOFIT = 0, 1, 2, 3

ModelInfo = collections.namedtuple("ModelInfo", "name label kind file params")
ModelInfo.__doc__ = """A model plug-in: its name, label, kind ("signal" or
"noise"), file, and params, a tuple of (label, lower, upper) with the
record's default bounds."""


class Maps(collections.OrderedDict):
    """The maps of a fit by label, in the engine's order; `status` says what
    became of each series (FITTED, CONSTANT, NONFINITE or NOFIT: maps 0)."""

    status = None


def _info(name, m):
    return ModelInfo(name, m.label, m.kind, m.file, tuple(tuple(p) for p in m.params))


def model(plugin):
    """The ModelInfo of one plug-in, by name (fitmod_expo) or path."""
    return _info(plugin, _kova.Model(plugin))


def models():
    """The catalogue: every model plug-in the lookup finds (KOVA_PLUGIN_PATH,
    then the installation's plug-in folder), in name order.  Files that are
    not model plug-ins are left out."""
    found = []
    for name, file in _kova.catalog():
        try:
            found.append(_info(name, _kova.Model(file)))
        except KovaError:
            continue
    return found


def evaluate(plugin, params, times, regressor=None):
    """The model's values (float32) at the times, with the given parameters
    (krvex -eval): a fitted curve from a fit's maps, for one."""
    return _kova.Model(plugin).evaluate(np.asarray(params, dtype=np.float64),
                                        np.asarray(times, dtype=np.float64), regressor)


def _bounds(fit, m, kind, given):
    """Applies {index or parameter label: (lower, upper)} to the fit."""
    labels = [p[0] for p in m.params]
    for key, (lower, upper) in (given or {}).items():
        k = labels.index(key) if isinstance(key, str) and key in labels else key
        if not isinstance(k, (int, np.integer)):
            raise KovaError("%s model '%s' has no parameter %r" % (kind, m.label, key))
        fit.set_bounds(kind, int(k), float(lower), float(upper))


def _setup(signal, noise, times, regressor, sbound, nbound, samples, starts, seed, jobs):
    s, n = _kova.Model(signal), _kova.Model(noise)
    if s.kind != "signal":
        raise KovaError("'%s' is a noise model, not a signal model" % signal)
    if n.kind != "noise":
        raise KovaError("'%s' is a signal model, not a noise model" % noise)
    fit = _kova.Fit(s, n, np.asarray(times, dtype=np.float64), regressor)
    _bounds(fit, s, "signal", sbound)
    _bounds(fit, n, "noise", nbound)
    fit.set_search(int(samples), int(starts), int(seed) & 0xFFFFFFFFFFFFFFFF)
    fit.set_jobs(0 if jobs is None else int(jobs))
    return fit


def fit(series, signal, noise, *, dt=1.0, times=None, regressor=None, sbound=None, nbound=None,
        samples=0, starts=3, seed=12345, jobs=None, index=None):
    """Fits signal + noise to one series (1-D) or to N series (N x T).

    signal, noise   plug-in names (fitmod_expo) or paths
    dt, times       the times: 0, dt, 2 dt, ... or the T values given
    regressor       the extra regressor of each time point (Linear+Ort)
    sbound, nbound  {parameter index or label: (lower, upper)}, as krvex's
                    -sbound and -nbound
    samples, starts, seed   krvex's -samples, -starts, -seed
    jobs            worker processes (default: the available cores)
    index           per series, the number that picks its sample stream
                    (krvex uses the voxel's index in its dataset); default
                    0 .. N-1

    Returns Maps: for a 1-D series each map is a float, otherwise a float32
    array of N values.  The series are read in place when they are a
    C-ordered float32 array already, otherwise converted once.
    """
    y = np.asarray(series)
    one = y.ndim == 1
    if one:
        y = y[np.newaxis, :]
    if y.ndim != 2:
        raise ValueError("series must be one series (1-D) or N series x T points (2-D)")
    y = np.ascontiguousarray(y, dtype=np.float32)
    nt = y.shape[1]
    t = np.arange(nt, dtype=np.float64) * float(dt) if times is None else times
    if len(t) != nt:
        raise ValueError("times must give one value per point (%d), not %d" % (nt, len(t)))
    f = _setup(signal, noise, t, regressor, sbound, nbound, samples, starts, seed, jobs)
    maps, status = f.fit_series(y, index)
    if one:
        if status[0] == NONFINITE:
            bad = int(np.flatnonzero(~np.isfinite(y[0]))[0])
            raise KovaError("the series holds a non-finite value at point %d" % bad)
        if status[0] == NOFIT:
            raise KovaError("fit failed: the models give no finite fit to the data within the bounds")
        out = Maps((label, float(m[0])) for label, m in zip(f.labels, maps))
        out.status = int(status[0])
        return out
    out = Maps(zip(f.labels, maps))
    out.status = status
    return out


def _name(img):
    name = img.get_filename() if hasattr(img, "get_filename") else None
    return "'%s'" % name if name else "the image"


def _time_step(img):
    """The seconds between volumes as the dataset library reads them from
    the header (its fourth voxel size in s, ms or us), or 0."""
    dt = float(img.header["pixdim"][4])
    unit = img.header.get_xyzt_units()[1]
    if unit == "msec":
        dt /= 1e3
    elif unit == "usec":
        dt /= 1e6
    elif unit not in ("sec", "unknown"):
        return 0.0
    if not (np.isfinite(dt) and 0.0 < dt < 3.4e38):
        return 0.0
    return float(np.float32(dt))


def _voxels(img, mask, shape):
    """Indices (x fastest, as the dataset library counts) of the voxels to
    fit: where the mask (an image or an array on the input's grid; its first
    volume) is not zero, or every voxel."""
    nvox = int(np.prod(shape))
    if mask is None:
        return np.arange(nvox, dtype=np.int64)
    name = _name(mask)
    values = np.asanyarray(mask.dataobj) if hasattr(mask, "dataobj") else np.asarray(mask)
    if values.ndim > 3:
        values = values.reshape(values.shape[:3] + (-1,), order="F")[..., 0]
    if values.shape[:3] != tuple(shape) or values.ndim != 3:
        grid = "x".join(str(v) for v in (tuple(values.shape) + (1, 1, 1))[:3])
        raise KovaError("the mask %s is on a %s grid, the input on %s" %
                        (name, grid, "x".join(str(v) for v in shape)))
    if hasattr(mask, "affine") and mask.affine is not None and img.affine is not None:
        tol = 1e-3 * min(abs(float(z)) for z in img.header.get_zooms()[:3])
        if not np.all(np.abs(mask.affine[:3, :4] - img.affine[:3, :4]) <= tol):
            raise KovaError("the mask %s is not on the input's grid: its voxel-to-world mapping "
                            "(origin, voxel sizes or orientation) differs" % name)
    voxels = np.flatnonzero(values.reshape(-1, order="F") != 0).astype(np.int64)
    if voxels.size == 0:
        raise KovaError("the mask %s selects no voxel" % name)
    return voxels


def _series(img, voxels):
    """The voxels' series as one N x T float32 array, filled a volume at a
    time, with the header's scaling (single-precision factors) applied in
    double precision and rounded once, as the dataset library applies it."""
    proxy = img.dataobj
    nt = img.shape[3]
    slope = float(getattr(proxy, "slope", 1.0))
    inter = float(getattr(proxy, "inter", 0.0))
    scaled = np.isfinite(slope) and slope != 0.0 and np.isfinite(inter) and \
        not (slope == 1.0 and inter == 0.0)
    raw = np.asanyarray(proxy.get_unscaled()) if scaled else proxy
    out = np.empty((voxels.size, nt), dtype=np.float32)
    for t in range(nt):
        vol = np.asarray(raw[..., t]).reshape(-1, order="F")[voxels]
        if scaled:
            vol = vol.astype(np.float64) * float(np.float32(slope)) + float(np.float32(inter))
        out[:, t] = vol
    return out


def fit_image(img, signal, noise, *, mask=None, dt=None, sbound=None, nbound=None, samples=0,
              starts=3, seed=12345, jobs=None):
    """Fits every voxel of a 4-D nibabel image (inside `mask`: an image or
    array on the same grid) as krvex does a dataset.  dt defaults to the
    header's time step.  Returns Maps of 3-D float32 nibabel images on the
    input's grid (0 outside the mask), the maps krvex would write; `status`
    is a 3-D int8 array (-1 outside the mask)."""
    import nibabel as nib

    name = _name(img)
    shape = tuple(img.shape)
    if len(shape) < 4 or int(np.prod(shape[3:])) < 2:
        raise KovaError("the input %s is a 3-D dataset (one sub-brick), not a time series" % name)
    if len(shape) > 4:
        raise KovaError("the input %s has %d dimensions; a time series has 4" % (name, len(shape)))
    grid, nt = shape[:3], shape[3]
    step = _time_step(img) if dt is None else float(dt)
    if not step > 0.0:
        raise KovaError("the input %s has no time step; give dt" % name)
    times = np.arange(nt, dtype=np.float64) * step
    f = _setup(signal, noise, times, None, sbound, nbound, samples, starts, seed, jobs)
    if nt < f.free_count:
        raise KovaError("the series of %s have %d points, fewer than the %d free parameters" %
                        (name, nt, f.free_count))
    voxels = _voxels(img, mask, grid)
    maps, status = f.fit_series(_series(img, voxels), voxels)
    if not np.any(status == FITTED):
        raise KovaError("no voxel could be fitted")
    nvox = int(np.prod(grid))
    out = Maps()
    for label, values in zip(f.labels, maps):
        vol = np.zeros(nvox, dtype=np.float32)
        vol[voxels] = values
        header = img.header.copy() if isinstance(img, nib.Nifti1Image) else None
        image = nib.Nifti1Image(vol.reshape(grid, order="F"), img.affine, header)
        image.header.set_data_dtype(np.float32)
        image.header.set_slope_inter(None, None)
        image.header.set_intent("estimate", name=label[:16])
        out[label] = image
    st = np.full(nvox, -1, dtype=np.int8)
    st[voxels] = status
    out.status = st.reshape(grid, order="F")
    return out
