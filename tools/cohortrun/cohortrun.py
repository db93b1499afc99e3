#!/usr/bin/python3
"""cohortrun: run one program per work unit of a BIDS study, through GNU
parallel on this machine or as a Slurm job array, resumably.

The work units are listed here; running them is left to the engines the
field uses (GNU parallel, Slurm).  Each unit is run by `cohortrun -run-unit`
(called by the engine), which runs the program with its output and log
under the derivatives folder and writes the output's JSON sidecar once the
program has succeeded.  A unit counts as done when both its output and its
sidecar exist and the sidecar records this run's options, so a killed or
failed task, or one made with other options, is redone on the next run.

One run at a time per derivatives folder: a run holds a lock on
logs/cohortrun.lock that its engine and tasks inherit, so tasks left
running by a killed run keep the folder locked until they end.  Each run
writes its own plan, named by the run, and its tasks name that plan.
"""

import errno
import fcntl
import glob
import gzip
import json
import math
import os
import re
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

PROGRAM = "cohortrun"
VERSION = "@KOVA_VERSION@"

HELP = """\
Usage: cohortrun [options] BIDS_DIR fit|depth [-- PROGRAM OPTIONS...]
       cohortrun [options] BIDS_DIR OUTPUT_DIR participant|group [-- OPTIONS...]

Runs one program per work unit of a BIDS study and writes the outputs under
BIDS_DIR/derivatives/kova/ (or OUTPUT_DIR) in the BIDS derivatives layout.

The second form is the usual calling convention of BIDS apps: the
participant level runs the units of the subjects given (all by default)
into OUTPUT_DIR; the group level runs nothing and writes a table of every
unit's summary, OUTPUT_DIR/group_desc-LABEL_summary.tsv with a JSON sidecar
describing its columns.  BIDS_DIR must hold dataset_description.json.

Kinds of work:
  fit     krvex -fit on every 4-D series sub-*/[ses-*/]func/*_bold.nii[.gz]
          (one unit per subject and series); give the models after --, e.g.
          -- -signal fitmod_expo -noise fitmod_lin.  Output:
          sub-01/func/sub-01_task-rest_desc-expfit_maps.nii.gz.  The time
          step is the NIfTI header's, or the JSON sidecar's RepetitionTime
          (passed as -dt) when the header has none; a sidecar that cannot
          be read or a RepetitionTime that is not a positive number fails
          the unit.  Each fit uses one worker (-jobs 1) unless the options
          after -- say otherwise.
  depth   voxdepth on every label volume sub-*/[ses-*/]anat/*_dseg.nii[.gz]
          (or -labels PATTERN).  Output:
          sub-01/anat/sub-01_desc-depth_dseg.nii.gz.

The options after -- may not choose a unit's input or output (-input,
-prefix, -i, -o, -overwrite, ...): cohortrun sets those.

Options:
  -jobs N          run on this machine through GNU parallel, N units at once
                   (default: the available cores)
  -slurm           submit a Slurm job array instead, one task per unit, and
                   wait for it
  -cap K           with -slurm: at most K tasks at once (the array's %K)
  -sbatch OPTION   with -slurm: an sbatch option passed through as it is
                   (repeat for more), e.g. -sbatch --partition=main; not
                   the options cohortrun sets (--array, --output, ...)
  -out DIR         the derivatives folder (default BIDS_DIR/derivatives/kova)
  -desc LABEL      the desc- entity of the outputs (default expfit, depth)
  -labels PATTERN  label volumes for depth: a file pattern relative to
                   BIDS_DIR (default sub-*/anat/*_dseg.nii and .nii.gz,
                   with or without a ses-* level)
  -participant L   only these subjects (comma separated, with or without
                   the sub- prefix); repeat for more
  --participant_label L [L ...]
                   the same, as BIDS apps take it
  --kind fit|depth the kind of work in the BIDS-app form (default fit)
  -redo            run every unit again, complete or not
  -list            list the work units and their state; run nothing
  -bin DIR         folder holding krvex and voxdepth (default: this
                   program's own folder)
  -help, -h, --help      this help
  -version, --version    the version

Every output gets a JSON sidecar with the program, its version and its full
command line; the derivatives folder gets a dataset_description.json.  Each
unit's log is logs/UNIT.log under the derivatives folder.  A re-run skips
the units whose output and sidecar exist with this run's options and redoes
the others.  Units whose outputs would be the same file are refused.

With -slurm, cohortrun gives up waiting when the Slurm controller has not
answered for COHORTRUN_CONTROLLER_WAIT seconds (default 300).

Ends with a summary of units done, skipped and failed, naming each failure
and its log.  Exit status 0 when every unit is complete, 1 when any failed
or on an error (one line on standard error).
"""


class CohortError(Exception):
    """An error that ends the run with one line and exit status 1."""


# ------------------------------------------------------------ command line

KIND_NAMES = ("fit", "depth")
LEVELS = ("participant", "group")

# Options after -- that would choose a unit's input, output or mode.
RESERVED_PASSTHROUGH = {"-input", "-prefix", "-overwrite", "-i", "-o", "-fit", "-eval",
                        "-info", "-d", "-help", "-h", "--help", "-version", "--version"}
# sbatch options cohortrun sets itself.
RESERVED_SBATCH = {"--array", "-a", "--output", "-o", "--chdir", "-D", "--parsable",
                   "--wrap", "--wait", "-W"}


class Options:
    def __init__(self):
        self.bids = None
        self.kind = None
        self.level = None          # participant or group in the BIDS-app form
        self.passthrough = []
        self.jobs = None
        self.slurm = False
        self.cap = None
        self.sbatch = []
        self.out = None
        self.desc = None
        self.labels = None
        self.participants = []
        self.redo = False
        self.list_only = False
        self.bindir = os.path.dirname(os.path.realpath(__file__))


def positive_int(option, text):
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise CohortError(f"{option} needs a positive whole number, not '{text}'")
    return value


def subject_label(text):
    return text if text.startswith("sub-") else "sub-" + text


def option_name(arg):
    """'-prefix' of '-prefix' and of '--prefix=x'."""
    return arg.split("=", 1)[0]


