#!/usr/bin/env bash
# Set up a fresh Debian machine: install the packages, build, write the
# example data set (example/) and run the demonstration job (outputs under
# demo-out/).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh"
"$root/scripts/build.sh" "$root/build"
"$root/scripts/make-example-data.sh" "$root/example"
"$root/scripts/demo.sh" "$root/build" "$root/demo-out"
