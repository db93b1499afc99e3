#!/usr/bin/env bash
# Install every Debian package listed in scripts/packages.txt that is not
# installed yet.  Safe to run again; does nothing when all are present.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
mapfile -t wanted < <(grep -v '^[[:space:]]*#' "$here/packages.txt" | grep -v '^[[:space:]]*$')
missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
if ((${#missing[@]})); then
  echo "    installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
else
  echo "    all ${#wanted[@]} packages are installed"
fi
# OpenBLAS is only a benchmark peer, loaded by path: keep the reference BLAS
# and LAPACK as the system's choice, which installing it would change.
arch="$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)"
for lib in blas lapack; do
  ref="/usr/lib/$arch/$lib/lib$lib.so.3"
  if [ -e "$ref" ] && update-alternatives --query "lib$lib.so.3-$arch" >/dev/null 2>&1; then
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
    $SUDO update-alternatives --set "lib$lib.so.3-$arch" "$ref" >/dev/null
  fi
done