def check_passthrough(kind, args):
    for arg in args:
        name = option_name(arg)
        reserved = name in RESERVED_PASSTHROUGH or "-" + name.lstrip("-") in RESERVED_PASSTHROUGH
        # voxdepth's flag letters may go together: -sd holds -d.
        if kind == "depth" and re.fullmatch(r"-[sed]+", arg) and "d" in arg:
            reserved = True
        if reserved:
            raise CohortError(f"'{arg}' after -- would choose the units' input, output or "
                              "mode, which cohortrun sets; leave it out")


def check_sbatch(value):
    if not value.startswith("-"):
        raise CohortError(f"-sbatch '{value}': not an sbatch option (give each as -sbatch "
                          "--name=value)")
    name = option_name(value)
    if name in RESERVED_SBATCH or (len(name) > 2 and name[:2] in RESERVED_SBATCH
                                   and not name.startswith("--")):
        raise CohortError(f"-sbatch {value}: cohortrun sets {name} itself (the array is one "
                          "task per unit; use -cap K for at most K at once)")


def parse_args(argv):
    """Parse the command line; returns Options (or exits for help/version)."""
    opts = Options()
    positional = []
    with_value = {"-jobs", "-cap", "-sbatch", "-out", "-desc", "-labels",
                  "-participant", "-bin", "--kind", "-kind"}
    kind_option = None
    i = 0
    while i < len(argv):
        arg = argv[i]
        if arg == "--":
            opts.passthrough = argv[i + 1:]
            break
        if arg in ("-help", "-h", "--help"):
            sys.stdout.write(HELP)
            sys.exit(0)
        if arg in ("-version", "--version"):
            print(f"{PROGRAM} {VERSION}")
            sys.exit(0)
        if arg in ("--participant_label", "--participant-label"):
            i += 1
            labels = []
            while i < len(argv) and not argv[i].startswith("-"):
                labels.append(argv[i])
                i += 1
            if not labels:
                raise CohortError(f"{arg} needs one or more subject labels")
            opts.participants += [subject_label(p) for p in labels]
            continue
        if arg in with_value:
            if i + 1 >= len(argv):
                raise CohortError(f"option {arg} needs a value")
            value = argv[i + 1]
            i += 2
            if arg == "-jobs":
                opts.jobs = positive_int(arg, value)
            elif arg == "-cap":
                opts.cap = positive_int(arg, value)
            elif arg == "-sbatch":
                check_sbatch(value)
                opts.sbatch.append(value)
            elif arg == "-out":
                opts.out = value
            elif arg == "-desc":
                if not value.isascii() or not value.isalnum():
                    raise CohortError(f"-desc needs letters and digits only, not '{value}'")
                opts.desc = value
            elif arg == "-labels":
                opts.labels = value
            elif arg == "-participant":
                opts.participants += [subject_label(p) for p in value.split(",") if p]
            elif arg == "-bin":
                opts.bindir = value
            elif arg in ("--kind", "-kind"):
                if value not in KIND_NAMES:
                    raise CohortError(f"unknown kind of work '{value}': fit or depth")
                kind_option = value
            continue
        if arg == "-slurm":
            opts.slurm = True
        elif arg == "-redo":
            opts.redo = True
        elif arg == "-list":
            opts.list_only = True
        elif arg.startswith("-") and len(arg) > 1:
            raise CohortError(f"unknown option {arg} (see cohortrun -help)")
        else:
            positional.append(arg)
        i += 1
    if len(positional) == 3 and positional[2] in LEVELS:
        opts.bids, out, opts.level = positional
        if opts.out is not None:
            raise CohortError("OUTPUT_DIR is given; leave out -out")
        opts.out = out
        opts.kind = kind_option or "fit"
    elif len(positional) == 3:
        raise CohortError(f"unknown analysis level '{positional[2]}': participant or group")
    elif len(positional) == 2:
        opts.bids, opts.kind = positional
        if kind_option:
            raise CohortError("--kind goes with BIDS_DIR OUTPUT_DIR participant|group")
        if opts.kind not in KIND_NAMES:
            raise CohortError(f"unknown kind of work '{opts.kind}': fit or depth")
    else:
        raise CohortError("need BIDS_DIR and fit or depth, or BIDS_DIR OUTPUT_DIR "
                          "participant|group (see cohortrun -help)")
    if not os.path.isdir(opts.bids):
        raise CohortError(f"{opts.bids}: not a folder")
    if opts.level and not os.path.isfile(os.path.join(opts.bids, "dataset_description.json")):
        raise CohortError(f"{opts.bids} holds no dataset_description.json: not a BIDS study")
    if (opts.cap or opts.sbatch) and not opts.slurm:
        raise CohortError("-cap and -sbatch go with -slurm")
    if opts.slurm and opts.jobs:
        raise CohortError("-jobs is for GNU parallel; with -slurm use -cap")
    check_passthrough(opts.kind, opts.passthrough)
    return opts


# ------------------------------------------------------------ BIDS names

def split_name(filename):
    """'sub-01_task-rest_bold.nii.gz' -> ([('sub','01'),('task','rest')], 'bold', '.nii.gz')."""
    for ext in (".nii.gz", ".nii", ".json"):
        if filename.endswith(ext):
            stem = filename[: -len(ext)]
            break
    else:
        stem, ext = filename, ""
    parts = stem.split("_")
    entities = [tuple(p.split("-", 1)) for p in parts[:-1] if "-" in p]
    return entities, parts[-1], ext


def join_name(entities, suffix, ext):
    return "_".join([f"{k}-{v}" for k, v in entities] + [suffix]) + ext


def with_desc(entities, desc):
    """The entities with desc- set (an existing desc- label is kept in front)."""
    kept = [(k, v) for k, v in entities if k != "desc"]
    old = [v for k, v in entities if k == "desc"]
    label = old[0] + desc[0].upper() + desc[1:] if old else desc
    return kept + [("desc", label)]


def is_utf8(name):
    try:
        name.encode("utf-8")
        return True
    except UnicodeEncodeError:
        return False


