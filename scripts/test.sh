#!/usr/bin/env bash
# The checks of the tree's habits (scripts/lint.sh: code style, Python,
# shell scripts), then the whole test suite, twice: a normal build (with
# the benchmarks, so they keep compiling; it reuses what set-up built),
# then a build with AddressSanitizer and
# UndefinedBehaviorSanitizer (halting on the first error) of everything the
# tests need; then a brief run of the fuzz targets.  Warnings are errors in
# the normal build (the instrumented build draws false alarms from the
# compiler's string checks).  Lint, compiler and test output go to
# build/lint.log, build/build.log,
# build/test.log, build-san/build.log, build-san/test.log and
# build-fuzz/*.log; a failing step shows the last lines of its log.
# Exit status 0 only when everything passes.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$root/scripts/steps.sh"
jobs="$(nproc)"
# Oracles that the two builds' tests compute alike (the fitting program's
# scipy fits) are computed once per run: the tests keep them in this folder,
# keyed by their exact inputs.
KOVA_ORACLE_CACHE="$(mktemp -d)"
export KOVA_ORACLE_CACHE
trap 'rm -rf "$KOVA_ORACLE_CACHE"' EXIT
# The test framework's header is precompiled once for all test programs.
common=(-DKOVA_BUILD_TESTS=ON -DKOVA_PCH=ON)

section "Debian packages"
"$root/scripts/deps.sh"

section "Lint"
mkdir -p "$root/build"
: >"$root/build/lint.log"
step "$root/build/lint.log" "code style, Python, shell scripts" "$root/scripts/lint.sh"

# run_tests DIR: the CTest suite of DIR, its summary line kept in DIR/test.log.
# One test more than cores: a few long tests mostly wait (for a Slurm
# cluster, a browser, an X server) and would otherwise keep a core idle.
run_tests() {
  : >"$1/test.log"
  step "$1/test.log" "running the tests" ctest --test-dir "$1" --output-on-failure -j "$((jobs + 1))"
  grep -E 'tests passed|tests failed' "$1/test.log" | tail -n 1 | sed 's/^/    /'
}

section "Normal build"
"$root/scripts/build.sh" "$root/build" "${common[@]}" -DKOVA_SANITIZE=OFF -DKOVA_BUILD_BENCH=ON
run_tests "$root/build"

section "Sanitizer build (ASan + UBSan)"
"$root/scripts/build.sh" "$root/build-san" "${common[@]}" -DKOVA_WERROR=OFF -DKOVA_SANITIZE=ON \
  -DKOVA_BUILD_BENCH=OFF
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
run_tests "$root/build-san"

section "Fuzz targets (brief bounded run; see README for a longer one)"
"$root/scripts/fuzz.sh" 3000

# One closing line for both builds' test runs.
awk '/tests passed, [0-9]+ tests failed out of/ { total += $NF; failed += $(NF-5) }
     END { printf "\ntests: %d passed, %d failed\n", total - failed, failed }' \
  "$root/build/test.log" "$root/build-san/test.log"
finished "the test command"
