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

The help is kept as written (the programs' texts are laid out by hand and
do not follow any one option-list style), with every character escaped so
that the formatter never reads a request or an escape out of it.

Usage: manpage.py [--help-option OPT] [--synopsis TEXT]... PROGRAM NAME SECTION
                  VERSION DESCRIPTION OUTPUT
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


def make_page(name, section, version, description, help_text, synopsis):
    lines = [l.rstrip() for l in help_text.splitlines()]
    forms, rest = split_usage(lines, name)
    forms = forms or synopsis
    rest = trim_blank(rest)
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
    page += [".fi", ""]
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
    for arg in ("program", "name", "section", "version", "description", "output"):
        parser.add_argument(arg)
    a = parser.parse_args(argv[1:])
    text = run_help(a.program, a.name, a.help_option)
    write_atomically(a.output, make_page(a.name, a.section, a.version, a.description, text,
                                         a.synopsis))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
