#!/usr/bin/env python3
"""target_cycles.py DOT | --configure SOURCE SCRATCH: fail on a dependency
cycle between the targets of a CMake graph (`cmake --graphviz`).

With --configure, the project at SOURCE is configured into the scratch
folder SCRATCH to write the graph first.  Prints each cycle found as
`a -> b -> a` and exits 1 (an edge from a target to itself, which CMake
draws for a test program's own test discovery, is not a cycle); prints the number of targets and exits 0 when
there is none; exits 2 when the graph cannot be made or read."""
import re
import subprocess
import sys

NODE = re.compile(r'^\s*"([^"]+)"\s*\[\s*label\s*=\s*"([^"]*)"')
EDGE = re.compile(r'^\s*"([^"]+)"\s*->\s*"([^"]+)"')


def read_graph(path):
    """Targets by node id, and the edges between node ids."""
    labels, edges = {}, {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = NODE.match(line)
            if m:
                labels[m.group(1)] = m.group(2)
                edges.setdefault(m.group(1), [])
                continue
            m = EDGE.match(line)
            # A test program's own test discovery shows as an edge to itself.
            if m and m.group(1) != m.group(2):
                edges.setdefault(m.group(1), []).append(m.group(2))
    return labels, edges


def find_cycles(edges):
    """Every cycle met by a depth-first walk, as lists of node ids."""
    state, stack, cycles = {}, [], []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for nxt in edges.get(node, []):
            if state.get(nxt) == "open":
                cycles.append(stack[stack.index(nxt):] + [nxt])
            elif nxt not in state:
                visit(nxt)
        stack.pop()
        state[node] = "done"

    sys.setrecursionlimit(100000)
    for node in list(edges):
        if node not in state:
            visit(node)
    return cycles


def main(argv):
    if len(argv) == 4 and argv[1] == "--configure":
        dot = argv[3] + "/targets.dot"
        made = subprocess.run(["cmake", "-S", argv[2], "-B", argv[3], "-DKOVA_BUILD_MAN=OFF",
                               "--graphviz=" + dot], capture_output=True, text=True)
        if made.returncode != 0:
            print("target_cycles: cannot configure %s:\n%s" % (argv[2], made.stderr))
            return 2
    elif len(argv) == 2:
        dot = argv[1]
    else:
        print("usage: target_cycles.py DOT | --configure SOURCE SCRATCH", file=sys.stderr)
        return 2
    try:
        labels, edges = read_graph(dot)
    except OSError as e:
        print("target_cycles: cannot read %s: %s" % (dot, e.strerror))
        return 2
    cycles = find_cycles(edges)
    for cycle in cycles:
        print("cycle: " + " -> ".join(labels.get(n, n) for n in cycle))
    if cycles:
        return 1
    print("no cycle between %d targets" % len(labels))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
