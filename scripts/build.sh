#!/usr/bin/env bash
# build.sh DIR [cmake options...]: configure the project in DIR and build
# it, the compiler's output going to DIR/build.log.
#
# The set-up and the test command configure through here with the same
# settings, so that the test command's normal build reuses every object
# set-up made: RelWithDebInfo with line tables only for debug information
# (-g1: files and lines in every report and trace, far less to compile and
# link than -g), warnings as errors (options given after DIR win), and the
# compiler cache when ccache is installed and no launcher is chosen.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$root/scripts/steps.sh"
dir="$1"
shift
log="$dir/build.log"
mkdir -p "$dir"
: >"$log"
settings=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVA_WERROR=ON
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
if command -v ccache >/dev/null 2>&1 && [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ]; then
  settings+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
step "$log" "configuring $dir" cmake -S "$root" -B "$dir" "${settings[@]}" "$@"
step "$log" "building" cmake --build "$dir" -j "$(nproc)"
