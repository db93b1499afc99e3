#!/usr/bin/env bash
# The help window: helpview shows the fitting program's own help text on a
# private X server (Xvfb), and a screenshot of the screen is saved as PNG.
set -euo pipefail
bin="$KOVA_BUILD/bin"
dir="$KOVA_OUT/helpview"
mkdir -p "$dir"
scratch="$(mktemp -d)"
xvfb_pid=""
view_pid=""
cleanup() {
  if [ -n "$view_pid" ]; then kill "$view_pid" 2>/dev/null || true; wait "$view_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

help="$dir/krvex-help.txt"
"$bin/krvex" -help >"$help"

# A free display number, reported by the server itself.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$scratch/display" ] && break
  sleep 0.1
done
[ -s "$scratch/display" ] || { echo "helpview: Xvfb did not start" >&2; exit 1; }
DISPLAY=":$(head -n 1 "$scratch/display")"
export DISPLAY

"$bin/helpview" "$help" &
view_pid=$!
for _ in $(seq 100); do
  xwininfo -name "$help" >/dev/null 2>&1 && break
  sleep 0.1
done
xwininfo -name "$help" >/dev/null 2>&1 || { echo "helpview: no window appeared" >&2; exit 1; }
sleep 1  # let the widget finish drawing
import -window root "$dir/helpview.png"
size="$(identify -format '%wx%h' "$dir/helpview.png")"
echo "helpview: $(wc -l <"$help") lines of krvex -help in the help window; screenshot helpview/helpview.png ($size)"
