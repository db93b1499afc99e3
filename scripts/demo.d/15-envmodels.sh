#!/usr/bin/env bash
# The two models set up from the environment: a formula fitted to a
# damped wave, and the rate model fitted to a series it made itself.
set -euo pipefail
krvex="$KOVA_BUILD/bin/krvex"
plug="$KOVA_BUILD/plugins-out"
dir="$KOVA_OUT/envmodels"
mkdir -p "$dir"

# A damped cosine (a=0.7, b=0.3, c=0.9) on a linear baseline (2 + 0.1 t).
awk 'BEGIN { for (i = 0; i < 60; i++) { t = i * 0.25; printf "%.9g\n", 0.7 * exp(-0.3 * t) * cos(0.9 * t) + 2 + 0.1 * t } }' \
  >"$dir/damped_wave.1D"
KOVA_KRVEX_EXPR2='a*exp(-b*t)*cos(c*t)' KOVA_KRVEX_EXPR2_NPAR=3 \
  "$krvex" -fit -signal "$plug/fitmod_formula.so" -noise "$plug/fitmod_lin.so" \
  -input "$dir/damped_wave.1D" -dt 0.25 >"$dir/damped_wave.fit" 2>"$dir/damped_wave.log"
echo "Expr2 'a*exp(-b*t)*cos(c*t)' on Linear (true a=0.7 b=0.3 c=0.9, constant=2, linear=0.1):"
sed 's/^/  /' "$dir/damped_wave.fit"

# The rate model: input 400 from 6 to 10 minutes, 100 to 30 minutes, then 0.
printf '2 0\n6 400\n10 100\n30 0\n' >"$dir/rates.1D"
export KOVA_MM_MODEL_RATE_FILE="$dir/rates.1D" KOVA_MM_MODEL_DT=1
times=$(seq -s, 0 20 1500)
"$krvex" -eval "$plug/fitmod_mmrate.so" -params 150,1.2,0.06,0.05,0.11 -times "$times" |
  paste -d ' ' <(tr , '\n' <<<"$times") - >"$dir/mm_series.1D"
"$krvex" -fit -signal "$plug/fitmod_mmrate.so" -noise "$plug/fitmod_nil.so" \
  -input "$dir/mm_series.1D" -tcol 0 -sbound 0 150 150 -sbound 3 0.05 0.05 >"$dir/mm_series.fit"
echo "michaelis_menton (v=150 and k21=0.05 held; true vmax=1.2 k12=0.06 mag=0.11):"
sed 's/^/  /' "$dir/mm_series.fit"
