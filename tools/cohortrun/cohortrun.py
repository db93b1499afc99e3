#!/usr/bin/python3
"""cohortrun: run one program per work unit of a BIDS study, through GNU
parallel on this machine or as a Slurm job array, resumably.

The work units are listed here; running them is left to the engines the
field uses (GNU parallel, Slurm).  Each unit is run by `cohortrun -run-unit`
(called by the engine), which runs the program with its output and log
under the derivatives folder and writes the output's JSON sidecar once the
program has succeeded.  A unit counts as done when both its output and its
sidecar exist, so a killed or failed task is redone on the next run.
"""

import glob
import gzip
import json
import os
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

PROGRAM = "cohortrun"
VERSION = "@KOVA_VERSION@"

HELP = """\
Usage: cohortrun [options] BIDS_DIR fit|depth [-- PROGRAM OPTIONS...]

Runs one program per work unit of a BIDS study and writes the outputs under
BIDS_DIR/derivatives/kova/ in the BIDS derivatives layout.

Kinds of work:
  fit     krvex -fit on every 4-D series sub-*/[ses-*/]func/*_bold.nii[.gz]
          (one unit per subject and series); give the models after --, e.g.
          -- -signal fitmod_expo -noise fitmod_lin.  Output:
          sub-01/func/sub-01_task-rest_desc-expfit_maps.nii.gz.  The time
          step is the NIfTI header's, or the JSON sidecar's RepetitionTime
          (passed as -dt) when the header has none.  Each fit uses one
          worker (-jobs 1) unless the options after -- say otherwise.
  depth   voxdepth on every label volume sub-*/[ses-*/]anat/*_dseg.nii[.gz]
          (or -labels PATTERN).  Output:
          sub-01/anat/sub-01_desc-depth_dseg.nii.gz.

Options:
  -jobs N          run on this machine through GNU parallel, N units at once
                   (default: the available cores)
  -slurm           submit a Slurm job array instead, one task per unit, and
                   wait for it
  -cap K           with -slurm: at most K tasks at once (the array's %K)
  -sbatch OPTION   with -slurm: an sbatch option passed through as it is
                   (repeat for more), e.g. -sbatch --partition=main
  -out DIR         the derivatives folder (default BIDS_DIR/derivatives/kova)
  -desc LABEL      the desc- entity of the outputs (default expfit, depth)
  -labels PATTERN  label volumes for depth: a file pattern relative to
                   BIDS_DIR (default sub-*/anat/*_dseg.nii and .nii.gz,
                   with or without a ses-* level)
  -participant L   only these subjects (comma separated, with or without
                   the sub- prefix); repeat for more
  -redo            run every unit again, complete or not
  -list            list the work units and their state; run nothing
  -bin DIR         folder holding krvex and voxdepth (default: this
                   program's own folder)
  -help, -h, --help      this help
  -version, --version    the version

Every output gets a JSON sidecar with the program, its version and its full
command line; the derivatives folder gets a dataset_description.json.  Each
unit's log is logs/UNIT.log under the derivatives folder.  A re-run skips
the units whose output and sidecar exist and redoes the others.

Ends with a summary of units done, skipped and failed, naming each failure
and its log.  Exit status 0 when every unit is complete, 1 when any failed
or on an error (one line on standard error).
"""


class CohortError(Exception):
    """An error that ends the run with one line and exit status 1."""


# ------------------------------------------------------------ command line

class Options:
    def __init__(self):
        self.bids = None
        self.kind = None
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


def parse_args(argv):
    """Parse the command line; returns Options (or exits for help/version)."""
    opts = Options()
    positional = []
    with_value = {"-jobs", "-cap", "-sbatch", "-out", "-desc", "-labels",
                  "-participant", "-bin"}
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
                opts.sbatch.append(value)
            elif arg == "-out":
                opts.out = value
            elif arg == "-desc":
                if not value.isalnum():
                    raise CohortError(f"-desc needs letters and digits only, not '{value}'")
                opts.desc = value
            elif arg == "-labels":
                opts.labels = value
            elif arg == "-participant":
                opts.participants += [p if p.startswith("sub-") else "sub-" + p
                                      for p in value.split(",") if p]
            elif arg == "-bin":
                opts.bindir = value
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
    if len(positional) != 2:
        raise CohortError("need BIDS_DIR and fit or depth (see cohortrun -help)")
    opts.bids, opts.kind = positional
    if opts.kind not in KINDS:
        raise CohortError(f"unknown kind of work '{opts.kind}': fit or depth")
    if not os.path.isdir(opts.bids):
        raise CohortError(f"{opts.bids}: not a folder")
    if (opts.cap or opts.sbatch) and not opts.slurm:
        raise CohortError("-cap and -sbatch go with -slurm")
    if opts.slurm and opts.jobs:
        raise CohortError("-jobs is for GNU parallel; with -slurm use -cap")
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


