#!/usr/bin/python3
"""cohortrun on a synthetic BIDS study, run for real through GNU parallel
and through a one-node Slurm cluster started by scripts/slurm-cluster.sh.

Usage: test_cohortrun.py BUILD_DIR SOURCE_DIR [unittest arguments]
"""

import json
import os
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
            ]
            for args, message in cases:
                with self.subTest(args=args):
                    r = cohortrun(*args)
                    self.assertEqual(r.returncode, 1)
                    self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                    self.assertIn(message, r.stderr)
                    self.assertEqual(r.stdout, "")

    def test_help_and_version(self):
        for flag in ("-help", "-h", "--help"):
            r = cohortrun(flag)
            self.assertEqual(r.returncode, 0)
            self.assertTrue(r.stdout.startswith("Usage: cohortrun"))
        for flag in ("-version", "--version"):
            r = cohortrun(flag)
            self.assertEqual((r.returncode, r.stdout.split()[0]), (0, "cohortrun"))


class SlurmEngine(CohortScenario, unittest.TestCase):
    """The same scenario as a Slurm job array on a one-node cluster."""

    ENGINE = ["-slurm", "-cap", "2", "-sbatch", "--job-name=cohort-test"]

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("the one-node Slurm cluster runs as root")
        cls.cluster = tempfile.mkdtemp(prefix="cohortrun-slurm.")
        cls.cluster_env = dict(os.environ, KOVA_SLURM_PORT=os.environ.get("KOVA_SLURM_PORT", "6917"))
        r = subprocess.run([os.path.join(SOURCE, "scripts", "slurm-cluster.sh"), "start",
                            cls.cluster], env=cls.cluster_env, capture_output=True, text=True,
                           timeout=120)
        if r.returncode != 0:
            subprocess.run([os.path.join(SOURCE, "scripts", "slurm-cluster.sh"), "stop",
                            cls.cluster], env=cls.cluster_env)
            raise AssertionError("the cluster did not start: " + r.stderr)
        cls.cluster_env["SLURM_CONF"] = os.path.join(cls.cluster, "slurm.conf")

    @classmethod
    def tearDownClass(cls):
        subprocess.run([os.path.join(SOURCE, "scripts", "slurm-cluster.sh"), "stop", cls.cluster],
                       env=cls.cluster_env, capture_output=True)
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
