#!/usr/bin/env bash
# Dataset, image and statistics helpers: orientation letters, MNI/Talairach,
# moments, a gamma-variate fit, quadrature, zero blocks, projection masks.
set -euo pipefail
dir="$KOVA_OUT/helpers"
mkdir -p "$dir"
"$KOVA_BUILD/bin/volcore_demo" >"$dir/summary.txt"
sed 's/^/  /' "$dir/summary.txt"
