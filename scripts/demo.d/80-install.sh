#!/usr/bin/env bash
# Install into a prefix under the outputs, then use it as another project
# would: the fitting program finds a plug-in by name, pkg-config gives the
# flags, and every program has a manual page.
set -euo pipefail
prefix="$KOVA_OUT/install"
rm -rf "$prefix"
cmake --install "$KOVA_BUILD" --prefix "$prefix" >"$KOVA_OUT/install.log"
# entries DIR: the number of entries of DIR.
entries() { find "$1" -mindepth 1 -maxdepth 1 | wc -l; }
echo "installed into $prefix: $(entries "$prefix/bin") programs," \
  "$(entries "$prefix/lib/kova/plugins") plug-ins, $(entries "$prefix/share/man/man1") manual pages"
echo "krvex -info fitmod_expo (by name, from the installed plug-in folder):"
KOVA_PLUGIN_PATH='' "$prefix/bin/krvex" -info fitmod_expo | sed 's/^/  /'
echo "pkg-config --libs libeigsys:"
PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --libs libeigsys | sed "s|$prefix|PREFIX|g; s/^/  /"
echo "man -l share/man/man1/sidecat.1 (first lines):"
MANWIDTH=72 man -l "$prefix/share/man/man1/sidecat.1" | sed -n '3,7p' | sed 's/^/  /'