def read_sidecar(path):
    """One JSON sidecar as a dict; CohortError naming the cause otherwise."""
    if os.path.exists(path) and not os.path.isfile(path):  # a folder, a pipe, a device
        raise CohortError(f"the sidecar {path} is not a regular file")
    try:
        with open(path, "rb") as f:
            raw = f.read()
        value = json.loads(raw.decode("utf-8"))
    except OSError as e:
        raise CohortError(f"cannot read the sidecar {path}: {e.strerror}") from None
    except UnicodeDecodeError:
        raise CohortError(f"the sidecar {path} is not UTF-8 text") from None
    except RecursionError:
        raise CohortError(f"the sidecar {path} is nested too deeply") from None
    except ValueError as e:
        raise CohortError(f"the sidecar {path} is not valid JSON ({e})") from None
    if not isinstance(value, dict):
        raise CohortError(f"the sidecar {path} is not a JSON object")
    return value


def sidecar_settings(bids_root, image_path):
    """The JSON sidecar settings that apply to an image, by BIDS inheritance:
    every *_SUFFIX.json from the study's root down to the image's own folder
    whose entities are all the image's, nearer files winning.  The folders
    are those of the image's path inside the study, never of the target of a
    link (datasets kept by git-annex link every image into a store).  A
    sidecar that cannot be read raises CohortError."""
    entities, suffix, _ = split_name(os.path.basename(image_path))
    own = set(entities)
    root = os.path.normpath(os.path.abspath(bids_root))
    folder = os.path.dirname(os.path.normpath(os.path.abspath(image_path)))
    chain = []
    while True:
        chain.append(folder)
        if folder == root or os.path.dirname(folder) == folder:
            break
        folder = os.path.dirname(folder)
    settings = {}
    for folder in reversed(chain):
        for path in sorted(glob.glob(os.path.join(glob.escape(folder), f"*_{suffix}.json"))):
            ents, suf, _ = split_name(os.path.basename(path))
            if suf == suffix and set(ents) <= own:
                settings.update(read_sidecar(path))
    return settings


def sidecar_repetition_time(bids_root, image_path):
    """The RepetitionTime that applies to an image in seconds, or None when
    no sidecar gives one; CohortError for an unreadable sidecar or a value
    that is not a positive finite number."""
    settings = sidecar_settings(bids_root, image_path)
    if "RepetitionTime" not in settings:
        return None
    tr = settings["RepetitionTime"]
    try:
        seconds = float(tr) if isinstance(tr, (int, float)) and not isinstance(tr, bool) \
            else math.nan
    except OverflowError:
        seconds = math.inf
    if not (math.isfinite(seconds) and seconds > 0):
        raise CohortError(f"RepetitionTime {shorter(json.dumps(tr))} in the sidecars is not a "
                          "positive number of seconds")
    return seconds


def shorter(text, most=40):
    return text if len(text) <= most else text[: most - 3] + "..."


def header_time_step(path):
    """The time step in seconds from a NIfTI-1 or NIfTI-2 header, or None
    when the header has none (or cannot be read)."""
    try:
        with open(path, "rb") as f:
            head = f.read(540)
        if head[:2] == b"\x1f\x8b":  # gzip, whatever the name says
            with gzip.open(path, "rb") as f:
                head = f.read(540)
    except (OSError, EOFError, ValueError, zlib.error):
        return None
    for order in ("<", ">"):
        if len(head) >= 348 and struct.unpack(order + "i", head[:4])[0] == 348:
            step = struct.unpack(order + "f", head[92:96])[0]
            units = head[123] & 0x38
            break
        if len(head) >= 540 and struct.unpack(order + "i", head[:4])[0] == 540:
            step = struct.unpack(order + "d", head[136:144])[0]
            units = struct.unpack(order + "i", head[500:504])[0] & 0x38
            break
    else:
        return None
    if not (step > 0 and math.isfinite(step)):
        return None
    return step * {16: 1e-3, 24: 1e-6}.get(units, 1.0)


def steps_agree(a, b):
    return abs(a - b) <= 1e-4 * max(abs(a), abs(b))


# ------------------------------------------------------------ work units

def subject_folders(bids, participants):
    subjects = sorted(d for d in glob.glob(os.path.join(glob.escape(bids), "sub-*"))
                      if os.path.isdir(d))
    if participants:
        wanted = set(participants)
        subjects = [s for s in subjects if os.path.basename(s) in wanted]
        missing = wanted - {os.path.basename(s) for s in subjects}
        if missing:
            raise CohortError(f"no such subject in {bids}: {', '.join(sorted(missing))}")
    return subjects


def find_inputs(bids, subjects, folder, suffix, pattern=None):
    """Images sub-*/[ses-*/]FOLDER/*_SUFFIX.nii[.gz], or PATTERN's matches."""
    names = set()
    if pattern:
        names.update(glob.glob(os.path.join(glob.escape(bids), pattern)))
        keep = {os.path.realpath(s) + os.sep for s in subjects}
        names = {n for n in names if any(os.path.realpath(n).startswith(k) for k in keep)}
    else:
        for sub in subjects:
            for level in ("", "ses-*"):
                for ext in (".nii", ".nii.gz"):
                    names.update(glob.glob(os.path.join(glob.escape(sub), level, folder,
                                                        f"*_{suffix}{ext}")))
    return sorted(n for n in names if os.path.isfile(n))


def unit_id(entities, desc):
    return join_name(with_desc(entities, desc), "", "").rstrip("_")


def output_folder(out, entities, datatype):
    ents = dict(entities)
    parts = [out, "sub-" + ents["sub"]]
    if "ses" in ents:
        parts.append("ses-" + ents["ses"])
    parts.append(datatype)
    return os.path.join(*parts)


