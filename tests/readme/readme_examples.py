#!/usr/bin/python3
"""Run every example block of README.md as written and check it succeeds.

    readme_examples.py BUILD_DIR SOURCE_DIR [README]   run the examples
    readme_examples.py --self-test                     check the matcher

Which blocks are examples: every indented code block, every fenced block
with no language or the language sh, bash, shell or console, and every
fenced python block (run with /usr/bin/python3, the package `kova` of the
build importable as set-up makes it).  A block is
left out only when the line before it (blank lines aside) is the comment
`<!-- example: skip REASON -->`; use it for what cannot run in a test (the
set-up itself, a display, an installation into the system, long benchmarks).

Each block runs with bash (`set -e`, `set -o pipefail`), in README order,
in one scratch folder laid out like the project's root after set-up: `build`
and `scripts` are links to the real ones and `example/` is made by
scripts/make-example-data.sh.  A Slurm cluster started by an example keeps
its files in the scratch folder (KOVA_SLURM_DIR) and is stopped at the end
whatever happened.

A block whose lines start with `$ ` is a transcript: each `$ ` command (with
its continuation lines, those after a line ending in `\\`) is run and what it
prints (standard output and error) is compared with the lines shown after
it.  Text must match exactly, apart from runs of spaces; numbers may differ
in their last two significant digits when shown with six or more (or by
1e-9 near zero); shorter numbers must be equal.  A shown line
`...` stands for any number of lines.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = re.compile(r"^<!--\s*example:\s*skip\b.*-->\s*$")
SHELL_LANGS = {"", "sh", "bash", "shell", "console"}
NUMBER = re.compile(r"[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?")
TIMEOUT = 300


# ------------------------------------------------------------ blocks

class Block:
    def __init__(self, line, text, skip, lang=""):
        self.line = line      # 1-based line of the block's first line
        self.text = text      # the block, indentation removed
        self.skip = skip      # the skip reason, or None
        self.lang = lang      # "python" for a Python block, else shell

    def is_transcript(self):
        return any(l.startswith("$ ") for l in self.text.splitlines())


def read_blocks(markdown):
    """The shell code blocks of a Markdown text, in order."""
    lines = markdown.splitlines()
    blocks = []
    i = 0
    previous = ""        # the last non-blank line outside a block
    prev_blank = True    # an indented block needs a blank line before it
    while i < len(lines):
        line = lines[i]
        fence = re.match(r"^(```+|~~~+)\s*([\w+-]*)", line)
        if fence:
            mark, lang = fence.group(1), fence.group(2).lower()
            j = i + 1
            while j < len(lines) and not lines[j].startswith(mark):
                j += 1
            if lang in SHELL_LANGS or lang == "python":
                blocks.append(Block(i + 2, "\n".join(lines[i + 1:j]) + "\n", skip_reason(previous),
                                    "python" if lang == "python" else ""))
            previous, prev_blank, i = lines[min(j, len(lines) - 1)], False, j + 1
            continue
        if prev_blank and line.startswith("    ") and line.strip() and not in_list(previous):
            j = i
            body = []
            while j < len(lines) and (lines[j].startswith("    ") or not lines[j].strip()):
                body.append(lines[j][4:])
                j += 1
            while body and not body[-1].strip():
                body.pop()
            blocks.append(Block(i + 1, "\n".join(body) + "\n", skip_reason(previous)))
            previous, prev_blank, i = body[-1], False, j
            continue
        if line.strip():
            previous = line
        prev_blank = not line.strip()
        i += 1
    return blocks


def in_list(previous):
    """An indented paragraph that continues a list item is not code."""
    return bool(re.match(r"^\s*(?:[-*+]|\d+\.)\s", previous)) and previous.startswith("    ")


def skip_reason(previous):
    m = SKIP.match(previous.strip())
    return (previous.strip()[4:-3].split("skip", 1)[1].strip() or "marked") if m else None


def transcript_steps(text):
    """[(command, expected lines)] of a transcript block."""
    steps = []
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        if not lines[i].startswith("$ "):
            raise ValueError(f"output before the first command: {lines[i]!r}")
        command = [lines[i][2:]]
        while command[-1].endswith("\\") and i + 1 < len(lines):
            i += 1
            command.append(lines[i])
        i += 1
        expected = []
        while i < len(lines) and not lines[i].startswith("$ "):
            expected.append(lines[i])
            i += 1
        steps.append(("\n".join(command), expected))
    return steps


# ------------------------------------------------------------ matching

def significant_digits(text):
    mantissa = re.split(r"[eE]", text)[0].lstrip("+-").replace(".", "").lstrip("0")
    return max(len(mantissa), 1)


def numbers_agree(shown, got):
    """Numbers shown with 6 or more significant digits may differ in the
    last two of them (or by 1e-9 near zero); shorter ones must be equal."""
    a, b = float(shown), float(got)
    digits = significant_digits(shown)
    if digits < 6:
        return a == b
    return abs(a - b) <= max(abs(a) * 10.0 ** (2 - digits), 1e-9)


def split_line(line):
    """A line as alternating text and number tokens, spaces normalised."""
    parts = []
    pos = 0
    for m in NUMBER.finditer(line):
        parts.append(("text", " ".join(line[pos:m.start()].split())))
        parts.append(("number", m.group()))
        pos = m.end()
    parts.append(("text", " ".join(line[pos:].split())))
    return parts


def lines_agree(shown, got):
    a, b = split_line(shown), split_line(got)
    if len(a) != len(b):
        return False
    for (kind_a, x), (kind_b, y) in zip(a, b):
        if kind_a != kind_b:
            return False
        if kind_a == "text" and x != y:
            return False
        if kind_a == "number" and not numbers_agree(x, y):
            return False
    return True


def output_agrees(expected, got):
    """Whether the printed lines match the shown ones (`...` = any lines)."""
    if not expected:
        return not got
    if expected[0] == "...":
        return any(output_agrees(expected[1:], got[k:]) for k in range(len(got) + 1))
    return bool(got) and lines_agree(expected[0], got[0]) and output_agrees(expected[1:], got[1:])


# ------------------------------------------------------------ running

def scratch_root(build, source):
    root = tempfile.mkdtemp(prefix="readme-examples.")
    os.symlink(build, os.path.join(root, "build"))
    os.symlink(os.path.join(source, "scripts"), os.path.join(root, "scripts"))
    subprocess.run([os.path.join(source, "scripts", "make-example-data.sh"),
                    os.path.join(root, "example")], check=True, stdout=subprocess.DEVNULL)
    return root


def bash(script, cwd):
    return subprocess.run(["bash", "-c", "set -e -o pipefail\n" + script], cwd=cwd,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=TIMEOUT, env=example_env(cwd))


def python(script, cwd):
    """A Python block; KOVA_EXAMPLE_PYTHON_ENV (NAME=VALUE entries joined by
    '|') adds what the interpreter needs to load this build's module, as an
    instrumented build's sanitizer runtimes."""
    env = example_env(cwd)
    for entry in filter(None, os.environ.get("KOVA_EXAMPLE_PYTHON_ENV", "").split("|")):
        name, _, value = entry.partition("=")
        env[name] = value
    return subprocess.run(["/usr/bin/python3", "-c", script], cwd=cwd, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=TIMEOUT, env=env)


