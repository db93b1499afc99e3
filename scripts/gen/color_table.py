#!/usr/bin/env python3
"""Write libgraf/color_table.cpp: the colour-name table of find_color_name.

Input: an X11 colour database (lines "R G B<tabs>name"; lines starting
with "!" are comments).  Every entry is kept in the database's order,
except names that contain a space; of those only "x11 gray", "x11 grey",
"x11 green", "x11 maroon" and "x11 purple" stay, with their space.  The
edition in scripts/gen/data/x11-rgb.txt gives 681 entries.

Usage: color_table.py [INPUT] OUTPUT.cpp   (INPUT: scripts/gen/data/x11-rgb.txt)
"""
import os
import re
import sys

KEPT_WITH_SPACE = {"x11 gray", "x11 grey", "x11 green", "x11 maroon", "x11 purple"}
LINE = re.compile(r"^\s*(\d+)\s+(\d+)\s+(\d+)\s+(\S.*?)\s*$")
DEFAULT_INPUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "x11-rgb.txt")


def read_entries(path):
    entries = []
    with open(path, encoding="ascii") as f:
        for number, line in enumerate(f, 1):
            if not line.strip() or line.startswith("!"):
                continue
            m = LINE.match(line)
            if not m:
                raise SystemExit("%s:%d: not a colour line" % (path, number))
            r, g, b, name = int(m.group(1)), int(m.group(2)), int(m.group(3)), m.group(4)
            if max(r, g, b) > 255:
                raise SystemExit("%s:%d: value above 255" % (path, number))
            if " " in name and name not in KEPT_WITH_SPACE:
                continue
            entries.append((name, r, g, b))
    return entries


def render(entries):
    out = ["// Colour names and their bytes, %d entries in the order of the X11 colour\n"
           % len(entries),
           "// database.  Written by scripts/gen/color_table.py; do not edit.\n",
           '#include "graf_private.h"\n\n',
           "const graf_named_colour graf_colour_table[] = {\n"]
    for name, r, g, b in entries:
        out.append('    {"%s", %d, %d, %d},\n' % (name, r, g, b))
    out.append("};\n\nconst int graf_colour_count = %d;\n" % len(entries))
    return "".join(out)


def main():
    args = sys.argv[1:]
    if len(args) == 1:
        args = [DEFAULT_INPUT] + args
    if len(args) != 2:
        raise SystemExit("usage: color_table.py [INPUT] OUTPUT.cpp")
    text = render(read_entries(args[0]))
    with open(args[1], "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
