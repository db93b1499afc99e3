#!/usr/bin/env bash
# make-example-data.sh [DIR]: write the small example data set that the
# README's examples use (default DIR: example/ at the project root).
#
#   series.1D       3 e^(-t/1.5) + 1 + 0.2 t, one column, dt 0.1 (50 points)
#   wave.1D         0.7 e^(-0.3 t) cos(0.9 t) + 2 + 0.1 t, t = 0, 0.25, ..., 14.75
#   bold.nii.gz     24x24x10x80 float BOLD-like series, TR 2 s in the header,
#                   baselines 100 to 10,000, a decaying exponential in part
#                   of the brain, 1 % noise
#   brain.nii       uint8 brain mask on the same grid
#   labels.nii.gz   int16 label volume (0 outside, tissue classes 1..3)
#   session/        a viewer session: epi (3-D+time) and anat, .hdr/.img pairs
#   data.txt        columns for plotting: t, sin, damped cos
#   decay.txt       time and a decaying value, two columns
#   bids/           a BIDS study: sub-01..sub-03, func/*_bold.nii.gz with JSON
#                   sidecars (sub-03's header has no time step: its TR is in
#                   the sidecar only), anat/*_dseg.nii.gz
#   out/            an empty folder where the README's examples write (kept
#                   as it is when it exists)
#
# Everything is deterministic (fixed seeds) and takes a few seconds.  Files
# are made in a scratch folder beside DIR and then moved into place, so an
# interrupted run leaves DIR as it was.  DIR/.kova-example-data lists the
# files this script wrote; a later run replaces those files only, and
# files identical to what it writes (a copy made before the list was
# kept).  A name above that exists in DIR without having been written by
# this script (a user's own bids/, say) is never touched: the run is
# refused, naming it.
# Files added later inside session/ or bids/ (cohortrun's derivatives) are
# kept.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
py="${KOVA_PYTHON:-/usr/bin/python3}"
me="make-example-data.sh"
usage() { echo "usage: $me [DIR]  (default DIR: $root/example)" >&2; }
die() { echo "$me: $*" >&2; exit 1; }

case "${1:-}" in
  -h|-help|--help) usage; exit 0 ;;
  --) shift ;;
  -?*) echo "$me: unknown option '$1'" >&2; usage; exit 2 ;;