def example_env(root):
    """The environment of the examples: a Slurm cluster they start keeps its
    files in the scratch folder, on ports of its own; Python finds the
    build's package as set-up lets it (scripts/setup.sh)."""
    paths = [os.path.join(root, "build", "python")] + \
        [p for p in os.environ.get("PYTHONPATH", "").split(":") if p]
    return dict(os.environ, KOVA_SLURM_DIR=os.path.join(root, "slurm"),
                KOVA_SLURM_PORT=os.environ.get("KOVA_README_SLURM_PORT", "6927"),
                PYTHONPATH=":".join(paths))


def stop_cluster(root, source):
    """Stop a Slurm cluster that a failed example left running."""
    if os.path.isdir(os.path.join(root, "slurm")):
        subprocess.run([os.path.join(source, "scripts", "slurm-cluster.sh"), "stop"],
                       env=example_env(root), capture_output=True)


def run_block(block, cwd):
    """None when the block ran as shown, else the reason it did not."""
    if block.lang == "python" or not block.is_transcript():
        r = (python if block.lang == "python" else bash)(block.text, cwd)
        if r.returncode != 0:
            return f"exit status {r.returncode}\n{tail(r.stdout + r.stderr)}"
        return None
    for command, expected in transcript_steps(block.text):
        r = bash(command, cwd)
        if r.returncode != 0:
            return f"`{command}`: exit status {r.returncode}\n{tail(r.stdout + r.stderr)}"
        out, err = r.stdout.splitlines(), r.stderr.splitlines()
        if not any(output_agrees(expected, got) for got in (err + out, out + err)):
            return (f"`{command}` printed something else.\nshown:\n" + "\n".join(expected)
                    + "\nprinted:\n" + "\n".join(err + out))
    return None


def tail(text, lines=15):
    return "\n".join(text.splitlines()[-lines:])


