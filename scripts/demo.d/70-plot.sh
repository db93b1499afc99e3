#!/usr/bin/env bash
# Plots with grafplot (the plotting library): a fitted model drawn over its
# noisy data from krvex, and a depth profile from a voxdepth depth map, each
# as PostScript and as PNG (rendered by Ghostscript).
set -euo pipefail
bin="$KOVA_BUILD/bin"
plug="$KOVA_BUILD/plugins-out"
py=/usr/bin/python3
dir="$KOVA_OUT/plot"
mkdir -p "$dir"
cd "$dir"

# A sine wave on a constant with some noise (a fixed seed), fitted with
# SineWave_AP + Constant; krvex writes the fitted curve (-fitted).
awk 'BEGIN { srand(7); pi = atan2(0, -1)
  for (i = 0; i < 64; i++) { t = i * 0.5
    printf "%.7g\n", 3 * sin(t * pi / 4 - 30 * pi / 180) + 7 + 0.8 * (rand() - 0.5) } }' >sine.1D
"$bin/krvex" -fit -signal "$plug/fitmod_sine_ap.so" -noise "$plug/fitmod_const.so" \
  -input sine.1D -dt 0.5 -fitted fitted.1D -overwrite >sine.fit
paste sine.1D fitted.1D |
  awk '{ printf "%g %s %s\n", (NR - 1) * 0.5, $1, $2 }' >fit_over_data.txt
for out in fit_over_data.ps fit_over_data.png; do
  "$bin/grafplot" -x -colors 'gray50,red' -thick 1.5 -title 'SineWave_AP + Constant fit' \
    -xlabel 'time (s)' -ylabel 'signal' -o "$out" fit_over_data.txt
done
# fitted NAME: the value krvex reports for the parameter NAME (2 decimals).
fitted() { awk -v name="$1" '$2 == name && $3 == "=" { printf "%.2f", $4 }' sine.fit; }
echo "fitted: amplitude $(fitted amplitude), phase $(fitted phase), constant $(fitted constant)" \
  "(true 3, -30, 7)"

# A depth profile: a box (label 1) beside a ball (label 2) in a 32 x 24 x 16
# grid of 1 mm voxels; the depth map (mm) along x through both, at y = 12,
# z = 8.
"$py" - <<'PY'
import nibabel as nib, numpy as np
x, y, z = np.meshgrid(np.arange(32), np.arange(24), np.arange(16), indexing='ij')
lab = np.zeros((32, 24, 16), np.int16)
lab[3:13, 4:20, 2:14] = 1
lab[(x - 22)**2 + (y - 12)**2 + (z - 8)**2 <= 36] = 2
nib.save(nib.Nifti1Pair(lab, np.eye(4)), 'shapes.native.hdr')
PY
"$bin/voxdepth" -i shapes -o shapes_depth -s -overwrite 2>/dev/null
"$py" - <<'PY'
import nibabel as nib, numpy as np
depth = np.asarray(nib.load('shapes_depth.native.hdr').dataobj)
with open('depth_profile.txt', 'w') as f:
    f.write('# x (mm)  depth (mm)\n')
    for x in range(depth.shape[0]):
        f.write('%d %.6g\n' % (x, depth[x, 12, 8]))
PY
for out in depth_profile.ps depth_profile.png; do
  "$bin/grafplot" -x -colors ForestGreen -thick 1.5 -title 'Depth along x at y=12, z=8' \
    -xlabel 'x (mm)' -ylabel 'depth (mm)' -o "$out" depth_profile.txt
done
echo "depth profile: largest depth $(awk 'NR > 1 && $2 > m { m = $2 } END { print m }' depth_profile.txt) mm"
for f in fit_over_data.ps fit_over_data.png depth_profile.ps depth_profile.png; do
  printf '  %-20s %8d bytes\n' "$f" "$(wc -c <"$f")"
done
