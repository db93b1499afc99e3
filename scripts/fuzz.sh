#!/usr/bin/env bash
# fuzz.sh [RUNS]: build the fuzz targets with clang (libFuzzer, ASan, UBSan)
# in build-fuzz/ and run each for RUNS inputs (default 3000), starting from
# the seeds in fuzz/seeds/.  New inputs go to a scratch corpus; a crashing
# input is kept in build-fuzz/ and its log shown.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-3000}"
if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ not found, fuzz targets skipped"
  exit 0
fi
out="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S "$root/fuzz" -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$out" -j "$(nproc)" >/dev/null
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
for target in fuzz_helpweb_line fuzz_numsift_block fuzz_kova_fgets fuzz_convert_text_to_html \
    fuzz_grafplot_columns fuzz_formula fuzz_rate_file fuzz_thd_header fuzz_plugin_item; do
  extra=()
  case "$target" in
    fuzz_helpweb_line | fuzz_convert_text_to_html) extra=(-dict="$root/fuzz/helpweb.dict") ;;
    fuzz_formula) extra=(-dict="$root/fuzz/formula.dict") ;;
  esac
  # The formula target takes texts up to 512 bytes (see its source).
  max_len=4200
  [ "$target" = fuzz_formula ] && max_len=512
  mkdir -p "$scratch/$target"
  if "$out/$target" -runs="$runs" -max_len="$max_len" -artifact_prefix="$out/$target-" \
      "${extra[@]}" "$scratch/$target" "$root/fuzz/seeds/$target" >"$out/$target.log" 2>&1; then
    echo "fuzz: $target: $runs runs, no fault"
  else
    tail -n 40 "$out/$target.log"
    echo "fuzz: $target FAILED (log: $out/$target.log)"
    exit 1
  fi
done