def sidecar_settings(bids_root, image_path):
    """The JSON sidecar settings that apply to an image, by BIDS inheritance:
    every *_SUFFIX.json from the study's root down to the image's own folder
    whose entities are all the image's, nearer files winning."""
    entities, suffix, _ = split_name(os.path.basename(image_path))
    own = set(entities)
    root = os.path.realpath(bids_root)
    folder = os.path.dirname(os.path.realpath(image_path))
    chain = []
    while True:
        chain.append(folder)
        if folder == root or os.path.dirname(folder) == folder:
            break
        folder = os.path.dirname(folder)
    settings = {}
    for folder in reversed(chain):
        for path in sorted(glob.glob(os.path.join(folder, f"*_{suffix}.json"))):
            ents, suf, _ = split_name(os.path.basename(path))
            if suf == suffix and set(ents) <= own:
                try:
                    with open(path) as f:
                        settings.update(json.load(f))
                except (OSError, ValueError):
                    pass  # an unreadable sidecar adds nothing
    return settings


def header_time_step(path):
    """The time step in seconds from a NIfTI-1 or NIfTI-2 header, or None
    when the header has none (or cannot be read)."""
    try:
        opener = gzip.open if path.endswith(".gz") else open
        with opener(path, "rb") as f:
            head = f.read(540)
    except (OSError, EOFError):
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
    if not step > 0:
        return None
    return step * {16: 1e-3, 24: 1e-6}.get(units, 1.0)


# ------------------------------------------------------------ work units

def subject_folders(bids, participants):
    subjects = sorted(d for d in glob.glob(os.path.join(bids, "sub-*")) if os.path.isdir(d))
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
        names.update(glob.glob(os.path.join(bids, pattern)))
        keep = {os.path.realpath(s) + os.sep for s in subjects}
        names = {n for n in names if any(os.path.realpath(n).startswith(k) for k in keep)}
    else:
        for sub in subjects:
            for level in ("", "ses-*"):
                for ext in (".nii", ".nii.gz"):
                    names.update(glob.glob(os.path.join(sub, level, folder, f"*_{suffix}{ext}")))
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
    desc = opts.desc or "expfit"
    for source in find_inputs(opts.bids, subjects, "func", "bold"):
        entities, _, _ = split_name(os.path.basename(source))
        if "sub" not in dict(entities):
            continue
        output = os.path.join(output_folder(out, entities, "func"),
                              join_name(with_desc(entities, desc), "maps", ".nii.gz"))
        argv = [os.path.join(bindir, "krvex"), "-fit", "-input", source, "-prefix", output,
                "-overwrite"]
        extra = {}
        if header_time_step(source) is None:
            tr = sidecar_settings(opts.bids, source).get("RepetitionTime")
            if isinstance(tr, (int, float)) and tr > 0:
                argv += ["-dt", repr(float(tr))]
                extra["RepetitionTime"] = float(tr)
        if "-jobs" not in opts.passthrough:
            argv += ["-jobs", "1"]
        argv += opts.passthrough
        units.append(make_unit(opts, source, output, argv, entities, desc, out, extra))
    return units


def depth_units(opts, out, bindir):
    subjects = subject_folders(opts.bids, opts.participants)
    units = []
    desc = opts.desc or "depth"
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
    return {
        "id": uid,
        "source": os.path.abspath(source),
        "source_rel": os.path.relpath(source, opts.bids),
        "output": os.path.abspath(output),
        "sidecar": sidecar_path(os.path.abspath(output)),
        "log": os.path.abspath(os.path.join(out, "logs", uid + ".log")),
        "argv": [os.path.abspath(a) if a in (source, output) else a for a in argv],
        "extra": extra,
    }


def sidecar_path(output):
    base = output[: -len(".nii.gz")] if output.endswith(".nii.gz") else os.path.splitext(output)[0]
    return base + ".json"


