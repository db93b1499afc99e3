#!/usr/bin/env python3
"""Write libgraf/stroke_font.cpp: the stroke font's 128-entry index and its
table of 494 (u, v) pairs.

Each glyph is written below as a program on the 6 x 7 grid: "m" marks a
pen-up move to the point, other points are pen-down lines from the last
one.  Encoded, a pen-up move is the pair (7, 0) followed by the point; every
program but the underscore's ends with a pen-up move to (6, 0), the next
character's origin; (7, 7) ends a program.  The blank program comes last
and the underscore's program is its tail: (6, 0) (7, 7).  Lower-case
letters share the capitals' programs (drawn at 80 % by zzchar_); every code
without a glyph uses the blank program.

Usage: stroke_font.py OUTPUT.cpp
"""
import sys

GLYPHS = [
    ('A', '0,3 4,3 m0,3 0,6 1,7 3,7 4,6 4,0'),
    ('B', '0,7 3,7 4,6 4,5 3,4 0,4 m3,4 4,3 4,1 3,0 0,0'),
    ('C', 'm4,6 3,7 1,7 0,6 0,1 1,0 3,0 4,1'),
    ('D', '0,7 3,7 4,6 4,1 3,0 0,0'),
    ('E', '0,7 4,7 m3,4 0,4 m0,0 4,0'),
    ('F', '0,7 4,7 m0,4 3,4'),
    ('G', 'm4,6 3,7 1,7 0,6 0,1 1,0 3,0 4,1 4,3 3,3'),
    ('H', '0,7 m0,4 4,4 m4,7 4,0'),
    ('I', 'm1,7 3,7 m2,7 2,0 m1,0 3,0'),
    ('J', 'm0,1 1,0 3,0 4,1 4,7'),
    ('K', '0,7 m0,3 4,7 m2,5 4,0'),
    ('L', 'm0,7 0,0 4,0'),
    ('M', '0,7 2,3 4,7 4,0'),
    ('N', '0,7 4,0 4,7'),
    ('O', 'm4,1 3,0 1,0 0,1 0,6 1,7 3,7 4,6 4,1'),
    ('P', '0,7 3,7 4,6 4,5 3,4 0,4'),
    ('Q', 'm0,1 0,6 1,7 3,7 4,6 4,1 3,0 1,0 0,1 m2,2 4,0'),
    ('R', '0,7 3,7 4,6 4,5 3,4 0,4 m2,4 4,0'),
    ('S', 'm0,1 1,0 3,0 4,1 4,3 3,4 1,4 0,5 0,6 1,7 3,7 4,6'),
    ('T', 'm0,7 4,7 m2,7 2,0'),
    ('U', 'm0,7 0,1 1,0 3,0 4,1 4,7'),
    ('V', 'm0,7 2,0 4,7'),
    ('W', 'm0,7 0,0 2,4 4,0 4,7'),
    ('X', '4,7 m0,7 4,0'),
    ('Y', 'm0,7 2,4 4,7 m2,4 2,0'),
    ('Z', 'm3,4 1,4 m0,7 4,7 0,0 4,0'),
    ('0', '4,7 m4,1 4,6 3,7 1,7 0,6 0,1 1,0 3,0 4,1'),
    ('1', 'm1,6 2,7 2,0 m1,0 3,0'),
    ('2', 'm0,6 1,7 3,7 4,6 4,5 0,1 0,0 4,0'),
    ('3', 'm0,7 1,7 3,7 4,6 4,5 3,4 1,4 m3,4 4,3 4,1 3,0 1,0 0,1'),
    ('4', 'm3,0 3,7 2,7 0,4 0,3 4,3 m2,0 4,0'),
    ('5', 'm0,1 1,0 3,0 4,1 4,3 3,4 0,4 0,7 4,7'),
    ('6', 'm4,7 3,7 1,7 0,6 0,1 1,0 3,0 4,1 4,3 3,4 1,4 0,3'),
    ('7', 'm0,6 0,7 4,7 4,6 2,1 2,0'),
    ('8', 'm2,4 0,5 0,6 1,7 3,7 4,6 4,5 2,4 2,4 0,2 0,1 1,0 3,0 4,1 4,2 2,4'),
    ('9', 'm0,1 1,0 3,0 4,1 4,6 3,7 1,7 0,6 0,4 1,3 3,3 4,4'),
    ('(', 'm3,7 2,6 2,1 3,0'),
    (')', 'm1,7 2,6 2,1 1,0'),
    ('*', 'm0,1 4,5 m2,5 2,1 m4,3 0,3 m0,5 4,1'),
    ('+', 'm0,3 4,3 m2,5 2,1'),
    (',', 'm1,0 2,1 2,2 1,2 1,1 2,1'),
    ('-', 'm0,3 4,3'),
    ('.', 'm2,0 1,0 1,1 2,1 2,0'),
    ('/', '4,7'),
    ('=', 'm4,5 0,5 m0,2 4,2'),
]
SHARED = {"[": "(", "]": ")"}
PAIRS_EXPECTED = 494


def encode(program):
    pairs = []
    for tok in program.split():
        up = tok.startswith("m")
        u, v = (int(t) for t in tok.lstrip("m").split(","))
        assert 0 <= u <= 6 and 0 <= v <= 7, tok
        if up:
            pairs.append((7, 0))
        pairs.append((u, v))
    return pairs + [(7, 0), (6, 0), (7, 7)]


def build():
    pairs, start = [], {}
    for ch, program in GLYPHS:
        start[ch] = len(pairs) + 1
        pairs += encode(program)
    blank = len(pairs) + 1
    pairs += [(7, 0), (6, 0), (7, 7)]
    underscore = blank + 1  # the blank program's tail
    assert len(pairs) == PAIRS_EXPECTED, len(pairs)
    index = []
    for code in range(128):
        ch = chr(code)
        key = SHARED.get(ch.upper(), ch.upper())
        if ch == "_":
            index.append(underscore)
        else:
            index.append(start.get(key, blank))
    return index, pairs


def render(index, pairs):
    out = ["// Stroke font tables.  Written by scripts/gen/stroke_font.py; do not edit.\n",
           "// index: 1-based start of each character code's program in pairs.\n",
           "// pairs: (7, 7) ends a program, (7, v) lifts the pen to the next pair,\n",
           "// any other (u, v) draws to that grid point.\n",
           '#include "graf_private.h"\n\n',
           "const unsigned short graf_stroke_index[128] = {\n"]
    for row in range(0, 128, 12):
        out.append("    " + ", ".join("%d" % i for i in index[row:row + 12]) + ",\n")
    out.append("};\n\nconst unsigned char graf_stroke_pairs[494][2] = {\n")
    for row in range(0, len(pairs), 8):
        out.append("    " + ", ".join("{%d, %d}" % p for p in pairs[row:row + 8]) + ",\n")
    out.append("};\n")
    return "".join(out)


def main():
    if len(sys.argv) != 2:
        raise SystemExit("usage: stroke_font.py OUTPUT.cpp")
    text = render(*build())
    with open(sys.argv[1], "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
