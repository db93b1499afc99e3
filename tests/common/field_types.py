"""Datasets in every voxel type that converters and nibabel write, for the
program tests (imported by their Python snippets, run with Debian's python3).

save_in_every_type(a, folder, stem, labels=False) writes the small whole
numbers of `a` (0 to 100) once per type, each mapped into that type's range
by a scale and offset (labels: a scale alone, keeping 0 and keeping labels
whole numbers that single precision holds exactly), in NIfTI-1 and NIfTI-2,
one big-endian and scaled ones among them.  Beside each it writes the same
values as nibabel reads them, rounded to float32 ("<name>_ref.nii"): a
program must give the same result on both.  Returns [(type, file, ref)].
"""
import os

import nibabel as nib
import numpy as np

# type: (scale, offset) for series; (scale,) for labels.
SERIES = {
    "uint8": (2, 10), "int8": (1, -50), "int16": (300, -15000), "uint16": (600, 5000),
    "int32": (1000003, -50000000), "uint32": (40000000, 5), "int64": (10**12, 3),
    "uint64": (2**45, 1), "float32": (0.37, -1.5), "float64": (1e-3, 0.1),
}
LABELS = {
    "uint8": 2, "int8": 1, "int16": 300, "uint16": 600, "int32": 1000003,
    "uint32": 4000000, "int64": 10**6, "uint64": 2**20, "float32": 3, "float64": 5,
}
# (name, type, image class, byte order, (slope, inter) or None)
FILES = [(t, t, nib.Nifti1Image, "<", None) for t in SERIES] + [
    ("int16_n2", "int16", nib.Nifti2Image, "<", None),
    ("uint16_n2", "uint16", nib.Nifti2Image, "<", None),
    ("int64_be", "int64", nib.Nifti1Image, ">", None),
    ("float64_be_n2", "float64", nib.Nifti2Image, ">", None),
    ("uint16_scaled", "uint16", nib.Nifti1Image, "<", (0.01, -3)),
    ("int8_scaled", "int8", nib.Nifti1Image, "<", (2.5, 1)),
]


def save_in_every_type(a, folder, stem, labels=False, affine=None):
    a = np.asarray(a)
    affine = np.eye(4) if affine is None else affine
    out = []
    for name, t, cls, order, scale in FILES:
        k, off = (LABELS[t], 0) if labels else SERIES[t]
        # Whole numbers in Python's integers: exact in every integer type.
        v = np.array([x * k + off for x in a.ravel().tolist()], dtype=t).reshape(a.shape)
        dt = np.dtype(t).newbyteorder(order)
        header = cls.header_class(endianness=order)
        header.set_data_dtype(dt)
        img = cls(v.astype(dt), affine, header)
        if scale and not labels:
            img.header.set_slope_inter(*scale)
        path = os.path.join(folder, f"{stem}_{name}.nii" + (".gz" if "_n2" in name else ""))
        nib.save(img, path)
        back = nib.load(path)
        raw = np.asarray(back.dataobj.get_unscaled()).astype(np.float64)
        if scale and not labels:
            raw = raw * np.float64(np.float32(scale[0])) + np.float64(np.float32(scale[1]))
        ref = os.path.join(folder, f"{stem}_{name}_ref.nii")
        ref_img = nib.Nifti1Image(raw.astype(np.float32), affine)
        ref_img.header.set_zooms(back.header.get_zooms())
        ref_img.header.set_xyzt_units(*back.header.get_xyzt_units())
        nib.save(ref_img, ref)
        out.append((name, path, ref))
    return out
