"""What the tests of the Python package share: the build's programs, and
small datasets written as NIfTI files."""
import os
import subprocess

import nibabel as nib
import numpy as np
import pytest

BUILD = os.environ["KOVA_BUILD_DIR"]


def program(name):
    return os.path.join(BUILD, "bin", name)


def run(*argv):
    """Runs a program of the build; its CompletedProcess (text)."""
    return subprocess.run([program(argv[0])] + [str(a) for a in argv[1:]],
                          capture_output=True, text=True)


def decays(shape, nt, dt, seed, sigma=0.5):
    """c + a e^(b t) per voxel plus Gaussian noise, float64 (x, y, z, t)."""
    rng = np.random.default_rng(seed)
    c = rng.uniform(10, 50, shape)[..., None]
    a = rng.uniform(20, 80, shape)[..., None]
    b = rng.uniform(-0.4, -0.05, shape)[..., None]
    t = np.arange(nt) * dt
    return c + a * np.exp(b * t) + rng.normal(0, sigma, shape + (nt,))


def save(data, path, dt=None, dtype=np.float32, slope=None, affine=None):
    img = nib.Nifti1Image(np.asarray(data).astype(dtype), np.eye(4) if affine is None else affine)
    if dt is not None:
        img.header.set_zooms((1.0, 1.0, 1.0, dt))
        img.header.set_xyzt_units("mm", "sec")
    if slope is not None:
        img.header.set_slope_inter(*slope)
    nib.save(img, path)
    return str(path)


@pytest.fixture
def dataset(tmp_path):
    """A 5x4x3 x 24 series dataset (dt 0.5 s) and a mask of most voxels."""
    data = decays((5, 4, 3), 24, 0.5, seed=7)
    mask = np.ones((5, 4, 3), dtype=np.uint8)
    mask[0, 0, :] = 0
    mask[4, 3, 2] = 0
    return (save(data, tmp_path / "series.nii", dt=0.5),
            save(mask, tmp_path / "mask.nii", dtype=np.uint8))