def is_complete(unit):
    if not (os.path.isfile(unit["output"]) and os.path.isfile(unit["sidecar"])):
        return False
    try:
        with open(unit["sidecar"]) as f:
            # The program's own sidecar is there before this one's keys are.
            return json.load(f).get("RunBy") == PROGRAM
    except (OSError, ValueError):
        return False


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
        with os.fdopen(fd, "w") as f:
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
        "GeneratedBy": [{"Name": PROGRAM, "Version": VERSION}],
        "SourceDatasets": [{"URL": "file://" + os.path.realpath(bids)}],
    })


# ------------------------------------------------------------ one unit

def run_unit(plan_path, task):
    """Run task number TASK of a plan (called by GNU parallel or Slurm)."""
    with open(plan_path) as f:
        plan = json.load(f)
    unit = plan["units"][plan["tasks"][int(task)]]
    os.makedirs(os.path.dirname(unit["output"]), exist_ok=True)
    os.makedirs(os.path.dirname(unit["log"]), exist_ok=True)
    refuse_special(unit["log"])
    command_line = shlex.join(unit["argv"])
    started = time.time()
    with open(unit["log"], "w") as log:
        log.write(f"# {command_line}\n")
        log.flush()
        try:
            refuse_special(unit["sidecar"])
            if os.path.lexists(unit["sidecar"]):
                os.unlink(unit["sidecar"])  # done only once it succeeds again
            status = subprocess.call(unit["argv"], stdout=log, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, cwd=plan["cwd"])
        except CohortError as e:
            log.write(f"cohortrun: {e}\n")
            status = 1
        except OSError as e:
            log.write(f"cohortrun: cannot run {unit['argv'][0]}: {e.strerror}\n")
            status = 127
        if status == 0 and not os.path.isfile(unit["output"]):
            log.write(f"cohortrun: the program succeeded but wrote no {unit['output']}\n")
            status = 1
        if status == 0:
            try:
                write_json(unit["sidecar"], sidecar(unit, command_line, started))
            except ValueError as e:
                log.write(f"cohortrun: the program's sidecar is not JSON: {e}\n")
                status = 1
            except (CohortError, OSError) as e:
                log.write(f"cohortrun: cannot write the sidecar: {e}\n")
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
    return value


# ------------------------------------------------------------ engines

def self_command():
    return [sys.executable, os.path.realpath(__file__)]


def run_parallel(plan_path, count, jobs, logs):
    parallel = shutil.which("parallel")
    if not parallel:
        raise CohortError("GNU parallel is not installed (package parallel)")
    argv = [parallel, "--will-cite", "-q", "-j", str(jobs), "--joblog",
            os.path.join(logs, "parallel.joblog")] + self_command() + \
           ["-run-unit", plan_path, "{}", ":::"] + [str(i) for i in range(count)]
    result = subprocess.run(argv, stdin=subprocess.DEVNULL)
    if result.returncode > 101:  # 0-100: failed jobs; above: parallel's own error
        raise CohortError(f"GNU parallel failed (exit status {result.returncode})")


def run_slurm(plan_path, count, cap, sbatch_options, logs):
    sbatch = shutil.which("sbatch")
    if not sbatch:
        raise CohortError("sbatch is not installed (package slurm-client)")
    script = os.path.join(logs, "cohortrun-task.sh")
    write_atomically(script, "#!/bin/sh\nexec {} -run-unit {} \"$SLURM_ARRAY_TASK_ID\"\n".format(
        shlex.join(self_command()), shlex.quote(plan_path)))
    array = f"0-{count - 1}" + (f"%{cap}" if cap else "")
    argv = [sbatch, "--parsable", "--job-name=cohortrun", f"--array={array}",
            "--output=" + os.path.join(logs, "slurm-%A_%a.out"),
            f"--chdir={os.getcwd()}"] + sbatch_options + [script]
    result = subprocess.run(argv, capture_output=True, text=True, stdin=subprocess.DEVNULL)
    job = result.stdout.strip().split(";")[0]
    if result.returncode != 0 or not job.isdigit():
        reason = (result.stderr.strip().splitlines() or ["no job id"])[-1]
        raise CohortError(f"sbatch refused the job array: {reason}")
    try:
        # From here on an interrupt cancels the array, even one that lands
        # as soon as its number is shown, so that nothing keeps running
        # unseen.
        print(f"cohortrun: Slurm job array {job} ({count} tasks"
              + (f", at most {cap} at once" if cap else "") + ")", flush=True)
        wait_for_slurm_job(job)
    except (KeyboardInterrupt, Terminated):
        cancel_slurm_job(job)
        raise


