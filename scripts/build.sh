#!/usr/bin/env bash
# build.sh DIR [cmake options...]: configure the project in DIR and build
# it, the compiler's output going to DIR/build.log.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$root/scripts/steps.sh"
dir="$1"
shift
log="$dir/build.log"
mkdir -p "$dir"
: >"$log"
step "$log" "configuring $dir" cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
step "$log" "building" cmake --build "$dir" -j "$(nproc)"
