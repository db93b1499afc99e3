#!/usr/bin/env bash
# lint.sh: the checks of the tree's habits that need no build: the code
# style of every C and C++ source (scripts/format.sh --check), the Python
# programs and tests (pyflakes) and the shell scripts (shellcheck).  Each
# checker lists what it finds; exit 1 if any finds something.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
status=0

# tracked_scripts LANGUAGE-PATTERN SUFFIX: tracked files with that suffix
# or whose first line names an interpreter matching the pattern.
tracked_scripts() {
  local f
  while IFS= read -r f; do
    [ -f "$f" ] || continue
    if [[ "$f" == *"$2" ]] || head -n 1 "$f" | grep -Eq "^#!.*($1)\$"; then
      printf '%s\n' "$f"
    fi
  done < <(git ls-files)
}

echo "code style (scripts/format.sh --check):"
if ! scripts/format.sh --check; then
  echo "  the files above differ from the style: scripts/format.sh rewrites them"
  status=1
fi

mapfile -t python < <(tracked_scripts 'python3?' .py)
echo "python (pyflakes, ${#python[@]} files):"
if ! /usr/bin/python3 -m pyflakes "${python[@]}"; then
  status=1
fi

mapfile -t shell < <(tracked_scripts 'bash|sh' .sh)
echo "shell (shellcheck, ${#shell[@]} files):"
if ! shellcheck -x "${shell[@]}"; then
  status=1
fi
exit "$status"
