#!/usr/bin/python3
"""Generated BIDS trees and sidecars thrown at cohortrun's listing of fit
units (the study's folders, sidecar inheritance, header time steps): it
raises nothing but its own one-line error, and every unit gets the time
step a plain reading of the inheritance rule gives, or fails with a reason.
An output beside a generated sidecar is complete only when the sidecar
holds cohortrun's keys with the unit's own command line.

Usage: test_cohortrun_properties.py BUILD_DIR [unittest arguments]

COHORTRUN_PROPERTY_EXAMPLES sets the number of generated studies (default
120; a long run takes thousands).
"""

import importlib.machinery
import importlib.util
import json
import math
import os
import shutil
import signal
import sys
import tempfile
import unittest

import nibabel as nib
import numpy as np
from hypothesis import HealthCheck, given, settings, strategies as st
from hypothesis.configuration import set_hypothesis_home_dir

cohortrun = None  # the module, loaded from BUILD_DIR/bin/cohortrun
EXAMPLES = int(os.environ.get("COHORTRUN_PROPERTY_EXAMPLES", "120"))

LEVELS = ("root", "subject", "session", "func")

# JSON values for RepetitionTime, valid and not.
json_scalar = st.one_of(st.none(), st.booleans(), st.integers(-10**30, 10**30),
                        st.floats(allow_nan=True, allow_infinity=True),
                        st.sampled_from([0.5, 2.0, 3, 1e-3, 1e300]), st.text(max_size=5))
json_value = st.recursive(json_scalar, lambda inner: st.one_of(
    st.lists(inner, max_size=3), st.dictionaries(st.text(max_size=4), inner, max_size=3)),
    max_leaves=6)

# A sidecar: JSON holding (or not) a RepetitionTime, or something that
# cannot be read as one.
BROKEN = {
    "trailing comma": b'{"RepetitionTime": 3,}',
    "truncated": b'{"RepetitionTime": 3',
    "not utf-8": b'{"RepetitionTime": 3, "x": "\xff"}',
    "empty": b"",
    "deep": b"[" * 100000 + b"]" * 100000,
    "deep object": b'{"a":' * 5000 + b"1" + b"}" * 5000,
    "array": b"[2]",
    "huge number": b'{"RepetitionTime": 1' + b"0" * 5000 + b"}",
}
sidecar = st.one_of(
    st.builds(lambda tr, other: ("json", dict(other, RepetitionTime=tr)), json_value,
              st.dictionaries(st.sampled_from(["TaskName", "EchoTime"]), json_scalar)),
    st.builds(lambda other: ("json", other),
              st.dictionaries(st.sampled_from(["TaskName", "EchoTime"]), json_scalar)),
    st.sampled_from(sorted(BROKEN)).map(lambda k: ("broken", k)),
    st.just(("dangling link", None)),
    st.just(("folder", None)),
    st.just(("pipe", None)),   # would block whoever opens it
)

subject = st.fixed_dictionaries({
    "label": st.text(st.characters(whitelist_categories=("Lu", "Ll", "Nd")), min_size=1,
                     max_size=4),
    "session": st.one_of(st.none(), st.sampled_from(["a", "b1"])),
    "header_tr": st.sampled_from([0.0, 2.0, 2.5]),
    "gz": st.booleans(),
    "annexed": st.booleans(),  # the image a link into a store outside the study
    "sidecars": st.fixed_dictionaries({level: st.one_of(st.none(), sidecar)
                                       for level in LEVELS[1:]}),
    "decoys": st.booleans(),   # sidecars whose entities are not the image's
})

study = st.fixed_dictionaries({
    "root": st.one_of(st.none(), sidecar),
    "subjects": st.lists(subject, min_size=1, max_size=3,
                         unique_by=lambda s: s["label"].casefold()),
    "junk": st.lists(st.text(min_size=1, max_size=12).filter(lambda t: "/" not in t
                                                               and "\0" not in t),
                     max_size=2),
})


def write_sidecar(path, side):
    kind, value = side
    if kind == "json":
        with open(path, "w") as f:
            json.dump(value, f)
    elif kind == "broken":
        with open(path, "wb") as f:
            f.write(BROKEN[value])
    elif kind == "dangling link":
        os.symlink(path + ".gone", path)
    elif kind == "pipe":
        os.mkfifo(path)
    else:
        os.makedirs(path)


def expected_time_step(sides, header):
    """('dt', seconds), ('none', None) or ('error', None) for an image whose
    applicable sidecars are SIDES from the root down."""
    merged = {}
    for side in sides:
        if side is None:
            continue
        kind, value = side
        if kind != "json" or not isinstance(value, dict):
            return "error", None
        merged.update(value)
    if "RepetitionTime" not in merged:
        return "none", None
    tr = merged["RepetitionTime"]
    if isinstance(tr, bool) or not isinstance(tr, (int, float)):
        return "error", None
    try:
        seconds = float(tr)
    except OverflowError:
        return "error", None
    if not (math.isfinite(seconds) and seconds > 0):
        return "error", None
    return ("dt", seconds) if header == 0 else ("none", None)


def save_series(path, tr):
    img = nib.Nifti1Image(np.zeros((2, 2, 1, 3), np.float32), np.eye(4))
    zooms = list(img.header.get_zooms())
    zooms[3] = tr
    img.header.set_zooms(zooms)
    img.header.set_xyzt_units("mm", "sec" if tr > 0 else "unknown")
    nib.save(img, path)


