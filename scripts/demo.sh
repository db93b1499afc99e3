#!/usr/bin/env bash
# demo.sh BUILD OUT: the demonstration job.  Runs every piece in
# scripts/demo.d/ in name order; each writes under OUT and prints a short
# summary.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
out="${2:-$root/demo-out}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
export KOVA_BUILD="$build" KOVA_OUT="$out" KOVA_ROOT="$root"
for piece in "$root"/scripts/demo.d/*.sh; do
  echo "== $(basename "$piece" .sh)"
  bash "$piece"
done
echo "== outputs are in $out"
