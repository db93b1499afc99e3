#!/usr/bin/env python3
"""search_paths.py FOLDER...: fail on a program, library or plug-in under the
folders whose RUNPATH or RPATH holds an entry the loader would take from the
current folder: an empty one or a relative one.  Only absolute entries and
entries starting with $ORIGIN are safe.

Every ELF file (by its first bytes) is read with `readelf -d`; object files
have no dynamic section and pass.  Prints one line per offending file and
exits 1; prints the number of files read and exits 0 when there is none;
exits 2 when a folder is missing or readelf cannot run."""
import os
import re
import subprocess
import sys

ENTRY = re.compile(r"\((RUNPATH|RPATH)\)\s+Library \w+: \[(.*)\]$")


def elf_files(top):
    for folder, dirs, files in os.walk(top):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            try:
                with open(path, "rb") as f:
                    if f.read(4) == b"\x7fELF":
                        yield path
            except OSError:
                continue


def search_paths(path):
    """The (tag, entries) of each RUNPATH and RPATH of an ELF file."""
    r = subprocess.run(["readelf", "-d", "-W", path], capture_output=True, text=True,
                       errors="replace")
    found = []
    for line in r.stdout.splitlines():
        m = ENTRY.search(line.strip())
        if m:
            found.append((m.group(1), m.group(2).split(":")))
    return found


def unsafe(entry):
    return not (entry.startswith("/") or entry.startswith("$ORIGIN") or
                entry.startswith("${ORIGIN}"))


def main(folders):
    if not folders:
        print("usage: search_paths.py FOLDER...", file=sys.stderr)
        return 2
    checked, bad = 0, 0
    for top in folders:
        if not os.path.isdir(top):
            print(f"search_paths.py: no folder {top}", file=sys.stderr)
            return 2
        for path in elf_files(top):
            try:
                paths = search_paths(path)
            except OSError as e:
                print(f"search_paths.py: cannot run readelf: {e}", file=sys.stderr)
                return 2
            checked += 1
            for tag, entries in paths:
                wrong = [e for e in entries if unsafe(e)]
                if wrong:
                    bad += 1
                    shown = ", ".join(repr(e) for e in wrong)
                    print(f"{path}: {tag} [{':'.join(entries)}] has the unsafe entries {shown}")
    if bad:
        return 1
    print(f"no empty or relative search path in {checked} ELF files")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
