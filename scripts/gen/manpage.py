#!/usr/bin/env python3
"""Write a program's manual page from its own -help text.

The program is run once as NAME (so that a help text that names the
program through argv[0] shows the bare name), with standard input empty;
whatever it prints on standard output and standard error is its help.
The page holds:

  NAME         NAME \\- DESCRIPTION
  SYNOPSIS     the help's "Usage:" (or "SYNOPSIS:") line and the lines
               after it that name the program, if any
  DESCRIPTION  the rest of the help, line for line, unfilled
  EXAMPLES     with --examples README: the commands of the README's shell
               examples that run the program (first or after a pipe), as a
               user of the installed programs types them (build/bin/PROG
               and /opt/kova/bin/PROG become PROG, build/plugins-out/
               PLUGIN.so becomes PLUGIN, found by name); left out when
               there is none

The help is kept as written (the programs' texts are laid out by hand and
do not follow any one option-list style), with every character escaped so
that the formatter never reads a request or an escape out of it.  A line
too long for an 80-column page (73 columns after the page's indentation)
is broken at a space, the rest indented two more columns (an example
command: ended with a backslash, the rest indented four columns).

Usage: manpage.py [--help-option OPT] [--synopsis TEXT]... [--examples README]
                  PROGRAM NAME SECTION VERSION DESCRIPTION OUTPUT
--synopsis gives the SYNOPSIS forms when the help has no "Usage:" line.
Exit status 0 on success, 1 with a one-line message on any error.
"""
import argparse
import datetime
import os
import re
import subprocess
import sys

USAGE_RE = re.compile(r"^\s*(usage|synopsis):\s*", re.IGNORECASE)
# Columns of text on an 80-column page: the body is indented by 7.
WIDTH = 73
SHELL_FENCES = {"", "sh", "bash", "shell", "console"}


def fail(msg):
    sys.stderr.write("** manpage.py: %s\n" % msg)
    sys.exit(1)