esac
[ $# -le 1 ] || { echo "$me: more than one folder given" >&2; usage; exit 2; }
dir="${1:-$root/example}"
[ -n "$dir" ] || { echo "$me: the folder name is empty" >&2; usage; exit 2; }
names=(series.1D wave.1D bold.nii.gz brain.nii labels.nii.gz data.txt decay.txt session bids)
marker=".kova-example-data"

if [ -e "$dir" ] && [ ! -d "$dir" ]; then
  die "$dir exists and is not a folder"
fi
mkdir -p -- "$dir"
dir="$(cd -- "$dir" && pwd)"

# What an earlier run wrote (relative paths, one a line).
written() { [ -f "$dir/$marker" ] && [ ! -L "$dir/$marker" ] && cat -- "$dir/$marker"; }
tmp="$(mktemp -d "$dir/.example-tmp.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

"$py" - "$tmp" <<'PY'
import json, os, sys
import numpy as np
import nibabel as nib

out = sys.argv[1]


def path(*parts):
    p = os.path.join(out, *parts)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    return p


def write_columns(name, cols, fmt="%.9g"):
    np.savetxt(path(name), np.column_stack(cols), fmt=fmt)


def affine(vox):
    """RAS affine with the grid centred on the origin."""
    a = np.diag([vox[0], vox[1], vox[2], 1.0])
    return a


def centred(a, shape):
    a = a.copy()
    a[:3, 3] = -a[:3, :3] @ ((np.asarray(shape[:3]) - 1) / 2.0)
    return a


def nifti(data, aff, tr=None, cls=nib.Nifti1Image):
    img = cls(data, aff)
    img.set_qform(aff, code=1)
    img.set_sform(aff, code=1)
    zooms = list(img.header.get_zooms())
    if tr is not None and data.ndim == 4:
        zooms[3] = tr
        img.header.set_zooms(zooms)
        img.header.set_xyzt_units("mm", "sec")
    else:
        img.header.set_xyzt_units("mm")
    return img


def ellipsoid(shape, radii, centre=None):
    c = (np.asarray(shape) - 1) / 2.0 if centre is None else np.asarray(centre)
    g = np.indices(shape).astype(float)
    r = sum(((g[k] - c[k]) / radii[k]) ** 2 for k in range(3))
    return r


def bold_series(rng, shape, nt, tr, amp_share=0.05, tau=20.0, noise=0.01):
    """A brain-shaped BOLD-like series at scanner scale.

    Baselines run from 100 to 10,000 across the brain (a smooth gradient),
    a slow linear drift, a decaying exponential in the front part of the
    brain and Gaussian noise of `noise` times the baseline.
    """
    nx, ny, nz = shape
    r = ellipsoid(shape, (nx * 0.42, ny * 0.45, nz * 0.48))
    brain = r <= 1.0
    # Coordinates running from 0 to 1 across the brain's extent.
    ix, iy, _ = np.nonzero(brain)
    x = np.clip((np.arange(nx) - ix.min()) / (ix.max() - ix.min()), 0, 1)
    y = np.clip((np.arange(ny) - iy.min()) / (iy.max() - iy.min()), 0, 1)
    x = x[:, None, None] * np.ones(shape)
    y = y[None, :, None] * np.ones(shape)
    s = 0.6 * x + 0.4 * y
    s = np.clip((s - s[brain].min()) / (s[brain].max() - s[brain].min()), 0, 1)
    base = 100.0 * 10.0 ** (2.0 * s)  # 100 .. 10,000 across the brain
    t = np.arange(nt) * tr
    drift = 1.0 + 0.0002 * t
    series = base[..., None] * drift
    active = brain & (y > 0.5)
    decay = amp_share * np.exp(-t / tau)
    series[active] += base[active][:, None] * decay
    series += rng.normal(0.0, 1.0, series.shape) * (noise * base)[..., None]
    series[~brain] = rng.normal(0.0, 5.0, (int((~brain).sum()), nt)) + 20.0
    return series.astype(np.float32), brain


def tissue_labels(shape):
    """0 outside, 1 for the outer shell, 2 for the middle, 3 for the core."""
    nx, ny, nz = shape
    r = ellipsoid(shape, (nx * 0.42, ny * 0.45, nz * 0.48))
    lab = np.zeros(shape, np.int16)
    lab[r <= 1.0] = 1
    lab[r <= 0.55] = 2
    lab[r <= 0.2] = 3
    return lab


# Text series.
t = np.arange(50) * 0.1
write_columns("series.1D", [3.0 * np.exp(-t / 1.5) + 1.0 + 0.2 * t])
t = np.arange(60) * 0.25
write_columns("wave.1D", [0.7 * np.exp(-0.3 * t) * np.cos(0.9 * t) + 2.0 + 0.1 * t])
t = np.arange(101) * 0.1
write_columns("data.txt", [t, np.sin(t), 2.0 * np.exp(-0.3 * t) * np.cos(2.0 * t)], fmt="%.6g")
t = np.arange(40) * 0.25
write_columns("decay.txt", [t, 5.0 * np.exp(-t / 2.0) + 0.05], fmt="%.6g")

# The BOLD-like dataset, its mask and a label volume on the same grid.
rng = np.random.default_rng(2024)
shape = (24, 24, 10)
aff = centred(affine((3.0, 3.0, 4.0)), shape)
bold, brain = bold_series(rng, shape, 80, 2.0)
nib.save(nifti(bold, aff, tr=2.0), path("bold.nii.gz"))
nib.save(nifti(brain.astype(np.uint8), aff), path("brain.nii"))
nib.save(nifti(tissue_labels(shape), aff), path("labels.nii.gz"))

# A viewer session: a 3-D+time dataset and an anatomical volume.
sshape = (16, 16, 8)
saff = centred(affine((2.0, 2.0, 3.0)), sshape)
tt = np.arange(40)
epi = 100.0 + 0.5 * tt + rng.normal(0.0, 2.0, sshape + (40,))
nib.save(nifti(epi.astype(np.float32), saff, tr=2.0, cls=nib.Nifti1Pair),
         path("session", "epi.native.hdr"))
anat = (1000.0 * (ellipsoid(sshape, (6, 6, 3.5)) <= 1.0)
        + rng.normal(0.0, 10.0, sshape)).astype(np.float32)
nib.save(nifti(anat, saff, cls=nib.Nifti1Pair), path("session", "anat.native.hdr"))

# A small BIDS study of three subjects.
bshape = (12, 12, 6)
baff = centred(affine((4.0, 4.0, 5.0)), bshape)
with open(path("bids", "dataset_description.json"), "w") as f:
    json.dump({"Name": "Example resting-state study", "BIDSVersion": "1.8.0",
               "DatasetType": "raw"}, f, indent=2)
    f.write("\n")
with open(path("bids", "participants.tsv"), "w") as f:
    f.write("participant_id\tage\n")
    for i, age in enumerate((24, 31, 45), 1):
        f.write(f"sub-{i:02d}\t{age}\n")
with open(path("bids", "task-rest_bold.json"), "w") as f:
    json.dump({"TaskName": "rest"}, f, indent=2)
    f.write("\n")
for i in range(1, 4):
    sub = f"sub-{i:02d}"
    srng = np.random.default_rng(100 + i)
    series, _ = bold_series(srng, bshape, 30, 2.0, amp_share=0.04 + 0.01 * i)
    img = nifti(series, baff, tr=2.0)
    if i == 3:  # the time step is only in the sidecar
        zooms = list(img.header.get_zooms())
        zooms[3] = 0.0
        img.header.set_zooms(zooms)
        img.header.set_xyzt_units("mm")
    nib.save(img, path("bids", sub, "func", f"{sub}_task-rest_bold.nii.gz"))
    with open(path("bids", sub, "func", f"{sub}_task-rest_bold.json"), "w") as f:
        json.dump({"TaskName": "rest", "RepetitionTime": 2.0}, f, indent=2)
        f.write("\n")
    nib.save(nifti(tissue_labels(bshape), baff),
             path("bids", sub, "anat", f"{sub}_dseg.nii.gz"))
PY

# What is in DIR under a name may be replaced when an earlier run wrote it
# (it is in the list), or when it is exactly what this run writes there
# (the data are deterministic: a copy made before the list was kept).
listing="$tmp/.listing"
(cd "$tmp" && printf '%s\n' "${names[@]}" && find "${names[@]}" -mindepth 1 -type f | LC_ALL=C sort) >"$listing"
old_listing="$tmp/.old-listing"
written >"$old_listing" || true
listed() { grep -Fxq -- "$1" "$old_listing"; }
same_file() { [ -f "$dir/$1" ] && [ ! -L "$dir/$1" ] && cmp -s -- "$tmp/$1" "$dir/$1"; }
same_as_new() {
  local rel
  if [ -f "$tmp/$1" ]; then
    same_file "$1"
    return
  fi
  [ -d "$dir/$1" ] && [ ! -L "$dir/$1" ] || return 1
  while IFS= read -r rel; do
    same_file "$rel" || return 1
  done < <(cd "$tmp" && find "$1" -type f)
}
not_ours() {
  die "$dir/$1 exists and was not written by this script; move it away or give another folder"
}
for name in "${names[@]}"; do
  if [ -e "$dir/$name" ] || [ -L "$dir/$name" ]; then
    listed "$name" || same_as_new "$name" || not_ours "$name"
  fi
done
# Inside a folder of this script's, a file it did not write is a user's.
while IFS= read -r rel; do
  [ -f "$tmp/$rel" ] || continue
  if { [ -e "$dir/$rel" ] || [ -L "$dir/$rel" ]; } && ! listed "$rel" && ! same_file "$rel"; then
    not_ours "$rel"
  fi
done <"$listing"
# Move each file into place; files of the user's inside these folders
# (cohortrun's derivatives) stay.  Then list what is there now.
for name in "${names[@]}"; do
  if [ -f "$tmp/$name" ]; then
    mv -f -- "$tmp/$name" "$dir/$name"
    continue
  fi
  (cd "$tmp" && find "$name" -type d) | while IFS= read -r sub; do
    if [ -L "$dir/$sub" ] || { [ -e "$dir/$sub" ] && [ ! -d "$dir/$sub" ]; }; then
      die "$dir/$sub is in the way of a folder of the example data; move it away"
    fi
    mkdir -p -- "$dir/$sub"
  done
  (cd "$tmp" && find "$name" -type f) | while IFS= read -r rel; do
    mv -f -- "$tmp/$rel" "$dir/$rel"
  done
done
mv -f -- "$listing" "$dir/$marker"
mkdir -p "$dir/out"
echo "example data written to $dir"