def fit_units(opts, out, bindir):
    subjects = subject_folders(opts.bids, opts.participants)
    units = []
    desc = opts.desc or DEFAULT_DESC["fit"]
    for source in find_inputs(opts.bids, subjects, "func", "bold"):
        entities, _, _ = split_name(os.path.basename(source))
        if "sub" not in dict(entities):
            continue
        output = os.path.join(output_folder(out, entities, "func"),
                              join_name(with_desc(entities, desc), "maps", ".nii.gz"))
        argv = [os.path.join(bindir, "krvex"), "-fit", "-input", source, "-prefix", output,
                "-overwrite"]
        extra, error, warning = {}, None, None
        try:
            header = header_time_step(source)
            tr = sidecar_repetition_time(opts.bids, source)
            if header is None and tr is not None:
                argv += ["-dt", repr(tr)]
                extra["RepetitionTime"] = tr
            elif header is not None and tr is not None and not steps_agree(header, tr):
                warning = (f"the header's time step {header:g} s differs from the sidecar's "
                           f"RepetitionTime {tr:g} s; the header's is used")
        except CohortError as e:
            error = str(e)
        if "-jobs" not in opts.passthrough:
            argv += ["-jobs", "1"]
        argv += opts.passthrough
        unit = make_unit(opts, source, output, argv, entities, desc, out, extra)
        unit["error"] = unit["error"] or error
        unit["warning"] = warning
        units.append(unit)
    return units


def depth_units(opts, out, bindir):
    subjects = subject_folders(opts.bids, opts.participants)
    units = []
    desc = opts.desc or DEFAULT_DESC["depth"]
    for source in find_inputs(opts.bids, subjects, "anat", "dseg", opts.labels):
        entities, _, _ = split_name(os.path.basename(source))
        if "sub" not in dict(entities):
            continue
        output = os.path.join(output_folder(out, entities, "anat"),
                              join_name(with_desc(entities, desc), "dseg", ".nii.gz"))
        argv = [os.path.join(bindir, "voxdepth"), "-i", source, "-o", output, "-overwrite"]
        argv += opts.passthrough
        units.append(make_unit(opts, source, output, argv, entities, desc, out, {}))
    return units


KINDS = {"fit": fit_units, "depth": depth_units}


def make_unit(opts, source, output, argv, entities, desc, out, extra):
    uid = unit_id(entities, desc)
    error = None
    if not is_utf8(os.path.relpath(source, opts.bids)):  # the study's own names
        error = "the file name is not UTF-8 text (BIDS names are ASCII)"
    return {
        "id": uid,
        "source": os.path.abspath(source),
        "source_rel": os.path.relpath(source, opts.bids),
        "output": os.path.abspath(output),
        "sidecar": sidecar_path(os.path.abspath(output)),
        "log": os.path.abspath(os.path.join(out, "logs", uid + ".log")),
        "argv": [os.path.abspath(a) if a in (source, output) else a for a in argv],
        "extra": extra,
        "subject": dict(entities)["sub"],
        "session": dict(entities).get("ses"),
        "error": error,
        "warning": None,
    }


def list_units(opts, out):
    """The work units of the study; CohortError when there are none or when
    two would write the same output."""
    units = KINDS[opts.kind](opts, out, opts.bindir)
    if not units:
        raise CohortError(f"no work units in {opts.bids} for {opts.kind}")
    refuse_collisions(units)
    return units


def refuse_collisions(units):
    by_output = {}
    for unit in units:
        for key in ("output", "log"):
            other = by_output.setdefault((key, unit[key]), unit)
            if other is not unit:
                raise CohortError(
                    f"{other['source_rel']} and {unit['source_rel']} would both write "
                    f"{unit[key]}; give each file the entities that tell them apart "
                    "(ses-, run-, ...)")


def sidecar_path(output):
    base = output[: -len(".nii.gz")] if output.endswith(".nii.gz") else os.path.splitext(output)[0]
    return base + ".json"


def unit_state(unit, same_options=True):
    """'complete', 'to do', 'other options' (an output made with other
    options than this run's, when SAME_OPTIONS) or 'error'."""
    if unit["error"]:
        return "error"
    if not (os.path.isfile(unit["output"]) and os.path.isfile(unit["sidecar"])):
        return "to do"
    try:
        with open(unit["sidecar"], "rb") as f:
            value = json.loads(f.read().decode("utf-8"))
        # The program's own sidecar is there before this one's keys are.
        if not isinstance(value, dict) or value.get("RunBy") != PROGRAM:
            return "to do"
        recorded = value.get("CommandLine")
        if not isinstance(recorded, str):
            return "to do"
        same = not same_options or shlex.split(recorded)[1:] == unit["argv"][1:]
    except (OSError, ValueError, RecursionError, AttributeError):
        return "to do"
    return "complete" if same else "other options"


def is_complete(unit):
    return unit_state(unit) == "complete"


# ------------------------------------------------------------ files

def refuse_special(path):
    """Refuse a name that exists as something else than a file (or link)."""
    if os.path.lexists(path) and not os.path.islink(path) and not os.path.isfile(path):
        raise CohortError(f"{path}: exists and is not a regular file")


