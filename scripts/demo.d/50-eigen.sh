#!/usr/bin/env bash
# Solve small built-in eigenproblems with the eigen library and print the
# eigenvalues and residuals.
set -euo pipefail
dir="$KOVA_OUT/eigen"
mkdir -p "$dir"
"$KOVA_BUILD/bin/eigen_demo" >"$dir/eigen_demo.txt"
sed 's/^/  /' "$dir/eigen_demo.txt"