def cancel_slurm_job(job):
    """Cancel a job array, trying again while the controller is busy."""
    scancel = shutil.which("scancel") or "scancel"
    for attempt in range(10):
        result = subprocess.run([scancel, job], stdin=subprocess.DEVNULL,
                                capture_output=True, text=True)
        if result.returncode == 0:
            print(f"cohortrun: interrupted; cancelled Slurm job array {job}", file=sys.stderr)
            return
        time.sleep(0.5)
    reason = (result.stderr.strip().splitlines() or ["no reason given"])[-1]
    print(f"cohortrun: interrupted; could not cancel Slurm job array {job}: {reason}",
          file=sys.stderr)


def wait_for_slurm_job(job):
    """Wait until no task of the job array is pending or running."""
    squeue = shutil.which("squeue")
    if not squeue:
        raise CohortError("squeue is not installed (package slurm-client)")
    delay = 0.2
    while True:
        result = subprocess.run([squeue, "-h", "-j", job, "-o", "%i"],
                                capture_output=True, text=True)
        if result.returncode == 0 and not result.stdout.strip():
            return
        if result.returncode != 0 and "Invalid job id" in result.stderr:
            return
        time.sleep(delay)
        delay = min(delay * 1.5, 2.0)


# ------------------------------------------------------------ the run

def main(argv):
    if argv[:1] == ["-run-unit"]:
        if len(argv) != 3:
            raise CohortError("-run-unit needs PLAN and TASK")
        return run_unit(argv[1], argv[2])
    opts = parse_args(argv)
    out = os.path.abspath(opts.out or os.path.join(opts.bids, "derivatives", "kova"))
    units = KINDS[opts.kind](opts, out, opts.bindir)
    if not units:
        raise CohortError(f"no work units in {opts.bids} for {opts.kind}")
    complete = [is_complete(u) for u in units]
    if opts.list_only:
        for unit, done in zip(units, complete):
            print(f"{unit['id']}\t{'complete' if done else 'to do'}\t{shlex.join(unit['argv'])}")
        return 0
    todo = [i for i, done in enumerate(complete) if opts.redo or not done]
    logs = os.path.join(out, "logs")
    os.makedirs(logs, exist_ok=True)
    dataset_description(out, opts.bids)
    if todo:
        plan_path = os.path.join(logs, "cohortrun-plan.json")
        write_json(plan_path, {"cwd": os.getcwd(), "units": units, "tasks": todo})
        if opts.slurm:
            run_slurm(plan_path, len(todo), opts.cap, opts.sbatch, logs)
        else:
            run_parallel(plan_path, len(todo), opts.jobs or len(os.sched_getaffinity(0)), logs)
    return summarize(units, todo)


def summarize(units, todo):
    ran = set(todo)
    done = [u for i, u in enumerate(units) if i in ran and is_complete(u)]
    failed = [u for i, u in enumerate(units) if i in ran and not is_complete(u)]
    skipped = len(units) - len(ran)
    print(f"cohortrun: {len(units)} units: {len(done)} done, {skipped} skipped, "
          f"{len(failed)} failed")
    for unit in failed:
        print(f"cohortrun: failed: {unit['id']} ({unit['source_rel']}): "
              f"{last_status(unit['log'])}, log {unit['log']}")
    return 1 if failed else 0


def last_status(log):
    try:
        with open(log) as f:
            lines = f.read().splitlines()
    except OSError:
        return "no log (the task never ran)"
    status = [l for l in lines if l.startswith("# exit status ")]
    if not status:
        return "ended without an exit status (killed?)"
    body = [l for l in lines if not l.startswith("# ")]
    reason = body[-1].strip() if body else ""
    return status[-1][2:] + (f": {reason}" if reason else "")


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


if __name__ == "__main__":
    for s in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, on_signal)
    try:
        sys.exit(main(sys.argv[1:]))
    except CohortError as e:
        print(f"{PROGRAM}: {e}", file=sys.stderr)
        sys.exit(1)
    except KeyboardInterrupt:
        die_of(signal.SIGINT)
    except Terminated as e:
        die_of(e.signum)
