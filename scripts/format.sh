#!/usr/bin/env bash
# format.sh [--check]: apply the tree's code style (.clang-format) to every
# tracked C and C++ source, or with --check list the files it would change
# (exit 1 if any).  Sources written by the generators in scripts/gen/ are
# left as their generator writes them.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
generated='^(libgraf/color_table\.cpp|libgraf/stroke_font\.cpp|libvolcore/laguerre\.cpp)$'
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' '*.inc' | grep -Ev "$generated")
if [ "${1:-}" = "--check" ]; then
  changed=0
  for f in "${files[@]}"; do
    if ! clang-format --style=file "$f" | cmp -s - "$f"; then
      echo "$f"
      changed=1
    fi
  done
  exit "$changed"
fi
clang-format --style=file -i "${files[@]}"
