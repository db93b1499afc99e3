#!/usr/bin/env bash
# Set up a fresh Debian machine: install the packages, build the libraries,
# programs and plug-ins (not the tests or benchmarks: scripts/test.sh builds
# those), write the example data and run the demonstration job (outputs
# under demo-out/).  Compiler output goes to build/build.log.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$root/scripts/steps.sh"

section "Debian packages"
"$root/scripts/deps.sh"

section "Libraries, programs and plug-ins"
"$root/scripts/build.sh" "$root/build" -DKOVA_BUILD_TESTS=OFF -DKOVA_BUILD_BENCH=OFF

section "Python package"
# The build's package `kova` (build/python/kova) on the path of Debian's
# Python for the user who ran set-up: a .pth file in the user's
# site-packages names the build's folder.
site="$(/usr/bin/python3 -m site --user-site)"
mkdir -p "$site"
echo "$root/build/python" >"$site/kova-build.pth"
step "$root/build/build.log" "import kova" /usr/bin/python3 -c "import kova"

if [ -f "$root/scripts/make-example-data.sh" ]; then
  section "Example data"
  step "$root/build/build.log" "writing example/" bash "$root/scripts/make-example-data.sh" \
    "$root/example"
fi

section "Demonstration"
"$root/scripts/demo.sh" "$root/build" "$root/demo-out"

finished "set-up"
