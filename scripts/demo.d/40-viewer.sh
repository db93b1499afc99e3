#!/usr/bin/env bash
# Viewer plug-ins through vplugrun on a small session: the statistic
# dialog, the detrended sigma of a 3D+time dataset (checked against
# numpy), a rename in two views, and a compression setting that the next
# written dataset follows.
set -euo pipefail
run="$KOVA_BUILD/bin/vplugrun"
py=/usr/bin/python3
dir="$KOVA_OUT/viewer"
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"
export KOVA_ALLOW_ALL_PLUGINS=YES

"$py" - <<'PY'
import nibabel as nib, numpy as np
rng = np.random.default_rng(3)
t = np.arange(40)
ts = 100 + 0.5 * t + rng.normal(0, 2, (16, 16, 8, 40))
nib.save(nib.Nifti1Pair(ts.astype(np.float32), np.eye(4)), 'epi.native.hdr')
vol = ts[..., 0].astype(np.float32)
nib.save(nib.Nifti1Pair(vol, np.eye(4)), 'anat.native.hdr')
nib.save(nib.Nifti1Pair(vol, np.eye(4)), 'anat.aligned.hdr')
PY

"$run" -session . vplug_tstat -help >tstat_dialog.txt
"$run" -session . vplug_tstat 3D+time=epi Method=Sigma Prefix=epi_sigma
"$run" -session . vplug_dsname Dataset=anat Prefix=t1
"$run" -session . -state vplug_packmode Mode=GZIP -- vplug_axisorder Order=Flipped \
  -- vplug_tstat 3D+time=epi Method=Slope Ignore=0 Prefix=epi_slope >state.txt

"$py" - <<'PY' >summary.txt
import nibabel as nib, numpy as np, os
x = np.asarray(nib.load('epi.native.hdr').dataobj, np.float64).reshape(-1, 40, order='F')[:, 3:]
n = x.shape[1]; i = np.arange(n) - (n - 1) / 2
m = x.mean(1); b = ((x - m[:, None]) @ i) / (i @ i)
d = (x - m[:, None] - b[:, None] * i).astype(np.float32)
want = np.sqrt((d * d).astype(np.float64).sum(1) / (n - 1))
got = np.asarray(nib.load('epi_sigma.native.hdr').dataobj, np.float64).reshape(-1, order='F')
print(f"sigma of {got.size} voxels: mean {got.mean():.4f}, largest difference from numpy {np.abs(got - want).max():.2e}")
print("files after the rename:", " ".join(sorted(f for f in os.listdir('.') if f.startswith(('t1.', 'anat.')))))
print("slope dataset written as:", " ".join(sorted(f for f in os.listdir('.') if f.startswith('epi_slope'))))
PY
sed 's/^/  /' state.txt summary.txt
sed -n '1,3p' tstat_dialog.txt | sed 's/^/  /'
