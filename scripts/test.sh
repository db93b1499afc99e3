#!/usr/bin/env bash
# The whole test suite, twice: a normal build, then a build with
# AddressSanitizer and UndefinedBehaviorSanitizer (halting on the first
# error).  Exit status 0 only when both pass.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh"
jobs="$(nproc)"

echo "== normal build"
"$root/scripts/build.sh" "$root/build"
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
(cd "$root/build" && ctest --output-on-failure -j "$jobs") | tee "$logs/normal.log"

echo "== sanitizer build (ASan + UBSan)"
"$root/scripts/build.sh" "$root/build-san" -DKOVA_SANITIZE=ON -DKOVA_BUILD_BENCH=OFF
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
(cd "$root/build-san" && ctest --output-on-failure -j "$jobs") | tee "$logs/sanitized.log"

echo "== fuzz targets (brief bounded run; see README for a longer one)"
"$root/scripts/fuzz.sh" 3000

# One closing line for both builds' test runs.
awk '/tests passed, [0-9]+ tests failed out of/ { total += $NF; failed += $(NF-5) }
     END { printf "tests: %d passed, %d failed\n", total - failed, failed }' \
  "$logs/normal.log" "$logs/sanitized.log"
