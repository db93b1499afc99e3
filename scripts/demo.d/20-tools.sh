#!/usr/bin/env bash
# The text tools on built-in text: a help page for the web, columns joined
# side by side, labelled numbers stripped, a text turned into C source.
set -euo pipefail
bin="$KOVA_BUILD/bin"
dir="$KOVA_OUT/tools"
mkdir -p "$dir"
cat >"$dir/help.txt" <<'TEXT'
Usage: sidecat [-sep TEXT] [-line N] file_a file_b ...
Joins files side by side; see also numsift and strarrify.
Pictures: https://example.org/figs/columns.png
Manual: http://example.org/doc/sidecat.html?part=1&lang=en
TEXT
printf 'x=3.6 y=21.6 z=14.2\nx=4.1 y=-2.5e+01 z=9\n' >"$dir/labelled.txt"
printf '1\n2\n' >"$dir/left.txt"
printf 'one\ntwo\n' >"$dir/right.txt"

"$bin/helpweb" <"$dir/help.txt" >"$dir/help.html"
"$bin/numsift" <"$dir/labelled.txt" >"$dir/numbers.txt"
"$bin/sidecat" -sep ' | ' "$dir/left.txt" "$dir/numbers.txt" "$dir/right.txt" >"$dir/joined.txt"
"$bin/strarrify" help_text <"$dir/help.txt" >"$dir/help_text.h"

links="$(grep -o "<a href=" "$dir/help.html" | wc -l || true)"
pictures="$(grep -o "<img src=" "$dir/help.html" | wc -l || true)"
echo "helpweb: $(wc -l <"$dir/help.txt") help lines -> help.html with $links links, $pictures picture"
echo "numsift + sidecat -sep ' | ':"
sed 's/^/  /' "$dir/joined.txt"
echo "strarrify: $(grep '^#define' "$dir/help_text.h")"
echo "probe1 prints $("$bin/probe1")"