def make_tree(top, spec):
    """Write the study under TOP; returns {image path: expected outcome}."""
    root = os.path.join(top, "bids")
    store = os.path.join(top, "store")
    os.makedirs(store)
    os.makedirs(root)
    # A decoy beside the store: never part of the study's inheritance.
    with open(os.path.join(store, "task-rest_bold.json"), "w") as f:
        json.dump({"RepetitionTime": 7.5}, f)
    if spec["root"] is not None:
        write_sidecar(os.path.join(root, "task-rest_bold.json"), spec["root"])
    expected = {}
    for s in spec["subjects"]:
        sub = "sub-" + s["label"]
        ents = [sub] + (["ses-" + s["session"]] if s["session"] else []) + ["task-rest"]
        folders = {"subject": os.path.join(root, sub)}
        folders["session"] = os.path.join(folders["subject"], "ses-" + s["session"]) \
            if s["session"] else None
        folders["func"] = os.path.join(folders["session"] or folders["subject"], "func")
        os.makedirs(folders["func"])
        stem = "_".join(ents) + "_bold"
        image = os.path.join(folders["func"], stem + (".nii.gz" if s["gz"] else ".nii"))
        if s["annexed"]:
            target = os.path.join(store, os.path.basename(image))
            save_series(target, s["header_tr"])
            with open(os.path.join(store, stem + ".json"), "w") as f:
                json.dump({"RepetitionTime": 7.5}, f)
            os.symlink(target, image)
        else:
            save_series(image, s["header_tr"])
        sides = [spec["root"]]
        for level in LEVELS[1:]:
            side = s["sidecars"][level]
            if folders[level] is None:
                sides.append(None)
                continue
            if s["decoys"]:
                with open(os.path.join(folders[level], f"{sub}_task-other_bold.json"), "w") as f:
                    f.write("{broken")
                with open(os.path.join(folders[level], f"{sub}_task-rest_run-9_bold.json"),
                          "w") as f:
                    json.dump({"RepetitionTime": 9.0}, f)
            sides.append(side)
            if side is not None:
                name = "task-rest_bold.json" if level == "subject" else stem + ".json"
                write_sidecar(os.path.join(folders[level], name), side)
        expected[image] = expected_time_step(sides, s["header_tr"])
        for junk in spec["junk"]:
            try:
                save_series(os.path.join(folders["func"], junk + "_bold.nii"), 2.0)
            except (OSError, ValueError):
                pass
    return root, expected


class ListingProperties(unittest.TestCase):
    @settings(max_examples=EXAMPLES, deadline=None, database=None,
              suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])
    @given(study, st.one_of(sidecar, st.builds(lambda v: ("json", {"CommandLine": v}),
                                                json_value | st.just("krvex -fit"))))
    def test_listing_never_raises_and_assigns_the_right_step(self, spec, recorded):
        top = tempfile.mkdtemp(prefix="cohortrun-prop.")
        signal.alarm(10)  # a listing that blocks fails the example
        try:
            root, expected = make_tree(top, spec)
            opts = cohortrun.parse_args(["-list", root, "fit"])
            try:
                units = cohortrun.list_units(opts, os.path.join(top, "out"))
            except cohortrun.CohortError as e:
                self.assertNotIn("\n", str(e))
                self.assertIn("would both write", str(e))  # junk names may collide
                return
            by_source = {u["source"]: u for u in units}
            for image, (outcome, seconds) in expected.items():
                unit = by_source[os.path.abspath(image)]
                argv = unit["argv"]
                if outcome == "error":
                    self.assertTrue(unit["error"], (image, argv))
                    self.assertNotIn("\n", unit["error"])
                    continue
                self.assertIsNone(unit["error"], image)
                if outcome == "dt":
                    self.assertEqual(argv.count("-dt"), 1, argv)
                    self.assertEqual(float(argv[argv.index("-dt") + 1]), seconds)
                else:
                    self.assertNotIn("-dt", argv)
            for unit in units:
                self.assertIn(cohortrun.unit_state(unit), ("to do", "error"))
                if unit["error"] is not None:
                    self.assertNotIn("\n", unit["error"])
            # An output beside a sidecar of any kind: never complete unless
            # the sidecar holds cohortrun's keys and this unit's command line.
            unit = units[0]
            os.makedirs(os.path.dirname(unit["output"]))
            with open(unit["output"], "wb"):
                pass
            write_sidecar(unit["sidecar"], recorded)
            state = cohortrun.unit_state(unit)
            self.assertIn(state, ("to do", "other options", "error"))
            if not os.path.isdir(unit["sidecar"]):
                mine = unit["sidecar"] + ".mine"
                with open(mine, "w") as f:
                    json.dump({"CommandLine": cohortrun.shlex.join(unit["argv"]),
                               "RunBy": "cohortrun"}, f)
                os.replace(mine, unit["sidecar"])
                self.assertEqual(cohortrun.unit_state(unit),
                                 "error" if unit["error"] else "complete")
        finally:
            signal.alarm(0)
            shutil.rmtree(top, ignore_errors=True)


def on_alarm(_signum, _frame):
    raise TimeoutError("the listing blocked for 10 s")


if __name__ == "__main__":
    signal.signal(signal.SIGALRM, on_alarm)
    # hypothesis keeps its caches in a scratch folder, not where this runs.
    home = tempfile.mkdtemp(prefix="cohortrun-hypothesis.")
    set_hypothesis_home_dir(home)
    build = os.path.abspath(sys.argv[1])
    path = os.path.join(build, "bin", "cohortrun")
    loader = importlib.machinery.SourceFileLoader("cohortrun", path)
    spec = importlib.util.spec_from_loader("cohortrun", loader)
    cohortrun = importlib.util.module_from_spec(spec)
    loader.exec_module(cohortrun)
    try:
        unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
    finally:
        shutil.rmtree(home, ignore_errors=True)
