#!/usr/bin/env bash
# make-example-data.sh SCRIPT: the example-data script replaces only what it
# wrote itself (its list .kova-example-data), refuses a folder of the
# user's under one of its names, keeps files added inside its folders, and
# answers an unknown option with its usage.
set -uo pipefail
script="$1"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# Options and operands that are not a folder: usage, exit 2, nothing made.
for args in "-x" "--frobnicate" "-x $scratch/opt" "$scratch/a $scratch/b"; do
  # shellcheck disable=SC2086
  out="$(cd "$scratch" && "$script" $args 2>&1)"; rc=$?
  [ "$rc" -eq 2 ] || fail "'$args': exit $rc, not 2 ($out)"
  grep -q "^usage: make-example-data.sh \[DIR\]" <<<"$out" || fail "'$args': no usage line: $out"
  grep -qi "mkdir" <<<"$out" && fail "'$args': mkdir's message: $out"
done
[ -z "$(ls -A "$scratch")" ] || fail "options made files: $(ls -A "$scratch")"

# A user's own study and session where the script would write: refused,
# naming the first, and nothing of the user's touched or added.
d="$scratch/mine"
mkdir -p "$d/bids/sub-01/anat" "$d/session" "$d/bids/derivatives/kova"
echo "user data" >"$d/bids/sub-01/anat/sub-01_dseg.nii.gz"
echo "derivative" >"$d/bids/derivatives/kova/out.nii"
echo "epi" >"$d/session/epi.native.hdr"
before="$(cd "$d" && find . -printf '%p %s\n' | sort)"
out="$("$script" "$d" 2>&1)"; rc=$?
[ "$rc" -eq 1 ] || fail "user's folders: exit $rc, not 1"
[ "$out" = "make-example-data.sh: $d/session exists and was not written by this script; move it away or give another folder" ] ||
  fail "user's folders: $out"
[ "$(cd "$d" && find . -printf '%p %s\n' | sort)" = "$before" ] || fail "user's folders changed"
# The same for a single file of the user's, and for a symbolic link.
for kind in file link; do
  d="$scratch/one-$kind"
  mkdir -p "$d" "$scratch/elsewhere"
  if [ "$kind" = file ]; then echo "1 2" >"$d/data.txt"; else ln -s "$scratch/elsewhere" "$d/bids"; fi
  out="$("$script" "$d" 2>&1)"; rc=$?
  [ "$rc" -eq 1 ] || fail "user's $kind: exit $rc, not 1"
  grep -q "exists and was not written by this script" <<<"$out" || fail "user's $kind: $out"
done
[ "$(cat "$scratch/one-file/data.txt")" = "1 2" ] || fail "the user's data.txt changed"

# Written, then written again over itself: what it wrote is replaced, what
# was added inside its folders (cohortrun's derivatives) is kept.
d="$scratch/ex"
"$script" "$d" >/dev/null || fail "first run failed"
[ -f "$d/.kova-example-data" ] || fail "no list of what was written"
[ -f "$d/bids/sub-03/func/sub-03_task-rest_bold.json" ] || fail "no study written"
mkdir -p "$d/bids/derivatives/kova"
echo "derivative" >"$d/bids/derivatives/kova/out.nii"
echo "changed" >"$d/data.txt"
out="$("$script" "$d" 2>&1)" || fail "second run failed: $out"
[ "$(cat "$d/bids/derivatives/kova/out.nii")" = "derivative" ] || fail "a derivative was lost"
[ "$(head -c 7 "$d/data.txt")" != "changed" ] || fail "data.txt was not written again"
# A copy made before the list was kept (the list gone): taken as the
# script's when every file is what it writes, refused when one differs.
rm "$d/.kova-example-data"
out="$("$script" "$d" 2>&1)" || fail "a copy without its list: $out"
[ -f "$d/.kova-example-data" ] || fail "a copy without its list got no list"
rm "$d/.kova-example-data"
echo "0 1" >"$d/decay.txt"
out="$("$script" "$d" 2>&1)"; rc=$?
[ "$rc" -eq 1 ] || fail "a changed copy without its list: exit $rc"
grep -q "$d/decay.txt exists and was not written by this script" <<<"$out" ||
  fail "a changed copy without its list: $out"
[ "$(cat "$d/decay.txt")" = "0 1" ] || fail "the changed decay.txt was replaced"
rm "$d/decay.txt"
"$script" "$d" >/dev/null || fail "run after the changed file went"
# A file of the user's where this run writes a file, inside a folder of ours.
rm "$d/bids/sub-02/anat/sub-02_dseg.nii.gz"
sed -i '\|^bids/sub-02/anat/sub-02_dseg.nii.gz$|d' "$d/.kova-example-data"
echo "mine" >"$d/bids/sub-02/anat/sub-02_dseg.nii.gz"
out="$("$script" "$d" 2>&1)"; rc=$?
[ "$rc" -eq 1 ] || fail "user's file inside: exit $rc"
grep -q "bids/sub-02/anat/sub-02_dseg.nii.gz exists and was not written by this script" <<<"$out" ||
  fail "user's file inside: $out"
[ "$(cat "$d/bids/sub-02/anat/sub-02_dseg.nii.gz")" = "mine" ] || fail "the user's file was replaced"

if [ "$failures" -eq 0 ]; then echo "make-example-data.sh: all cases passed"; fi
exit $((failures > 0))
