#!/usr/bin/env bash
# Depth maps with voxdepth: the built-in test object (debug mode) and a
# small built-in label mask, written as NIfTI; per label, the voxel count
# and the largest depth (mm).
set -euo pipefail
voxdepth="$KOVA_BUILD/bin/voxdepth"
py=/usr/bin/python3
dir="$KOVA_OUT/depth"
mkdir -p "$dir"
cd "$dir"

# The small mask: a 32 x 24 x 16 grid of 1 mm voxels with a box (label 1),
# a ball (label 2) and a slab (label 3); and its byte mask for erosion.
"$py" - <<'PY'
import nibabel as nib, numpy as np
x, y, z = np.meshgrid(np.arange(32), np.arange(24), np.arange(16), indexing='ij')
lab = np.zeros((32, 24, 16), np.int16)
lab[3:13, 4:20, 2:14] = 1
lab[(x - 22)**2 + (y - 12)**2 + (z - 8)**2 <= 36] = 2
lab[:, 21:23, :] = 3
nib.save(nib.Nifti1Pair(lab, np.diag([1.0, 1.0, 1.0, 1.0])), 'mask.native.hdr')
nib.save(nib.Nifti1Pair((lab > 0).astype(np.uint8), np.eye(4)), 'binary.native.hdr')
PY

"$voxdepth" -i mask -o mask_depth -s -overwrite 2>/dev/null
"$voxdepth" -i binary -o binary_erosion -m EROSION -overwrite 2>/dev/null
"$voxdepth" -i mask -o test_object_depth -d -s -overwrite 2>/dev/null

"$py" - <<'PY'
import nibabel as nib, numpy as np

def table(title, labels, depth):
    print(title)
    for l in np.unique(labels):
        sel = labels == l
        print(f"  label {int(l):3d}: {int(sel.sum()):6d} voxels, largest depth {depth[sel].max():8.3f}")

mask = np.asarray(nib.load('mask.native.hdr').dataobj)
table("small mask (marching parabolas, square root, edge on), depth in mm:",
      mask, np.asarray(nib.load('mask_depth.native.hdr').dataobj))
binary = np.asarray(nib.load('binary.native.hdr').dataobj)
table("small mask as bytes (erosion count):",
      binary, np.asarray(nib.load('binary_erosion.native.hdr').dataobj))

# The test object of debug mode, rebuilt here from its table of shapes.
t = np.zeros((20, 40, 80), np.int32)
x, y, z = np.meshgrid(np.arange(20), np.arange(40), np.arange(80), indexing='ij')
def box(l, x0, x1, y0, y1, z0, z1): t[x0:x1+1, y0:y1+1, z0:z1+1] = l
box(1, 4, 7, 2, 7, 4, 17); box(4, 4, 7, 4, 17, 2, 7); box(7, 11, 13, 0, 9, 21, 29)
t[(15 - x)**2 + (25 - y)**2 + (10 - z)**2 < 31] = 1
box(1, 3, 5, 0, 39, 17, 18); box(10, 3, 5, 19, 20, 0, 79)
box(17, 14, 18, 28, 35, 60, 69); box(5, 4, 7, 25, 32, 40, 55)
img = nib.load('test_object_depth.native.hdr')
print("test object grid", img.shape, "voxel sizes in header", tuple(float(v) for v in img.header.get_zooms()))
table("built-in test object (debug mode, square root, edge on), depth in mm:",
      t, np.asarray(img.dataobj))
PY
