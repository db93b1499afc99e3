"""Depth maps of label images: libvolcore's marching parabolas, as voxdepth
makes them."""
import numpy as np

from . import _kova
from ._kova import KovaError


def depth(labels, *, root=False, edge=True, voxel_sizes=None):
    """Every voxel's squared distance in mm (its distance with root=True) to
    the nearest voxel of another label, as voxdepth writes it.

    labels       a nibabel image (its first volume) or a 3-D integer array
    edge         the edge of the field of view bounds every label (voxdepth's
                 default; -noedge is edge=False)
    voxel_sizes  (dx, dy, dz) in mm; default the image's, or 1 for an array

    Returns a float32 nibabel image on the same grid, or an array for an
    array.
    """
    image = hasattr(labels, "dataobj")
    values = np.asanyarray(labels.dataobj) if image else np.asarray(labels)
    if values.ndim == 4:
        values = values[..., 0]
    if values.ndim != 3:
        raise KovaError("the labels must be a 3-D volume, not %d-D" % values.ndim)
    if values.shape[0] < 2 or values.shape[1] < 2 or values.shape[2] < 1:
        raise KovaError("the grid is too small (needs nx >= 2, ny >= 2, nz >= 1)")
    if not np.issubdtype(values.dtype, np.integer):
        if not np.all(np.isfinite(values)) or np.any(values != np.round(values)):
            raise KovaError("the labels must be whole numbers")
    if values.size and (values.min() < -2**31 or values.max() >= 2**31):
        raise KovaError("a label is beyond the 32-bit range")
    if voxel_sizes is None:
        voxel_sizes = labels.header.get_zooms()[:3] if image else (1.0, 1.0, 1.0)
    sizes = [float(np.float32(abs(float(v)))) for v in voxel_sizes]
    extent2 = sum((n * d) ** 2 for n, d in zip(values.shape, sizes))
    if not all(np.isfinite(d) and d * d >= np.finfo(np.float32).tiny for d in sizes) or \
            extent2 > np.finfo(np.float32).max:
        raise KovaError("the input's voxel sizes must be finite and positive, and neither so small "
                        "nor so large that squared distances leave single precision")
    out = _kova.edt(np.asfortranarray(values, dtype=np.int32), bool(root), bool(edge),
                    tuple(sizes))
    if not image:
        return out
    import nibabel as nib

    result = nib.Nifti1Image(out, labels.affine, labels.header.copy())
    result.header.set_data_dtype(np.float32)
    result.header.set_slope_inter(None, None)
    return result
