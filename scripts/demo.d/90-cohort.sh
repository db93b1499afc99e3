#!/usr/bin/env bash
# A BIDS cohort through GNU parallel: parameter maps and depth maps of the
# example study's three subjects, then a re-run that finds them complete.
set -euo pipefail
dir="$KOVA_OUT/cohort"
rm -rf "$dir"
mkdir -p "$dir"
"$KOVA_ROOT/scripts/make-example-data.sh" "$dir/example" >/dev/null
plug="$KOVA_BUILD/plugins-out"
run() { "$KOVA_BUILD/bin/cohortrun" -jobs 2 "$dir/example/bids" "$@"; }
run fit -- -signal "$plug/fitmod_expo.so" -noise "$plug/fitmod_lin.so" -sbound 1 -0.5 0 | sed 's/^/  /'
run depth -- -s | sed 's/^/  /'
run depth -- -s | sed 's/^/  (again) /'
echo "  outputs:"
(cd "$dir/example/bids/derivatives/kova" && find . -name '*.nii.gz' | sort | sed 's/^/    /')