def main(build, source, readme):
    with open(readme) as f:
        blocks = read_blocks(f.read())
    root = scratch_root(build, source)
    ran = skipped = 0
    failures = []
    try:
        for block in blocks:
            if block.skip:
                skipped += 1
                print(f"skip  README.md:{block.line} ({block.skip})")
                continue
            ran += 1
            reason = run_block(block, root)
            print(f"{'ok   ' if reason is None else 'FAIL '} README.md:{block.line}", flush=True)
            if reason is not None:
                failures.append((block, reason))
    finally:
        stop_cluster(root, source)
        shutil.rmtree(root, ignore_errors=True)
    for block, reason in failures:
        print(f"\nREADME.md:{block.line}:\n{block.text}--> {reason}")
    print(f"\n{ran} example blocks ran, {len(failures)} failed, {skipped} marked to skip")
    return 1 if failures else 0


# ------------------------------------------------------------ self-test

def self_test():
    import unittest

    class Matcher(unittest.TestCase):
        def test_lines(self):
            cases = [
                ("rss = 1.25245363e-12", "rss = 3.1e-12", True),        # near zero
                ("a = 0.700000481", "a = 0.700000412", True),           # last digits
                ("a = 0.700000481", "a = 0.700004481", False),
                ("noise[0] constant = 1.99999994", "noise[0] constant = 2", True),
                ("points: 60", "points: 61", False),                    # two digits
                ("points: 60", "points:   60", True),                   # spaces
                ("signal model: Expr2", "signal model: Expr3", False),
                ("signal model: Expr2", "signal model Expr2", False),
                ("1 2 3", "1 2", False),
                ("x = 1e5", "x = 100000", True),
                ("t = 1.5", "t = 1.50001", False),                      # short: exact
            ]
            for shown, got, agree in cases:
                with self.subTest(shown=shown, got=got):
                    self.assertEqual(lines_agree(shown, got), agree)

        def test_ellipsis(self):
            self.assertTrue(output_agrees(["a", "...", "z"], ["a", "b", "c", "z"]))
            self.assertTrue(output_agrees(["a", "...", "z"], ["a", "z"]))
            self.assertFalse(output_agrees(["a", "...", "z"], ["a", "b"]))
            self.assertFalse(output_agrees(["a"], ["a", "b"]))

        def test_blocks(self):
            text = "\n".join([
                "Text.", "", "    build/bin/a -x \\", "        -y", "    build/bin/b", "",
                "<!-- example: skip needs a display -->", "", "    build/bin/view", "",
                "```cmake", "project(x)", "```", "",
                "```python", "import kova", "```", "",
                "```sh", "$ build/bin/c", "out", "```", "",
                "- a list item", "    continued item text", ""])
            blocks = read_blocks(text)
            self.assertEqual([b.text for b in blocks],
                             ["build/bin/a -x \\\n    -y\nbuild/bin/b\n", "build/bin/view\n",
                              "import kova\n", "$ build/bin/c\nout\n"])
            self.assertEqual([b.skip for b in blocks], [None, "needs a display", None, None])
            self.assertEqual([b.lang for b in blocks], ["", "", "python", ""])
            self.assertEqual([b.line for b in blocks], [3, 9, 16, 20])
            self.assertEqual(transcript_steps("$ a \\\n  b\nx\n$ c\n"),
                             [("a \\\n  b", ["x"]), ("c", [])])

        def test_failures_are_seen(self):
            with tempfile.TemporaryDirectory() as d:
                self.assertIsNone(run_block(Block(1, "true\necho hi\n", None), d))
                self.assertIsNotNone(run_block(Block(1, "false\necho hi\n", None), d))
                self.assertIsNotNone(run_block(Block(1, "false | cat\n", None), d))
                self.assertIsNone(run_block(Block(1, "$ echo 1.0000001\n1.00000012\n", None), d))
                self.assertIsNotNone(run_block(Block(1, "$ echo 2\n1\n", None), d))
                self.assertIsNone(run_block(Block(1, "$ echo a >&2; echo b\na\nb\n", None), d))

    suite = unittest.defaultTestLoader.loadTestsFromTestCase(Matcher)
    return 0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1


if __name__ == "__main__":
    if sys.argv[1:] == ["--self-test"]:
        sys.exit(self_test())
    if len(sys.argv) not in (3, 4):
        sys.exit("usage: readme_examples.py BUILD_DIR SOURCE_DIR [README] | --self-test")
    build, source = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    readme = sys.argv[3] if len(sys.argv) == 4 else os.path.join(source, "README.md")
    sys.exit(main(build, source, readme))