def write_atomically(path, text):
    """Write TEXT to PATH through a temporary in the same folder."""
    folder = os.path.dirname(path) or "."
    os.makedirs(folder, exist_ok=True)
    refuse_special(path)
    fd, tmp = tempfile.mkstemp(prefix=".cohortrun.", dir=folder)
    try:
        with os.fdopen(fd, "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write(text)
        os.chmod(tmp, 0o644)
        os.replace(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise


def write_json(path, value):
    write_atomically(path, json.dumps(value, indent=2) + "\n")


def dataset_description(out, bids):
    path = os.path.join(out, "dataset_description.json")
    if os.path.isfile(path):
        return
    write_json(path, {
        "Name": "kova parameter and depth maps",
        "BIDSVersion": "1.8.0",
        "DatasetType": "derivative",
        "GeneratedBy": [{"Name": PROGRAM, "Version": VERSION,
                         "Description": "krvex parameter maps and voxdepth depth maps, "
                                        "one per work unit"}],
        "SourceDatasets": [{"URL": "file://" + os.path.realpath(bids)}],
    })


def lock_derivatives(out, logs):
    """Take the derivatives folder for this run; returns the lock's file
    descriptor, inheritable so that the engine and its tasks hold the lock
    too (tasks left running by a killed run keep it until they end)."""
    path = os.path.join(logs, "cohortrun.lock")
    refuse_special(path)
    fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW, 0o644)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        holder = os.read(fd, 200).decode("utf-8", "replace").split("\n")[0].strip()
        os.close(fd)
        raise CohortError(f"{out} is in use by another cohortrun run ({holder or 'unknown'}; "
                          "tasks of a killed run hold it until they end); wait for it, or "
                          "give another output folder") from None
    previous = read_lock_record(fd)
    job = previous.get("slurm_job")
    state = slurm_job_state(job) if isinstance(job, str) and job.isdigit() else "gone"
    if state != "gone":
        os.close(fd)
        raise CohortError(
            f"{out} is in use by Slurm job array {job} of an earlier run, which "
            + ("is still queued or running" if state == "listed" else
               "may still be queued (the controller does not answer)")
            + f"; wait for it, or scancel {job}, or remove {path} if that cluster is gone")
    record_lock(fd, {"pid": os.getpid(), "started": time.strftime("%Y-%m-%d %H:%M:%S")})
    os.set_inheritable(fd, True)
    return fd


def read_lock_record(fd):
    try:
        os.lseek(fd, 0, os.SEEK_SET)
        text = os.read(fd, 4096).decode("utf-8", "replace")
        record = json.loads(text.split("\n", 1)[1]) if "\n" in text else {}
        return record if isinstance(record, dict) else {}
    except (OSError, ValueError):
        return {}


def record_lock(fd, record):
    """The lock file's text: a line for people, then the record as JSON."""
    text = f"pid {record['pid']} since {record['started']}" + \
        (f", Slurm job array {record['slurm_job']}" if record.get("slurm_job") else "")
    data = (text + "\n" + json.dumps(record) + "\n").encode()
    os.lseek(fd, 0, os.SEEK_SET)
    os.ftruncate(fd, 0)
    os.write(fd, data)


def remove_stale_plans(logs):
    """Plans of earlier runs: with the lock held, none of their tasks runs."""
    for path in glob.glob(os.path.join(glob.escape(logs), "cohortrun-plan.*.json")):
        try:
            os.unlink(path)
        except OSError:
            pass


# ------------------------------------------------------------ one unit

def run_unit(plan_path, task):
    """Run task number TASK of a plan (called by GNU parallel or Slurm)."""
    try:
        with open(plan_path, "rb") as f:
            plan = json.loads(f.read().decode("utf-8"))
        unit = plan["units"][int(task)]
    except OSError as e:
        raise CohortError(f"cannot read the plan {plan_path}: {e.strerror}") from None
    except (ValueError, KeyError, IndexError, TypeError):
        raise CohortError(f"{plan_path} holds no task {task}") from None
    os.makedirs(os.path.dirname(unit["output"]), exist_ok=True)
    os.makedirs(os.path.dirname(unit["log"]), exist_ok=True)
    refuse_special(unit["log"])
    try:
        return run_logged(plan, unit)
    except OSError as e:
        if e.filename is not None:
            raise
        raise CohortError(f"cannot write the log {unit['log']}: {e.strerror}") from None


def run_logged(plan, unit):
    """Run one unit with its log; the task's exit status."""
    command_line = shlex.join(unit["argv"])
    started = time.time()
    with open(unit["log"], "w", encoding="utf-8", errors="surrogateescape") as log:
        log.write(f"# {command_line}\n")
        log.flush()
        try:
            refuse_special(unit["sidecar"])
            if os.path.lexists(unit["sidecar"]):
                os.unlink(unit["sidecar"])  # done only once it succeeds again
            status = subprocess.call(unit["argv"], stdout=log, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, cwd=plan["cwd"])
        except CohortError as e:
            log.write(f"** cohortrun: {e}\n")
            status = 1
        except OSError as e:
            log.write(f"** cohortrun: cannot run {unit['argv'][0]}: {e.strerror}\n")
            status = 127
        if status == 0 and not os.path.isfile(unit["output"]):
            log.write(f"** cohortrun: the program succeeded but wrote no {unit['output']}\n")
            status = 1
        if status == 0:
            try:
                log.flush()
                write_json(unit["sidecar"], sidecar(unit, command_line, started))
            except (ValueError, RecursionError) as e:
                log.write(f"** cohortrun: the program's sidecar is not JSON: {e}\n")
                status = 1
            except (CohortError, OSError) as e:
                log.write(f"** cohortrun: cannot write the sidecar: {e}\n")
                status = 1
        log.write(f"# exit status {status if status >= 0 else 128 - status}\n")
    return 0 if status == 0 else 1


def sidecar(unit, command_line, started):
    """The program's sidecar (what its maps hold, its models), with this
    run's keys added."""
    program = os.path.basename(unit["argv"][0])
    value = {}
    if os.path.isfile(unit["sidecar"]):
        with open(unit["sidecar"], encoding="utf-8") as f:
            value = json.load(f)
        if not isinstance(value, dict):
            raise ValueError("not an object")
    value.update({
        "Program": program,
        "Version": VERSION,
        "CommandLine": command_line,
        "Sources": ["bids:raw:" + unit["source_rel"]],
        "RunBy": PROGRAM,
        "Seconds": round(time.time() - started, 3),
    })
    value.update(unit["extra"])
    if program == "krvex":
        report = fit_report(unit["log"])
        if report:
            value["FitReport"] = report
    return value


# krvex's report on standard error (in the unit's log): voxels fitted and,
# per parameter and side, how many ended at a bound; voxels not fitted.
FITTED_LINE = re.compile(r"^\+\+ krvex: (\d+) voxel\(s\) fitted; .*?; at a bound: (.*)$")
AT_BOUND = re.compile(r"^(.+) (lower|upper) (\S+) (\d+) \([0-9.]+%\)$")
NOT_FITTED = [re.compile(r"^\*\* krvex: (\d+) voxel\(s\) hold non-finite values"),
              re.compile(r"^\*\* krvex: no finite fit in (\d+) voxel\(s\)")]


def fit_report(log_path):
    """The figures of krvex's report in a log, or None when it has none."""
    try:
        with open(log_path, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
    except OSError:
        return None
    report = None
    not_fitted = 0
    for line in lines:
        for pattern in NOT_FITTED:
            m = pattern.match(line)
            if m:
                not_fitted += int(m.group(1))
        m = FITTED_LINE.match(line)
        if not m:
            continue
        at_bound = []
        if m.group(2) != "none":
            for item in m.group(2).split(", "):
                b = AT_BOUND.match(item)
                if not b:
                    return None  # a report this version cannot read
                at_bound.append({"Parameter": b.group(1), "Side": b.group(2),
                                 "Bound": float(b.group(3)), "Voxels": int(b.group(4))})
        report = {"VoxelsFitted": int(m.group(1)), "AtBound": at_bound}
    if report is not None:
        report["VoxelsNotFitted"] = not_fitted
    return report


# ------------------------------------------------------------ engines

def self_command():
    return [sys.executable, os.path.realpath(__file__)]


def run_parallel(plan_path, count, jobs, logs, lock_fd):
    parallel = shutil.which("parallel")
    if not parallel:
        raise CohortError("GNU parallel is not installed (package parallel)")
    argv = [parallel, "--will-cite", "-q", "-j", str(jobs), "--joblog",
            os.path.join(logs, "parallel.joblog")] + self_command() + \
           ["-run-unit", plan_path, "{}", ":::"] + [str(i) for i in range(count)]
    result = subprocess.run(argv, stdin=subprocess.DEVNULL, pass_fds=(lock_fd,))
    if result.returncode > 101:  # 0-100: failed jobs; above: parallel's own error
        raise CohortError(f"GNU parallel failed (exit status {result.returncode})")


def controller_wait():
    """Seconds of controller failures after which a Slurm run gives up."""
    text = os.environ.get("COHORTRUN_CONTROLLER_WAIT", "300")
    try:
        value = float(text)
    except ValueError:
        value = -1.0
    if not (value > 0 and math.isfinite(value)):
        raise CohortError(f"COHORTRUN_CONTROLLER_WAIT needs a positive number of seconds, "
                          f"not '{text}'")
    return value


def slurm_command(argv, timeout):
    """Run a Slurm client command; (exit status, output, last error line),
    status None when it did not answer in TIMEOUT seconds."""
    try:
        r = subprocess.run(argv, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                           timeout=timeout, errors="replace")
    except subprocess.TimeoutExpired:
        return None, "", f"no answer in {timeout:g} s"
    reason = (r.stderr.strip().splitlines() or ["no reason given"])[-1]
    return r.returncode, r.stdout, reason


def slurm_job_state(job):
    """'listed' when squeue lists a job, 'gone' when it does not (or there
    is no Slurm here), 'unknown' when the controller does not answer."""
    squeue = shutil.which("squeue")
    if not squeue:
        return "gone"
    status, output, reason = slurm_command([squeue, "-h", "-j", job, "-o", "%i"], 10)
    if status == 0:
        return "listed" if output.strip() else "gone"
    return "gone" if "Invalid job id" in reason else "unknown"


def run_slurm(plan_path, count, cap, sbatch_options, logs, lock_fd):
    sbatch = shutil.which("sbatch")
    if not sbatch:
        raise CohortError("sbatch is not installed (package slurm-client)")
    patience = controller_wait()
    script = os.path.join(logs, "cohortrun-task.sh")
    write_atomically(script, "#!/bin/sh\nexec {} -run-unit {} \"$SLURM_ARRAY_TASK_ID\"\n".format(
        shlex.join(self_command()), shlex.quote(plan_path)))
    array = f"0-{count - 1}" + (f"%{cap}" if cap else "")
    argv = [sbatch, "--parsable", "--job-name=cohortrun", f"--array={array}",
            "--output=" + os.path.join(logs, "slurm-%A_%a.out"),
            f"--chdir={os.getcwd()}"] + sbatch_options + [script]
    status, output, reason = slurm_command(argv, patience)
    job = output.strip().split(";")[0]
    if status != 0 or not job.isdigit():
        raise CohortError(f"sbatch refused the job array: {reason if status != 0 else 'no job id'}")
    record = read_lock_record(lock_fd)
    try:
        # From here on an interrupt cancels the array, even one that lands
        # as soon as its number is shown, so that nothing keeps running
        # unseen.  The array stays in the lock's record until it is known
        # to be over, so that a later run does not start beside its tasks.
        record_lock(lock_fd, dict(record, slurm_job=job))
        print(f"cohortrun: Slurm job array {job} ({count} tasks"
              + (f", at most {cap} at once" if cap else "") + ")", flush=True)
        wait_for_slurm_job(job, patience)
        record_lock(lock_fd, record)
    except (KeyboardInterrupt, Terminated):
        if cancel_slurm_job(job):
            record_lock(lock_fd, record)
        raise


def cancel_slurm_job(job):
    """Cancel a job array, trying again for a few seconds while the
    controller is busy; whether it was cancelled."""
    scancel = shutil.which("scancel") or "scancel"
    deadline = time.monotonic() + 10
    while True:
        left = deadline - time.monotonic()
        status, _, reason = slurm_command([scancel, job], max(left, 1))
        if status == 0:
            print(f"** cohortrun: interrupted; cancelled Slurm job array {job}", file=sys.stderr)
            return True
        if time.monotonic() + 0.5 >= deadline:
            break
        time.sleep(0.5)
    print(f"** cohortrun: interrupted; could not cancel Slurm job array {job}: {reason}",
          file=sys.stderr)
    return False


def wait_for_slurm_job(job, patience):
    """Wait until no task of the job array is pending or running; give up
    when the controller has not answered for PATIENCE seconds."""
    squeue = shutil.which("squeue")
    if not squeue:
        raise CohortError("squeue is not installed (package slurm-client)")
    delay = 0.2
    failing_since = None
    while True:
        now = time.monotonic()
        left = patience - (now - failing_since) if failing_since is not None else patience
        status, output, reason = slurm_command([squeue, "-h", "-j", job, "-o", "%i"],
                                               max(min(left, 60), 1))
        if status == 0 and not output.strip():
            return
        if status not in (0, None) and "Invalid job id" in reason:
            return
        if status == 0:
            failing_since = None
        else:
            failing_since = failing_since if failing_since is not None else now
            if time.monotonic() - failing_since >= patience:
                raise CohortError(
                    f"the Slurm controller has not answered for {patience:g} s (squeue: "
                    f"{reason}); gave up waiting for job array {job}, whose tasks may still "
                    "run; run cohortrun again once the cluster is back")
        time.sleep(delay)
        delay = min(delay * 1.5, 2.0)


# ------------------------------------------------------------ group table

LABEL_TAG = b"kova brick labels\n"

COMMON_COLUMNS = [
    ("participant_id", "The subject (sub-LABEL)."),
    ("session_id", "The session (ses-LABEL), n/a when the study has none."),
    ("unit", "The work unit: the output's entities."),
    ("source", "The input image, relative to the study's root."),
    ("status", "complete (output and sidecar, whatever options made them: the sidecar "
               "records them), failed (the last run failed, or the input cannot be used), "
               "unreadable (an output that cannot be read) or to do (never run)."),
]
FIT_COLUMNS = [
    ("voxels_fitted", "Voxels fitted: those whose parameter, RSS and R2 maps are not all "
                      "zero (krvex writes zeros there outside the mask and for series it does "
                      "not fit)."),
    ("r2_median", "Median R2 (the map labelled R2) of the fitted voxels."),
    ("voxels_failed", "Voxels not fitted because their series held non-finite values or no "
                      "finite fit was found, from krvex's report; n/a without a report."),
]
DEPTH_COLUMNS = [
    ("voxels_labelled", "Voxels with a depth above zero."),
    ("depth_median", "Median depth of those voxels."),
    ("depth_max", "Largest depth."),
]


def brick_labels(img):
    """The sub-brick labels krvex stores in a NIfTI header extension."""
    for ext in getattr(img.header, "extensions", []):
        content = ext.get_content()
        if isinstance(content, str):
            content = content.encode("utf-8", "replace")
        if isinstance(content, bytes) and content.startswith(LABEL_TAG):
            return content[len(LABEL_TAG):].split(b"\0")[0].decode("utf-8", "replace") \
                .splitlines()
    return []


def load_numeric():
    try:
        import numpy
        import nibabel
    except ImportError:
        raise CohortError("the group level reads the maps with numpy and nibabel "
                          "(packages python3-numpy, python3-nibabel)") from None
    return numpy, nibabel


def map_columns(path):
    """A map's sub-bricks by label: {label: values of every voxel}."""
    np, nib = load_numeric()
    try:
        img = nib.load(path)
        data = np.asanyarray(img.dataobj, dtype=np.float64)
    except Exception as e:  # nibabel raises many kinds for a damaged file
        raise CohortError(f"cannot read {path}: {e}") from None
    labels = brick_labels(img)
    if not labels or data.shape[-1] != len(labels):
        raise CohortError(f"{path} has no sub-brick labels")
    flat = data.reshape(-1, len(labels))
    return {label: flat[:, b] for b, label in enumerate(labels)}


def fit_row(unit, row, bound_columns):
    np, _ = load_numeric()
    maps = map_columns(unit["output"])
    if "R2" not in maps:
        raise CohortError(f"{unit['output']} has no R2 sub-brick")
    # The parameter maps, RSS and R2 are 0 where krvex fitted nothing;
    # the other maps (inference) may hold NaN there or at a bound.
    params = [l for l in maps if l.startswith(("noise:", "signal:"))]
    fitted = np.zeros_like(maps["R2"], dtype=bool)
    for label in params + ["RSS", "R2"]:
        if label in maps:
            fitted |= maps[label] != 0
    count = int(fitted.sum())
    row["voxels_fitted"] = str(count)
    row["r2_median"] = f"{float(np.median(maps['R2'][fitted])):.6g}" if count else "n/a"
    report = None
    try:
        with open(unit["sidecar"], "rb") as f:
            report = json.loads(f.read().decode("utf-8")).get("FitReport")
    except (OSError, ValueError, RecursionError, AttributeError):
        pass
    if not isinstance(report, dict):
        report = fit_report(unit["log"])  # outputs made before the report was recorded
    for param in params:
        for side in ("lower", "upper"):
            column = f"{param}_at_{side}"
            if column not in bound_columns:
                bound_columns.append(column)
            row[column] = "n/a"
    if not report:
        row["voxels_failed"] = "n/a"
        return
    row["voxels_failed"] = str(report.get("VoxelsNotFitted", 0))
    total = report.get("VoxelsFitted") or 0
    for param in params:
        for side in ("lower", "upper"):
            n = sum(b["Voxels"] for b in report.get("AtBound", [])
                    if b.get("Parameter") == param and b.get("Side") == side)
            row[f"{param}_at_{side}"] = f"{n / total:.6g}" if total else "n/a"


def depth_row(unit, row):
    np, nib = load_numeric()
    try:
        data = np.asanyarray(nib.load(unit["output"]).dataobj, dtype=np.float64)
    except Exception as e:
        raise CohortError(f"cannot read {unit['output']}: {e}") from None
    inside = data[data > 0]
    row["voxels_labelled"] = str(inside.size)
    row["depth_median"] = f"{float(np.median(inside)):.6g}" if inside.size else "n/a"
    row["depth_max"] = f"{float(inside.max()):.6g}" if inside.size else "n/a"


def group_table(opts, out, units):
    """Write the table of every unit's summary and its JSON sidecar.  The
    outputs are summarised whatever options made them (their sidecars
    say)."""
    states = [unit_state(u, same_options=False) for u in units]
    rows = []
    bound_columns = []
    for unit, state in zip(units, states):
        row = {"participant_id": "sub-" + unit["subject"],
               "session_id": "ses-" + unit["session"] if unit["session"] else "n/a",
               "unit": unit["id"], "source": unit["source_rel"],
               "status": {"error": "failed"}.get(state, state)}
        if state == "to do" and os.path.isfile(unit["log"]):
            row["status"] = "failed"
        if state == "complete":
            try:
                if opts.kind == "fit":
                    fit_row(unit, row, bound_columns)
                else:
                    depth_row(unit, row)
            except CohortError as e:
                warn(f"{unit['id']}: {e}")
                row["status"] = states[len(rows)] = "unreadable"
        rows.append(row)
    columns = COMMON_COLUMNS + (FIT_COLUMNS if opts.kind == "fit" else DEPTH_COLUMNS)
    described = {name: {"Description": text} for name, text in columns}
    for column in bound_columns:
        param, side = column.rsplit("_at_", 1)
        described[column] = {
            "Description": f"Fraction of the fitted voxels whose {param} ended at its {side} "
                           "bound, from krvex's report; n/a without a report.",
            "Units": "fraction"}
    names = [name for name, _ in columns] + bound_columns
    text = "\t".join(names) + "\n" + "".join(
        "\t".join(clean_cell(row.get(name, "n/a")) for name in names) + "\n" for row in rows)
    stem = os.path.join(out, f"group_desc-{opts.desc or DEFAULT_DESC[opts.kind]}_summary")
    write_atomically(stem + ".tsv", text)
    write_json(stem + ".json", described)
    missing = sum(1 for s in states if s != "complete")
    print(shown(f"cohortrun: {len(units)} units, {len(units) - missing} complete: {stem}.tsv"))
    if missing:
        print(f"cohortrun: {missing} units are not complete (see the status column)")
    return 1 if missing else 0


def clean_cell(text):
    return re.sub(r"[\t\r\n]", " ", text)


DEFAULT_DESC = {"fit": "expfit", "depth": "depth"}


# ------------------------------------------------------------ the run

def main(argv):
    if argv[:1] == ["-run-unit"]:
        if len(argv) != 3:
            raise CohortError("-run-unit needs PLAN and TASK")
        return run_unit(argv[1], argv[2])
    opts = parse_args(argv)
    out = os.path.abspath(opts.out or os.path.join(opts.bids, "derivatives", "kova"))
    if os.path.realpath(out) == os.path.realpath(opts.bids):
        raise CohortError("the output folder is the study itself; give one of its own, "
                          "e.g. BIDS_DIR/derivatives/kova")
    units = list_units(opts, out)
    for unit in units:
        if unit["warning"]:
            warn(f"{unit['source_rel']}: {unit['warning']}")
    if opts.list_only:
        for unit in units:
            state = unit_state(unit)
            if state == "error":
                state = "error: " + unit["error"]
            print(shown(f"{unit['id']}\t{state}\t{shlex.join(unit['argv'])}"))
        return 0
    logs = os.path.join(out, "logs")
    os.makedirs(logs, exist_ok=True)
    lock_fd = lock_derivatives(out, logs)
    remove_stale_plans(logs)
    dataset_description(out, opts.bids)
    if opts.level == "group":
        return group_table(opts, out, units)
    todo = [i for i, u in enumerate(units)
            if not u["error"] and (opts.redo or not is_complete(u))]
    if todo:
        plan_path = os.path.join(logs, f"cohortrun-plan.{time.strftime('%Y%m%dT%H%M%S')}-"
                                       f"{os.getpid()}.json")
        write_json(plan_path, {"cwd": os.getcwd(), "units": [units[i] for i in todo]})
        if opts.slurm:
            run_slurm(plan_path, len(todo), opts.cap, opts.sbatch, logs, lock_fd)
        else:
            run_parallel(plan_path, len(todo), opts.jobs or len(os.sched_getaffinity(0)), logs,
                         lock_fd)
        os.unlink(plan_path)
    return summarize(units, todo)


def summarize(units, todo):
    ran = set(todo)
    done = [u for i, u in enumerate(units) if i in ran and is_complete(u)]
    failed = [u for i, u in enumerate(units) if u["error"] or (i in ran and not is_complete(u))]
    skipped = len(units) - len(ran) - sum(1 for u in units if u["error"])
    print(f"cohortrun: {len(units)} units: {len(done)} done, {skipped} skipped, "
          f"{len(failed)} failed")
    for unit in failed:
        reason = unit["error"] or f"{last_status(unit['log'])}, log {unit['log']}"
        print(shown(f"cohortrun: failed: {unit['id']} ({unit['source_rel']}): {reason}"))
    return 1 if failed else 0


def last_status(log):
    try:
        with open(log, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
    except OSError:
        return "no log (the task never ran)"
    status = [l for l in lines if l.startswith("# exit status ")]
    if not status:
        return "ended without an exit status (killed, or its log could not be written)"
    body = [l for l in lines if not l.startswith("# ")]
    reason = body[-1].strip() if body else ""
    return status[-1][2:] + (f": {reason}" if reason else "")


def shown(text):
    """TEXT for a terminal: the bytes of a file name that are not UTF-8
    (held as surrogates) as \\xNN."""
    return text.encode("utf-8", "surrogateescape").decode("utf-8", "backslashreplace")


def warn(message):
    print(shown(f"** {PROGRAM}: warning: {message}"), file=sys.stderr, flush=True)


def fail(message):
    print(shown(f"** {PROGRAM}: {message}"), file=sys.stderr, flush=True)
    return 1


def describe_os_error(e):
    where = e.filename if e.filename is not None else ""
    if e.filename2 is not None:
        where += f" -> {e.filename2}"
    why = e.strerror or str(e)
    return f"{where}: {why}" if where else why


class Terminated(BaseException):
    """SIGTERM or SIGHUP: unwinds like an interrupt, so temporaries go."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def on_signal(signum, _frame):
    raise Terminated(signum)


def die_of(signum):
    """End with the signal's default action."""
    signal.signal(signum, signal.SIG_DFL)
    os.kill(os.getpid(), signum)


def entry(argv):
    """main() with every error as one line and exit status 1."""
    for stream in (sys.stdout, sys.stderr):
        stream.reconfigure(errors="backslashreplace")
    try:
        return main(argv)
    except CohortError as e:
        return fail(str(e))
    except OSError as e:
        if e.errno == errno.EPIPE:
            return 1
        return fail(describe_os_error(e))
    except RecursionError:
        return fail("input nested too deeply")
    except MemoryError:
        return fail("out of memory")
    except (KeyboardInterrupt, Terminated):
        raise
    except Exception as e:  # never a traceback: name the fault in one line
        return fail(f"internal error: {type(e).__name__}: {e}")


if __name__ == "__main__":
    for s in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, on_signal)
    try:
        sys.exit(entry(sys.argv[1:]))
    except KeyboardInterrupt:
        die_of(signal.SIGINT)
    except Terminated as e:
        die_of(e.signum)
