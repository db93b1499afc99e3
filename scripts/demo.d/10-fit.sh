#!/usr/bin/env bash
# Fit model plug-ins to built-in series with the fitting program.
set -euo pipefail
krvex="$KOVA_BUILD/bin/krvex"
plug="$KOVA_BUILD/plugins-out"
dir="$KOVA_OUT/fit"
mkdir -p "$dir"
# An exponential riding on a linear baseline, and a sine wave on a constant.
awk 'BEGIN { for (i = 0; i < 40; i++) { t = i * 0.1; printf "%.7g\n", 2.5 * exp(t) + 1 + 0.3 * t } }' >"$dir/exp_on_linear.1D"
awk 'BEGIN { pi = atan2(0, -1); for (i = 0; i < 64; i++) { t = i * 0.5; printf "%.7g\n", 3 * sin(t * pi / 4 - 30 * pi / 180) + 7 } }' >"$dir/sine_on_constant.1D"
# The rate is the series' own 1/s, held there by -sbound (the model's
# default bounds hold it there too, which krvex warns of when not asked).
"$krvex" -fit -signal "$plug/fitmod_expo.so" -noise "$plug/fitmod_lin.so" -sbound 1 1 1 \
  -input "$dir/exp_on_linear.1D" -dt 0.1 >"$dir/exp_on_linear.fit"
"$krvex" -fit -signal "$plug/fitmod_sine_ap.so" -noise "$plug/fitmod_const.so" \
  -input "$dir/sine_on_constant.1D" -dt 0.5 >"$dir/sine_on_constant.fit"
echo "Exp on Linear (true a=2.5, constant=1, linear=0.3):"
sed 's/^/  /' "$dir/exp_on_linear.fit"
echo "SineWave_AP on Constant (true amplitude=3, phase=-30, constant=7):"
sed 's/^/  /' "$dir/sine_on_constant.fit"
