#!/usr/bin/python3
"""cohortrun on a synthetic BIDS study, run for real through GNU parallel
and through a one-node Slurm cluster started by scripts/slurm-cluster.sh.

Usage: test_cohortrun.py BUILD_DIR SOURCE_DIR [unittest arguments]
"""

import fcntl
import json
import os
import re
import shutil
import signal
import subprocess
import time
import sys
import tempfile
import unittest

import nibabel as nib
import numpy as np

BUILD = SOURCE = None
FIT_OPTIONS = []


def cohortrun(*args, cwd=None, env=None):
    return subprocess.run([os.path.join(BUILD, "bin", "cohortrun"), *args], cwd=cwd,
                          env=env, capture_output=True, text=True, timeout=300)


def save(img, path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    nib.save(img, path)


def bold_image(seed, tr=2.0, tr_unit="sec", shape=(6, 6, 3), nt=16):
    """A small series: baseline + decaying exponential + noise, TR in the header."""
    rng = np.random.default_rng(seed)
    t = np.arange(nt) * 2.0
    base = rng.uniform(500, 2000, shape)
    data = base[..., None] * (1 + 0.05 * np.exp(-t / 10.0)) + rng.normal(0, 5, shape + (nt,))
    img = nib.Nifti1Image(data.astype(np.float32), np.diag([3.0, 3.0, 4.0, 1.0]))
    zooms = list(img.header.get_zooms())
    zooms[3] = tr
    img.header.set_zooms(zooms)
    img.header.set_xyzt_units("mm", tr_unit if tr > 0 else "unknown")
    return img


def label_image(seed, shape=(8, 8, 4)):
    rng = np.random.default_rng(seed)
    lab = np.zeros(shape, np.int16)
    lab[1:-1, 1:-1, 1:-1] = 1
    lab[3:5, 3:5, 1:3] = 2 + rng.integers(0, 2)
    return nib.Nifti1Image(lab, np.diag([2.0, 2.0, 2.0, 1.0]))


def write_json(path, value):
    with open(path, "w") as f:
        json.dump(value, f)


def read_json(path):
    with open(path) as f:
        return json.load(f)


def read_text(path):
    with open(path) as f:
        return f.read()


FAKE_PROGRAM = """#!/bin/sh
# Stands in for krvex and voxdepth: copies its input to its output after
# FAKE_SLEEP seconds.
sleep "${FAKE_SLEEP:-0}"
while [ $# -gt 0 ]; do
  case "$1" in
    -i|-input) in="$2"; shift ;;
    -o|-prefix) out="$2"; shift ;;
  esac
  shift
done
cp "$in" "$out"
"""


def fake_bin(folder):
    """A -bin folder whose krvex and voxdepth copy input to output."""
    os.makedirs(folder)
    path = os.path.join(folder, "voxdepth")
    with open(path, "w") as f:
        f.write(FAKE_PROGRAM)
    os.chmod(path, 0o755)
    os.symlink("voxdepth", os.path.join(folder, "krvex"))
    return folder


def label_study(root, subjects=4):
    os.makedirs(root)
    write_json(os.path.join(root, "dataset_description.json"),
               {"Name": "t", "BIDSVersion": "1.8.0"})
    for i in range(1, subjects + 1):
        save(label_image(i), os.path.join(root, f"sub-{i:02d}", "anat", f"sub-{i:02d}_dseg.nii.gz"))
    return root


def assert_one_line_errors(test, r):
    """No traceback; every line on standard error is cohortrun's own."""
    test.assertNotIn("Traceback", r.stdout + r.stderr)
    for line in r.stderr.splitlines():
        test.assertTrue(line.startswith("** cohortrun: "), r.stderr)


def truncate(path):
    with open(path, "rb") as f:
        raw = f.read()
    with open(path, "wb") as f:
        f.write(raw[: len(raw) // 2])


class Study:
    """Six subjects: sub-02's header has no time step (the sidecar has it),
    sub-04's series is a truncated .nii.gz, sub-06's is in a session folder."""

    BROKEN = "sub-04"

    def __init__(self, root):
        self.root = root
        os.makedirs(root)
        write_json(os.path.join(root, "dataset_description.json"),
                   {"Name": "test", "BIDSVersion": "1.8.0"})
        write_json(os.path.join(root, "task-rest_bold.json"), {"RepetitionTime": 2.0})
        self.bold = {}
        for i in range(1, 7):
            sub = f"sub-{i:02d}"
            func = os.path.join(root, sub, "ses-a" if i == 6 else "", "func")
            stem = f"{sub}_ses-a_task-rest" if i == 6 else f"{sub}_task-rest"
            path = os.path.join(func, stem + "_bold.nii.gz")
            save(bold_image(i, tr=0.0 if i == 2 else 2.0), path)
            write_json(os.path.join(func, stem + "_bold.json"), {"RepetitionTime": 2.0})
            save(label_image(i), os.path.join(root, sub, "anat", f"{sub}_dseg.nii.gz"))
            self.bold[sub] = path
        truncate(self.bold[self.BROKEN])

    def repair(self):
        save(bold_image(4), self.bold[self.BROKEN])

    def output(self, sub):
        ses = "ses-a" if sub == "sub-06" else ""
        stem = f"{sub}_ses-a_task-rest" if ses else f"{sub}_task-rest"
        return os.path.join(self.root, "derivatives", "kova", sub, ses, "func",
                            stem + "_desc-expfit_maps.nii.gz")


def data(path):
    return np.asarray(nib.load(path).dataobj)


class CohortScenario:
    """The scenario both engines must pass; ENGINE holds cohortrun's options."""

    ENGINE = []

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="cohortrun-test.")
        self.study = Study(os.path.join(self.tmp, "bids"))

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def run_fit(self):
        return cohortrun(*self.ENGINE, self.study.root, "fit", "--", *FIT_OPTIONS,
                         cwd=self.tmp, env=self.env())

    def env(self):
        return None

    def direct_fit(self, sub, extra=()):
        out = os.path.join(self.tmp, f"direct-{sub}.nii.gz")
        r = subprocess.run([os.path.join(BUILD, "bin", "krvex"), "-fit", "-input",
                            self.study.bold[sub], "-prefix", out, *extra, *FIT_OPTIONS],
                           capture_output=True, text=True, cwd=self.tmp)
        self.assertEqual(r.returncode, 0, r.stderr)
        return data(out)

    def test_broken_subject_reported_then_redone_alone(self):
        r = self.run_fit()
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("6 units: 5 done, 0 skipped, 1 failed", r.stdout)
        failed = [l for l in r.stdout.splitlines() if "failed:" in l]
        self.assertEqual(len(failed), 1, r.stdout)
        log = os.path.join(self.study.root, "derivatives", "kova", "logs",
                           "sub-04_task-rest_desc-expfit.log")
        self.assertIn("sub-04_task-rest_desc-expfit", failed[0])
        self.assertIn(log, failed[0])
        self.assertIn("exit status 1", failed[0])
        self.assertIn("# exit status 1", read_text(log))
        self.assertFalse(os.path.exists(self.study.output("sub-04")))

        # Five outputs, each with its sidecar; two spot-checked against a
        # direct run (sub-02 gets its time step from the sidecar).
        for sub in ("sub-01", "sub-02", "sub-03", "sub-05", "sub-06"):
            out = self.study.output(sub)
            self.assertTrue(os.path.isfile(out), out)
            side = read_json(out[: -len(".nii.gz")] + ".json")
            self.assertEqual(side["Program"], "krvex")
            self.assertTrue(side["Version"])
            self.assertIn("-prefix " + out, side["CommandLine"])
        np.testing.assert_array_equal(data(self.study.output("sub-01")), self.direct_fit("sub-01"))
        np.testing.assert_array_equal(data(self.study.output("sub-02")),
                                      self.direct_fit("sub-02", ["-dt", "2"]))
        description = read_json(os.path.join(self.study.root, "derivatives", "kova",
                                             "dataset_description.json"))
        self.assertEqual(description["DatasetType"], "derivative")

        # Repaired, a re-run does that subject only and leaves the others be.
        kept = {s: os.stat(self.study.output(s)).st_mtime_ns for s in ("sub-01", "sub-06")}
        self.study.repair()
        r = self.run_fit()
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("6 units: 1 done, 5 skipped, 0 failed", r.stdout)
        self.assertTrue(os.path.isfile(self.study.output("sub-04")))
        np.testing.assert_array_equal(data(self.study.output("sub-04")), self.direct_fit("sub-04"))
        for sub, mtime in kept.items():
            self.assertEqual(os.stat(self.study.output(sub)).st_mtime_ns, mtime)
        # Over, a run leaves no job array in the lock's record.
        lock = os.path.join(self.study.root, "derivatives", "kova", "logs", "cohortrun.lock")
        self.assertNotIn("slurm_job", read_text(lock))


class ParallelEngine(CohortScenario, unittest.TestCase):
    ENGINE = ["-jobs", "2"]

    def test_depth_maps_match_direct_runs(self):
        r = cohortrun("-jobs", "2", self.study.root, "depth", "--", "-s", cwd=self.tmp)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("6 units: 6 done, 0 skipped, 0 failed", r.stdout)
        out = os.path.join(self.study.root, "derivatives", "kova", "sub-03", "anat",
                           "sub-03_desc-depth_dseg.nii.gz")
        direct = os.path.join(self.tmp, "direct.nii.gz")
        subprocess.run([os.path.join(BUILD, "bin", "voxdepth"), "-i",
                        os.path.join(self.study.root, "sub-03", "anat", "sub-03_dseg.nii.gz"),
                        "-o", direct, "-s"], check=True, capture_output=True)
        np.testing.assert_array_equal(data(out), data(direct))
        side = read_json(out[: -len(".nii.gz")] + ".json")
        self.assertEqual(side["Program"], "voxdepth")
        # What the program says of its map is kept beside the run's keys.
        self.assertEqual(side["SubBricks"][0]["Units"], "mm")
        self.assertEqual(side["RunBy"], "cohortrun")

    def test_a_killed_unit_counts_as_not_done(self):
        # An output without its sidecar (a task killed after the program
        # finished) is redone; so is a sidecar that is not JSON.
        os.remove(self.study.bold["sub-04"])
        shutil.rmtree(os.path.dirname(self.study.bold["sub-04"]))
        r = self.run_fit()
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        os.remove(self.study.output("sub-01")[: -len(".nii.gz")] + ".json")
        with open(self.study.output("sub-03")[: -len(".nii.gz")] + ".json", "w") as f:
            f.write("{half")
        r = self.run_fit()
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("5 units: 2 done, 3 skipped, 0 failed", r.stdout)


    def test_sidecar_name_taken_by_a_folder(self):
        # The unit fails with the reason in its log; the others go on.
        shutil.rmtree(os.path.dirname(self.study.bold["sub-04"]))
        os.makedirs(self.study.output("sub-05")[: -len(".nii.gz")] + ".json")
        r = self.run_fit()
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("5 units: 4 done, 0 skipped, 1 failed", r.stdout)
        self.assertRegex(r.stdout, r"failed: sub-05_task-rest_desc-expfit .*"
                                   r"exists and is not a regular file")


    def test_units_made_with_other_options_are_redone(self):
        root = self.study.root
        r = cohortrun("-jobs", "2", root, "depth", "--", "-s", cwd=self.tmp)
        self.assertIn("6 units: 6 done, 0 skipped, 0 failed", r.stdout)
        r = cohortrun("-list", root, "depth", cwd=self.tmp)
        self.assertEqual({l.split("\t")[1] for l in r.stdout.splitlines()}, {"other options"})
        r = cohortrun("-jobs", "2", root, "depth", cwd=self.tmp)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("6 units: 6 done, 0 skipped, 0 failed", r.stdout)
        out = os.path.join(root, "derivatives", "kova", "sub-02", "anat",
                           "sub-02_desc-depth_dseg.nii.gz")
        direct = os.path.join(self.tmp, "direct.nii.gz")
        subprocess.run([os.path.join(BUILD, "bin", "voxdepth"), "-i",
                        os.path.join(root, "sub-02", "anat", "sub-02_dseg.nii.gz"),
                        "-o", direct], check=True, capture_output=True)
        np.testing.assert_array_equal(data(out), data(direct))
        r = cohortrun("-jobs", "2", root, "depth", cwd=self.tmp)
        self.assertIn("6 units: 0 done, 6 skipped, 0 failed", r.stdout)


class UnitListing(unittest.TestCase):
    """Names, time steps and options of the planned units (cohortrun -list)."""

    def test_names_and_time_steps(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = os.path.join(tmp, "bids")
            os.makedirs(root)
            write_json(os.path.join(root, "task-rest_bold.json"), {"RepetitionTime": 1.25})
            cases = [
                # (file, header TR, unit, sidecar TR, expected output, expected -dt)
                ("sub-a/func/sub-a_task-rest_bold.nii.gz", 2.0, "sec", None,
                 "sub-a/func/sub-a_task-rest_desc-expfit_maps.nii.gz", None),
                ("sub-b/func/sub-b_task-rest_bold.nii", 2500.0, "msec", 9.0,
                 "sub-b/func/sub-b_task-rest_desc-expfit_maps.nii.gz", None),
                ("sub-c/func/sub-c_task-rest_run-2_bold.nii.gz", 0.0, "sec", 3.0,
                 "sub-c/func/sub-c_task-rest_run-2_desc-expfit_maps.nii.gz", "3.0"),
                ("sub-d/ses-x/func/sub-d_ses-x_task-rest_bold.nii.gz", 0.0, "sec", None,
                 "sub-d/ses-x/func/sub-d_ses-x_task-rest_desc-expfit_maps.nii.gz", "1.25"),
            ]
            for rel, tr, unit, side, _, _ in cases:
                path = os.path.join(root, rel)
                save(bold_image(1, tr=tr, tr_unit=unit), path)
                if side is not None:
                    write_json(path.split(".nii")[0] + ".json", {"RepetitionTime": side})
            r = cohortrun("-list", root, "fit", "--", "-signal", "s", "-noise", "n")
            self.assertEqual(r.returncode, 0, r.stderr)
            lines = r.stdout.splitlines()
            self.assertEqual(len(lines), len(cases))
            for (rel, _, _, _, want, dt), line in zip(cases, lines):
                with self.subTest(rel):
                    uid, state, command = line.split("\t")
                    self.assertEqual(state, "to do")
                    self.assertIn(os.path.join(root, "derivatives", "kova", want), command)
                    self.assertTrue(command.endswith("-jobs 1 -signal s -noise n"), command)
                    if dt is None:
                        self.assertNotIn("-dt", command)
                    else:
                        self.assertIn("-dt " + dt, command)

    def test_time_steps_from_the_sidecars_inside_the_study(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = os.path.join(tmp, "bids")
            annex = os.path.join(tmp, "annex")
            os.makedirs(annex)
            write_json(os.path.join(annex, "task-rest_bold.json"), {"RepetitionTime": 7.5})
            os.makedirs(root)
            write_json(os.path.join(root, "task-rest_bold.json"), {"RepetitionTime": 2})
            deep = "[" * 100000 + "]" * 100000
            cases = [
                # (subject, header TR, where the sidecar is and what it holds,
                #  expected -dt or the expected reason the unit fails)
                ("annexed", 0.0, ("sub", '{"RepetitionTime": 3}'), "-dt 3.0"),
                ("inherited", 0.0, None, "-dt 2.0"),
                ("own", 0.0, ("func", '{"RepetitionTime": 0.8}'), "-dt 0.8"),
                ("header", 1.5, ("func", '{"RepetitionTime": 1.5}'), None),
                ("plain", 1.5, ("func", '{"RepetitionTime": 1.5}'), None),  # .gz in name only
                ("disagree", 2.5, ("func", '{"RepetitionTime": 3}'), None),
                ("comma", 0.0, ("sub", '{"RepetitionTime": 3,}'), "error: the sidecar"),
                ("bool", 0.0, ("func", '{"RepetitionTime": true}'), "error: RepetitionTime true"),
                ("text", 0.0, ("func", '{"RepetitionTime": "2"}'), "error: RepetitionTime \"2\""),
                ("negative", 0.0, ("func", '{"RepetitionTime": -2}'), "error: RepetitionTime -2"),
                ("nan", 0.0, ("func", '{"RepetitionTime": NaN}'), "error: RepetitionTime NaN"),
                ("list", 0.0, ("func", '[2]'), "error: the sidecar"),
                ("deep", 2.0, ("func", deep), "nested too deeply"),
                ("dangling", 2.0, ("link", None), "No such file or directory"),
            ]
            for sub, tr, side, _ in cases:
                func = os.path.join(root, f"sub-{sub}", "func")
                image = os.path.join(func, f"sub-{sub}_task-rest_bold.nii.gz")
                if sub == "annexed":  # the layout of git-annex: a link into a store
                    target = os.path.join(annex, f"sub-{sub}_task-rest_bold.nii.gz")
                    save(bold_image(1, tr=tr), target)
                    os.makedirs(func)
                    os.symlink(target, image)
                elif sub == "plain":
                    save(bold_image(1, tr=tr), image[: -len(".gz")])
                    os.rename(image[: -len(".gz")], image)
                else:
                    save(bold_image(1, tr=tr), image)
                if side is None:
                    continue
                where, text = side
                json_name = f"sub-{sub}_task-rest_bold.json"
                folder = os.path.dirname(func) if where == "sub" else func
                if where == "link":
                    os.symlink(os.path.join(tmp, "gone.json"), os.path.join(folder, json_name))
                    continue
                with open(os.path.join(folder, json_name), "w") as f:
                    f.write(text)
            r = cohortrun("-list", root, "fit")
            self.assertEqual(r.returncode, 0, r.stderr)
            assert_one_line_errors(self, r)
            states = {l.split("\t")[0].split("_")[0]: l for l in r.stdout.splitlines()}
            for sub, _, _, want in cases:
                with self.subTest(sub):
                    line = states[f"sub-{sub}"]
                    if want is None:
                        self.assertNotIn("-dt", line)
                        self.assertIn("\tto do\t", line)
                    elif want.startswith("-dt"):
                        self.assertIn(want + " ", line)
                        self.assertEqual(line.count("-dt"), 1, line)
                    else:
                        self.assertIn("error: ", line)
                        self.assertIn(want.replace("error: ", ""), line)
            self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
            self.assertIn("sub-disagree", r.stderr)
            self.assertIn("time step 2.5 s differs from the sidecar's RepetitionTime 3 s",
                          r.stderr)

    def test_label_pattern_and_desc(self):
        with tempfile.TemporaryDirectory() as tmp:
            for sub in ("sub-1", "sub-2"):
                save(label_image(1), os.path.join(tmp, sub, "anat", f"{sub}_desc-aseg_dseg.nii.gz"))
                save(label_image(1), os.path.join(tmp, sub, "anat", f"{sub}_dseg.nii.gz"))
            r = cohortrun("-list", "-labels", "sub-*/anat/*_desc-aseg_dseg.nii.gz",
                          "-participant", "2", tmp, "depth")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout.split("\t")[0], "sub-2_desc-asegDepth")
            self.assertIn("sub-2/anat/sub-2_desc-asegDepth_dseg.nii.gz", r.stdout)


class CommandLineErrors(unittest.TestCase):
    def test_one_line_and_exit_1(self):
        with tempfile.TemporaryDirectory() as tmp:
            empty = os.path.join(tmp, "empty")
            os.makedirs(empty)
            cases = [
                (["-bogus", tmp, "fit"], "unknown option -bogus"),
                ([os.path.join(tmp, "none"), "fit"], "not a folder"),
                ([tmp, "smooth"], "unknown kind of work 'smooth'"),
                ([tmp], "need BIDS_DIR"),
                (["-jobs", "0", tmp, "fit"], "-jobs needs a positive whole number"),
                (["-cap", "2", tmp, "fit"], "-cap and -sbatch go with -slurm"),
                (["-participant", "09", tmp, "fit"], "no such subject"),
                ([empty, "depth"], "no work units"),
                (["-jobs"], "option -jobs needs a value"),
                ([tmp, "fit", "--", "-prefix", "x"], "'-prefix' after -- would choose"),
                ([tmp, "fit", "--", "--input=x"], "'--input=x' after -- would choose"),
                ([tmp, "fit", "--", "-overwrite"], "'-overwrite' after -- would choose"),
                ([tmp, "depth", "--", "-o", "x"], "'-o' after -- would choose"),
                ([tmp, "depth", "--", "-sd"], "'-sd' after -- would choose"),
                (["-slurm", "-sbatch", "--array=0-14", tmp, "fit"],
                 "cohortrun sets --array itself"),
                (["-slurm", "-sbatch", "-a0-3", tmp, "fit"], "cohortrun sets -a0-3 itself"),
                (["-slurm", "-sbatch", "--output=x", tmp, "fit"], "sets --output itself"),
                (["-slurm", "-sbatch", "main", tmp, "fit"], "not an sbatch option"),
                ([empty, os.path.join(tmp, "out"), "participant"],
                 "holds no dataset_description.json"),
                ([tmp, os.path.join(tmp, "out"), "subject"], "unknown analysis level 'subject'"),
                (["--kind", "smooth", tmp, "o", "group"], "unknown kind of work 'smooth'"),
                (["-out", "x", tmp, "o", "group"], "OUTPUT_DIR is given; leave out -out"),
                (["--participant_label", "--kind", "fit", tmp, "o", "group"],
                 "--participant_label needs one or more subject labels"),
                (["--kind", "depth", tmp, "depth"], "--kind goes with"),
                (["-out", tmp + "/.", tmp, "depth"], "the output folder is the study itself"),
            ]
            for args, message in cases:
                with self.subTest(args=args):
                    r = cohortrun(*args)
                    self.assertEqual(r.returncode, 1)
                    self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                    self.assertIn(message, r.stderr)
                    self.assertEqual(r.stdout, "")

    def test_outputs_that_would_be_one_file(self):
        # Session folders whose file names leave out the session entity.
        with tempfile.TemporaryDirectory() as tmp:
            for ses in ("ses-a", "ses-b"):
                save(label_image(1), os.path.join(tmp, "sub-01", ses, "anat", "sub-01_dseg.nii.gz"))
            save(label_image(1), os.path.join(tmp, "sub-01", "anat", "sub-01_dseg.nii.gz"))
            for args in (["-list"], ["-jobs", "1"]):
                r = cohortrun(*args, tmp, "depth")
                self.assertEqual(r.returncode, 1)
                self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                self.assertRegex(r.stderr, r"^\*\* cohortrun: sub-01/.*sub-01_dseg.nii.gz and "
                                           r"sub-01/.*would both write .*sub-01_desc-depth_dseg")
                self.assertFalse(os.path.exists(os.path.join(tmp, "derivatives")))

    def test_help_and_version(self):
        for flag in ("-help", "-h", "--help"):
            r = cohortrun(flag)
            self.assertEqual(r.returncode, 0)
            self.assertTrue(r.stdout.startswith("Usage: cohortrun"))
        for flag in ("-version", "--version"):
            r = cohortrun(flag)
            self.assertEqual((r.returncode, r.stdout.split()[0]), (0, "cohortrun"))


def lock_is_free(path):
    with open(path) as f:
        try:
            fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return True
        except BlockingIOError:
            return False


class Mount:
    """A small tmpfs for a test (root only); None when it cannot be had."""

    @staticmethod
    def make(folder, size="256k"):
        os.makedirs(folder)
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0755", "tmpfs",
                            folder], capture_output=True)
        return folder if r.returncode == 0 else None

    @staticmethod
    def remove(folder):
        subprocess.run(["umount", folder], capture_output=True)


class CarelessUse(unittest.TestCase):
    """Runs at once, killed runs, hostile names and folders: one line and
    exit status 1, never a traceback; no run reads another's plan.  The
    programs are stand-ins that copy their input (FAKE_SLEEP seconds each)."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="cohortrun-careless.")
        self.bin = fake_bin(os.path.join(self.tmp, "bin"))
        self.root = label_study(os.path.join(self.tmp, "bids"))
        self.out = os.path.join(self.root, "derivatives", "kova")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def run_depth(self, *args, sleep=0, out=None):
        env = dict(os.environ, FAKE_SLEEP=str(sleep))
        return cohortrun("-bin", self.bin, *args, *(["-out", out] if out else []), self.root,
                         "depth", cwd=self.tmp, env=env)

    def test_runs_at_once_and_after_a_kill(self):
        env = dict(os.environ, FAKE_SLEEP="2")
        lock = os.path.join(self.out, "logs", "cohortrun.lock")
        first = subprocess.Popen([os.path.join(BUILD, "bin", "cohortrun"), "-bin", self.bin,
                                  "-jobs", "2", self.root, "depth"], cwd=self.tmp, env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while not (os.path.exists(lock) and f"pid {first.pid} " in read_text(lock)):
            self.assertLess(time.monotonic(), deadline, "the first run took no lock")
            time.sleep(0.05)
        # A second run while the first runs is refused.
        r = self.run_depth("-redo")
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertEqual(r.stdout, "")
        self.assertRegex(r.stderr, rf"^\*\* cohortrun: {self.out} is in use by another "
                                   rf"cohortrun run \(pid {first.pid} since .*\n$")
        # Killed, the first run leaves GNU parallel and its tasks running:
        # they keep the folder until they end.
        first.kill()
        first.wait()
        r = self.run_depth()
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("is in use by another cohortrun run", r.stderr)
        deadline = time.monotonic() + 60
        while not lock_is_free(lock):
            self.assertLess(time.monotonic(), deadline, "the orphaned tasks never ended")
            time.sleep(0.1)
        r = self.run_depth()
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertRegex(r.stdout, r"4 units: \d done, \d skipped, 0 failed")
        r = self.run_depth("-list")
        self.assertEqual({l.split("\t")[1] for l in r.stdout.splitlines()}, {"complete"})
        self.assertEqual(glob_plans(self.out), [])

    def test_tasks_read_their_own_plan(self):
        # Each run's plan is named by the run and removed at its end; a task
        # given a plan that is gone says so in one line.
        r = self.run_depth()
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(glob_plans(self.out), [])
        task = subprocess.run([os.path.join(BUILD, "bin", "cohortrun"), "-run-unit",
                               os.path.join(self.out, "logs", "cohortrun-plan.gone.json"), "0"],
                              capture_output=True, text=True)
        self.assertEqual(task.returncode, 1)
        self.assertRegex(task.stderr, r"^\*\* cohortrun: cannot read the plan .*gone.json: "
                                      r"No such file or directory\n$")

    def test_file_name_that_is_not_utf8(self):
        anat = os.path.join(self.root, "sub-02", "anat").encode()
        bad = os.path.join(anat, b"sub-02_acq-\xff_dseg.nii.gz")
        shutil.copy(os.path.join(anat, b"sub-02_dseg.nii.gz"), bad)
        for attempt in range(2):
            r = self.run_depth()
            self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
            assert_one_line_errors(self, r)
            self.assertIn("5 units: " + ("4 done, 0" if attempt == 0 else "0 done, 4"), r.stdout)
            self.assertRegex(r.stdout, r"failed: sub-02_acq-\\xff_desc-depth .*not UTF-8")
        r = self.run_depth("-list")
        self.assertEqual(r.returncode, 0)
        self.assertIn("error: the file name is not UTF-8", r.stdout)

    def test_output_folder_read_only_or_full(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a small file system needs root")
        mnt = Mount.make(os.path.join(self.tmp, "mnt"))
        if mnt is None:
            self.skipTest("cannot mount a tmpfs here")
        try:
            # Read-only: one line naming the file system.
            subprocess.run(["mount", "-o", "remount,ro", mnt], check=True)
            r = self.run_depth(out=os.path.join(mnt, "kova"))
            self.assertEqual(r.returncode, 1)
            self.assertRegex(r.stderr, rf"^\*\* cohortrun: {mnt}/kova.*: Read-only file "
                                       r"system\n$")
            subprocess.run(["mount", "-o", "remount,rw", mnt], check=True)
            # Full, or nearly: whatever the room left, no traceback, and the
            # units counted done are complete.
            filler = os.path.join(mnt, "filler")
            for pages in (0, 1, 2, 4, 8, 16, 32):
                with self.subTest(free_pages=pages):
                    shutil.rmtree(os.path.join(mnt, "kova"), ignore_errors=True)
                    fill(filler, pages)
                    r = self.run_depth(out=os.path.join(mnt, "kova"))
                    assert_one_line_errors(self, r)
                    if pages == 0:
                        self.assertEqual(r.returncode, 1)
                        self.assertIn("No space left on device", r.stderr)
                    listing = self.run_depth("-list", out=os.path.join(mnt, "kova"))
                    complete = sum(1 for l in listing.stdout.splitlines()
                                   if l.split("\t")[1] == "complete")
                    m = re.search(r"4 units: (\d) done", r.stdout)
                    self.assertEqual(complete, int(m.group(1)) if m else 0, r.stdout + r.stderr)
                    self.assertEqual(r.returncode, 0 if complete == 4 else 1)
        finally:
            Mount.remove(mnt)


def glob_plans(out):
    logs = os.path.join(out, "logs")
    return [n for n in os.listdir(logs) if n.startswith("cohortrun-plan")]


def fill(path, free_pages):
    """Fill a file system with PATH but FREE_PAGES pages of 4 KiB."""
    if os.path.exists(path):
        os.remove(path)
    st = os.statvfs(os.path.dirname(path))
    size = max(st.f_bavail * st.f_frsize - free_pages * 4096, 0)
    with open(path, "wb") as f:
        try:
            f.write(b"\0" * size)
        except OSError:
            pass


class BidsApp(unittest.TestCase):
    """BIDS_DIR OUTPUT_DIR participant|group: the group table's figures
    against the maps read here."""

    def test_participant_then_group(self):
        with tempfile.TemporaryDirectory() as tmp:
            study = Study(os.path.join(tmp, "bids"))
            out = os.path.join(tmp, "out")
            r = cohortrun(study.root, out, "participant", "--participant_label", "01", "sub-03",
                          "06", "--", *FIT_OPTIONS, cwd=tmp)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertIn("3 units: 3 done, 0 skipped, 0 failed", r.stdout)
            description = read_json(os.path.join(out, "dataset_description.json"))
            self.assertEqual(description["DatasetType"], "derivative")
            self.assertEqual(description["GeneratedBy"][0]["Name"], "cohortrun")

            r = cohortrun(study.root, out, "group", cwd=tmp)
            self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
            table = os.path.join(out, "group_desc-expfit_summary.tsv")
            self.assertIn(table, r.stdout)
            lines = read_text(table).splitlines()
            header = lines[0].split("\t")
            rows = {row[0]: dict(zip(header, row)) for row in (l.split("\t") for l in lines[1:])}
            self.assertEqual(sorted(rows), [f"sub-{i:02d}" for i in range(1, 7)])
            columns = read_json(os.path.join(out, "group_desc-expfit_summary.json"))
            self.assertEqual(sorted(columns), sorted(header))
            for name in ("voxels_fitted", "r2_median", "signal:b_at_lower",
                         "noise:constant_at_upper"):
                self.assertIn(name, header)
            for sub in ("sub-02", "sub-04", "sub-05"):
                self.assertEqual((rows[sub]["status"], rows[sub]["r2_median"]), ("to do", "n/a"))
            self.assertEqual(rows["sub-06"]["session_id"], "ses-a")
            for sub in ("sub-01", "sub-03", "sub-06"):
                with self.subTest(sub):
                    row = rows[sub]
                    self.assertEqual(row["status"], "complete")
                    maps = nib.load(study.output(sub).replace(os.path.join(
                        study.root, "derivatives", "kova"), out))
                    labels = maps.header.extensions[0].get_content().decode().split("\n")[1:]
                    values = np.asarray(maps.dataobj).reshape(-1, maps.shape[-1])
                    core = [labels.index(l) for l in labels if l.startswith(("noise:", "signal:"))
                            or l in ("RSS", "R2")]
                    fitted = np.any(values[:, core] != 0, axis=1)
                    r2 = values[fitted, labels.index("R2")]
                    rate = values[fitted, labels.index("signal:b")]
                    self.assertEqual(int(row["voxels_fitted"]), fitted.sum())
                    self.assertAlmostEqual(float(row["r2_median"]), np.median(r2), places=5)
                    # -sbound 1 -0.5 0: krvex counts a rate at a bound when it
                    # is within a small part of the range (1e-6 to 1e-4).
                    for column, near in (("signal:b_at_lower", lambda d: rate <= -0.5 + d),
                                         ("signal:b_at_upper", lambda d: rate >= -d)):
                        value = float(row[column])
                        self.assertGreaterEqual(value, np.mean(near(0.5e-6)) - 1e-6, column)
                        self.assertLessEqual(value, np.mean(near(0.5e-4)) + 1e-6, column)
                    self.assertEqual(row["voxels_failed"], "0")

            r = cohortrun(study.root, out, "participant", "--", *FIT_OPTIONS, cwd=tmp)
            self.assertIn("6 units: 2 done, 3 skipped, 1 failed", r.stdout)
            r = cohortrun(study.root, out, "group", "--kind", "depth", cwd=tmp)
            self.assertEqual(r.returncode, 1)
            self.assertIn("6 units, 0 complete", r.stdout)

            # A damaged output: a warning and its row says so.
            truncate(study.output("sub-01").replace(os.path.join(study.root, "derivatives",
                                                                 "kova"), out))
            r = cohortrun(study.root, out, "group", cwd=tmp)
            self.assertEqual(r.returncode, 1)
            self.assertRegex(r.stderr, r"^\*\* cohortrun: warning: sub-01_task-rest_desc-expfit: "
                                       r"cannot read [^\n]*\n$")
            self.assertIn("\tunreadable\t", read_text(table).splitlines()[1])
            self.assertIn("6 units, 4 complete", r.stdout)


class SlurmEngine(CohortScenario, unittest.TestCase):
    """The same scenario as a Slurm job array on a one-node cluster."""

    ENGINE = ["-slurm", "-cap", "2", "-sbatch", "--job-name=cohort-test"]

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("the one-node Slurm cluster runs as root")
        cls.cluster = tempfile.mkdtemp(prefix="cohortrun-slurm.")
        cls.cluster_env = dict(os.environ, KOVA_SLURM_PORT=os.environ.get("KOVA_SLURM_PORT", "6917"))
        try:
            cls.start_cluster()
        except AssertionError:
            shutil.rmtree(cls.cluster, ignore_errors=True)
            raise
        cls.cluster_env["SLURM_CONF"] = os.path.join(cls.cluster, "slurm.conf")

    @classmethod
    def start_cluster(cls):
        r = subprocess.run([os.path.join(SOURCE, "scripts", "slurm-cluster.sh"), "start",
                            cls.cluster], env=cls.cluster_env, capture_output=True, text=True,
                           timeout=120)
        if r.returncode != 0:
            cls.stop_cluster()
            raise AssertionError("the cluster did not start: " + r.stderr)

    @classmethod
    def stop_cluster(cls):
        subprocess.run([os.path.join(SOURCE, "scripts", "slurm-cluster.sh"), "stop", cls.cluster],
                       env=cls.cluster_env, capture_output=True)

    @classmethod
    def tearDownClass(cls):
        cls.stop_cluster()
        shutil.rmtree(cls.cluster, ignore_errors=True)

    def env(self):
        return self.cluster_env

    def test_interrupt_cancels_the_array(self):
        # Tasks held back for ten minutes; an interrupt while waiting
        # cancels them and ends cohortrun by the signal.
        p = subprocess.Popen([os.path.join(BUILD, "bin", "cohortrun"), "-slurm", "-sbatch",
                              "--begin=now+600", self.study.root, "depth"], cwd=self.tmp,
                             env=self.cluster_env, stdout=subprocess.PIPE, text=True)
        line = p.stdout.readline()
        self.assertIn("Slurm job array", line)
        job = line.split("array ")[1].split()[0]
        p.send_signal(signal.SIGINT)
        self.assertEqual(p.wait(timeout=60), -signal.SIGINT)
        p.stdout.close()
        lock = os.path.join(self.study.root, "derivatives", "kova", "logs", "cohortrun.lock")
        self.assertNotIn("slurm_job", read_text(lock))
        # The controller takes the cancellation in its own time: give it a
        # few seconds on a busy machine.
        deadline = time.monotonic() + 20
        while True:
            r = subprocess.run(["squeue", "-h", "-j", job], env=self.cluster_env,
                               capture_output=True, text=True)
            if r.stdout.strip() == "" or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        self.assertEqual(r.stdout.strip(), "")

    def test_lost_controller_ends_the_wait(self):
        # Tasks held back; the cluster stops.  cohortrun gives up after the
        # time given, in one line, and the next run is told of the array;
        # terminated meanwhile, it tries to cancel for a few seconds only.
        for case in ("gives up", "terminated"):
            with self.subTest(case):
                self.lose_the_controller(case == "terminated")

    def lose_the_controller(self, terminate):
        env = dict(self.cluster_env, COHORTRUN_CONTROLLER_WAIT="300" if terminate else "3")
        p = subprocess.Popen([os.path.join(BUILD, "bin", "cohortrun"), "-slurm", "-sbatch",
                              "--begin=now+600", self.study.root, "depth"], cwd=self.tmp,
                             env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = p.stdout.readline()
        self.assertIn("Slurm job array", line)
        job = line.split("array ")[1].split()[0]
        try:
            self.stop_cluster()
            stopped = time.monotonic()
            if terminate:
                time.sleep(1)
                p.send_signal(signal.SIGTERM)
            out, err = p.communicate(timeout=120)
            self.assertLess(time.monotonic() - stopped, 60)
            self.assertEqual(out, "")
            if terminate:
                self.assertEqual(p.returncode, -signal.SIGTERM, err)
                self.assertRegex(err, r"^\*\* cohortrun: interrupted; could not cancel Slurm "
                                      rf"job array {job}: [^\n]*\n$")
                return
            self.assertEqual(p.returncode, 1, err)
            self.assertRegex(err, r"^\*\* cohortrun: the Slurm controller has not answered for "
                                  rf"3 s \(squeue: .*\); gave up waiting for job array {job},"
                                  r"[^\n]*\n$")
            self.assertFalse(os.path.exists(os.path.join(self.study.root, "derivatives", "kova",
                                                         "sub-01")))
            r = cohortrun("-slurm", self.study.root, "depth", cwd=self.tmp, env=env)
            self.assertEqual(r.returncode, 1)
            self.assertRegex(r.stderr, rf"^\*\* cohortrun: .* is in use by Slurm job array {job} "
                                       r"of an earlier run, which may still be queued \(the "
                                       r"controller does not answer\); [^\n]*\n$")
        finally:
            p.kill()
            p.wait()
            self.start_cluster()
            subprocess.run(["scancel", job], env=self.cluster_env, capture_output=True)

    def test_sbatch_refusal_is_one_line(self):
        r = cohortrun("-slurm", "-sbatch", "--partition=nosuch", self.study.root, "depth",
                      cwd=self.tmp, env=self.cluster_env)
        self.assertEqual(r.returncode, 1)
        self.assertIn("sbatch refused the job array", r.stderr)
        self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)


if __name__ == "__main__":
    BUILD, SOURCE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    plug = os.path.join(BUILD, "plugins-out")
    FIT_OPTIONS = ["-signal", os.path.join(plug, "fitmod_expo.so"),
                   "-noise", os.path.join(plug, "fitmod_lin.so"), "-sbound", "1", "-0.5", "0"]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