def run_help(program, name, option):
    """The help text of `program`, run with argv[0] = name."""
    try:
        done = subprocess.run([name, option], executable=program, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    except (OSError, subprocess.SubprocessError) as err:
        fail("cannot run %s: %s" % (program, err))
    if done.returncode != 0:
        fail("%s %s exited with status %d" % (name, option, done.returncode))
    text = done.stdout.decode("utf-8", errors="replace").expandtabs(8)
    if not text.strip():
        fail("%s %s printed nothing" % (name, option))
    return text


def escape(text):
    """Text as it must appear on a page: no escape, request or hyphen read."""
    out = []
    for ch in text:
        if ch == "\\":
            out.append("\\e")
        elif ch == "-":
            out.append("\\-")
        elif ord(ch) > 126 or (ord(ch) < 32 and ch != "\t"):
            out.append("\\[u%04X]" % ord(ch))
        else:
            out.append(ch)
    return "".join(out)


def verbatim_line(line):
    # A line starting with . or ' would be a request; an empty line would
    # be a blank-line warning under -ww.
    return "\\&" + escape(line)


def break_line(line, cont_prefix="", cont_suffix=""):
    """`line` as lines of at most WIDTH columns, broken at spaces; each
    piece but the last ends with cont_suffix, each but the first starts
    with the line's own indentation, two more columns and cont_prefix.  A
    word longer than the width stays whole."""
    if len(line) <= WIDTH:
        return [line]
    lead = line[:len(line) - len(line.lstrip())]
    indent = lead + "  " + cont_prefix
    pieces = []
    rest = line
    first = True
    while len(rest) > WIDTH:
        room = WIDTH - len(cont_suffix)
        at = rest.rfind(" ", len(lead if first else indent) + 1, room + 1)
        if at < 0:
            break
        pieces.append(rest[:at].rstrip() + cont_suffix)
        rest = indent + rest[at:].lstrip()
        first = False
    pieces.append(rest)
    return pieces


def readme_commands(markdown):
    """The commands of the shell examples of a README, continuation lines
    joined: every indented block and every fenced block with no language
    or a shell one.  Transcript prompts ("$ ") are dropped, and only the
    command lines of a transcript are kept."""
    commands = []
    lines = markdown.splitlines()
    i, blank = 0, True
    while i < len(lines):
        line = lines[i]
        fence = re.match(r"^```(\w*)\s*$", line)
        block = None
        if fence:
            j = i + 1
            while j < len(lines) and not lines[j].startswith("```"):
                j += 1
            if fence.group(1) in SHELL_FENCES:
                block = lines[i + 1:j]
            i = j + 1
        elif blank and line.startswith("    ") and line.strip():
            j = i
            while j < len(lines) and (lines[j].startswith("    ") or not lines[j].strip()):
                j += 1
            block = [l[4:] for l in lines[i:j]]
            i = j
        else:
            i += 1
        blank = not line.strip()
        if block is None:
            continue
        transcript = any(l.startswith("$ ") for l in block)
        joined, inside = [], False
        for l in block:
            if transcript and not inside and not l.startswith("$ "):
                continue
            text = l[2:] if transcript and not inside else l
            if inside:
                joined[-1] += "\n" + text
            else:
                joined.append(text)
            inside = text.rstrip().endswith("\\")
        commands += joined
    return commands


def program_examples(markdown, name):
    """The README's commands that run `name` (first, or after a pipe),
    rewritten for the installed program (see the module's help), each once,
    in README order."""
    runs = re.compile(r"(?:^|\|\s*)(?:\w+=\S*\s+)*(?:\S*/)?" + re.escape(name) + r"(?:\s|$)")
    found = []
    for command in readme_commands(markdown):
        # Error demonstrations (`... || echo "exit status $?"`) are not examples.
        if not runs.search(command) or "|| echo" in command:
            continue
        command = re.sub(r"(?:\S*/)?bin/([\w-]+)\b", r"\1", command)
        command = re.sub(r"build/plugins-out/(\w+)\.so\b", r"\1", command)
        if command not in found:
            found.append(command)
    return found


def split_usage(lines, name):
    """(usage lines, remaining lines): the first "Usage:" (or "SYNOPSIS:")
    line and the lines right after it that name the program (the forms)."""
    for i, line in enumerate(lines):
        if USAGE_RE.match(line):
            first = USAGE_RE.sub("", line, count=1).strip()
            forms = [first] if first else []
            j = i + 1
            while j < len(lines) and (lines[j].strip() + " ").startswith(name + " "):
                forms.append(lines[j].strip())
                j += 1
            if forms:
                return forms, lines[:i] + lines[j:]
            return [], lines
    return [], lines


def trim_blank(lines):
    while lines and not lines[0].strip():
        lines = lines[1:]
    while lines and not lines[-1].strip():
        lines = lines[:-1]
    return lines


def page_date():
    stamp = os.environ.get("SOURCE_DATE_EPOCH")
    when = (datetime.datetime.fromtimestamp(int(stamp), datetime.timezone.utc)
            if stamp and stamp.isdigit() else datetime.datetime.now(datetime.timezone.utc))
    return when.strftime("%Y-%m-%d")


def example_lines(command):
    """An example command as page lines: a line too long for the page loses
    its trailing comment to a line of its own above it, then is broken with
    shell continuations."""
    out = []
    for line in command.splitlines():
        code, sep, comment = line.partition("  # ")
        if len(line) > WIDTH and sep:
            out += ["# " + p.lstrip() for p in break_line(comment.strip())]
            line = code.rstrip()
        out += break_line(line, "  ", " \\")
    return out


def fitted(lines):
    return [piece for line in lines for piece in break_line(line)]


def make_page(name, section, version, description, help_text, synopsis, examples=()):
    lines = [l.rstrip() for l in help_text.splitlines()]
    forms, rest = split_usage(lines, name)
    forms = fitted(forms or synopsis)
    rest = fitted(trim_blank(rest))
    page = ['.TH "%s" "%s" "%s" "kova %s" "User Commands"'
            % (escape(name.upper()), section, page_date(), escape(version)),
            ".SH NAME",
            "%s \\- %s" % (escape(name), escape(description)),
            ".SH SYNOPSIS",
            ".nf"]
    if forms:
        page += [verbatim_line(f) for f in forms]
    else:
        page.append("\\fB%s\\fR" % escape(name))
    page += [".fi", ".SH DESCRIPTION", ".nf"]
    page += [verbatim_line(l) for l in rest]
    page += [".fi"]
    if examples:
        page += [".SH EXAMPLES", ".nf"]
        for k, command in enumerate(examples):
            if k:
                page.append(verbatim_line(""))
            page += [verbatim_line(line) for line in example_lines(command)]
        page.append(".fi")
    page.append("")
    return "\n".join(page)


def write_atomically(path, text):
    tmp = path + ".tmp"
    try:
        with open(tmp, "w", encoding="ascii") as f:
            f.write(text)
        os.replace(tmp, path)
    except OSError as err:
        fail("cannot write %s: %s" % (path, err))


class Parser(argparse.ArgumentParser):
    def error(self, message):
        fail(message)


def main(argv):
    parser = Parser(prog="manpage.py", add_help=False)
    parser.add_argument("--help-option", default="-help")
    parser.add_argument("--synopsis", action="append", default=[])
    parser.add_argument("--examples")
    for arg in ("program", "name", "section", "version", "description", "output"):
        parser.add_argument(arg)
    a = parser.parse_args(argv[1:])
    text = run_help(a.program, a.name, a.help_option)
    examples = []
    if a.examples:
        try:
            with open(a.examples, encoding="utf-8") as f:
                examples = program_examples(f.read(), a.name)
        except OSError as err:
            fail("cannot read %s: %s" % (a.examples, err))
    write_atomically(a.output, make_page(a.name, a.section, a.version, a.description, text,
                                         a.synopsis, examples))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
