"""The Python package against the programs: the maps of a dataset fit bit
for bit those of krvex, depth maps those of voxdepth, the catalogue that of
krvex -info, the refusals krvex's one-line reasons; the GIL released during
a fit, worker processes doing the work, one float32 copy of the voxels."""
import os
import resource
import threading
import tracemalloc

import nibabel as nib
import numpy as np
import pytest

import kova
from conftest import decays, run, save

FIT = ["-signal", "fitmod_expo", "-noise", "fitmod_const", "-sbound", "1", "-1", "0"]
KW = dict(signal="fitmod_expo", noise="fitmod_const", sbound={"b": (-1, 0)})


def krvex_maps(tmp_path, series, *extra):
    out = tmp_path / "krvex_maps.nii"
    r = run("krvex", "-fit", *FIT, "-input", series, "-prefix", out, "-overwrite", *extra)
    assert r.returncode == 0, r.stderr
    return np.asarray(nib.load(str(out)).dataobj)


@pytest.mark.parametrize("form", ["float32", "scaled int16"])
def test_image_fit_gives_krvex_maps_bit_for_bit(tmp_path, dataset, form):
    series, mask = dataset
    if form == "scaled int16":
        data = np.asarray(nib.load(series).dataobj)
        assert np.max(np.abs(data)) * 200 < 32767
        series = save(np.round(data * 200), tmp_path / "scaled.nii", dt=0.5, dtype=np.int16,
                      slope=(1 / 200.0, 0.25))
    want = krvex_maps(tmp_path, series, "-mask", mask)
    got = kova.fit_image(nib.load(series), mask=nib.load(mask), jobs=2, **KW)
    assert list(got)[:6] == ["noise:constant", "signal:a", "signal:b", "RSS", "R2", "F"]
    assert want.shape[3] == len(got)
    for b, (label, img) in enumerate(got.items()):
        assert img.get_data_dtype() == np.float32
        np.testing.assert_array_equal(np.asarray(img.dataobj), want[..., b], err_msg=label)
        assert np.array_equal(img.affine, nib.load(series).affine)
    inside = np.asarray(nib.load(mask).dataobj) != 0
    assert np.all(got.status[inside] == 0) and np.all(got.status[~inside] == -1)
    assert np.all(np.asarray(got["R2"].dataobj)[inside] > 0.9)


def test_arrays_fit_as_the_image_whatever_the_workers(dataset):
    series, _ = dataset
    img = nib.load(series)
    data = np.asarray(img.dataobj, dtype=np.float32)
    whole = kova.fit_image(img, jobs=1, **KW)
    rows = data.reshape(-1, data.shape[3], order="F")
    index = np.arange(rows.shape[0])
    for jobs in (1, 3):
        block = kova.fit(rows, dt=0.5, jobs=jobs, index=index, **KW)
        for label, values in block.items():
            np.testing.assert_array_equal(values, np.asarray(whole[label].dataobj).reshape(
                -1, order="F"), err_msg=label)
    # One series is a block of one: its maps are the block's for that index
    # when the baseline's bounds are the user's (not widened to the block).
    fixed = dict(KW, nbound={0: (0, 100)})
    block = kova.fit(rows, dt=0.5, index=index, **fixed)
    one = kova.fit(rows[5], dt=0.5, index=[5], **fixed)
    assert one.status == kova.fitting.FITTED
    for label, value in one.items():
        assert np.float32(value) == block[label][5], label


def test_series_maps_recover_the_parameters_they_were_made_with():
    t = np.arange(40) * 0.5
    truth = [(5, 20, -0.5), (-3, 30, -0.25), (100, -40, -0.9)]
    y = np.array([c + a * np.exp(b * t) for c, a, b in truth])
    maps = kova.fit(y, times=t, **KW)
    for k, label in enumerate(["noise:constant", "signal:a", "signal:b"]):
        np.testing.assert_allclose(maps[label], [p[k] for p in truth], rtol=1e-3, atol=1e-3)
    np.testing.assert_allclose(maps["R2"], 1.0, atol=1e-6)
    assert maps["signal:a"].dtype == np.float32


def test_evaluation_is_krvex_evals_and_a_model_that_gives_up_leaves_python_running():
    t = [0, 0.5, 1.25, 7]
    for plugin, params in (("fitmod_expo", [3, -0.4]), ("fitmod_sine_ap", [2, -30]),
                           ("fitmod_lin", [2, 0.5])):
        got = kova.evaluate(plugin, params, t)
        r = run("krvex", "-eval", plugin, "-params", ",".join(map(str, params)),
                "-times", ",".join(map(str, t)))
        assert r.returncode == 0, r.stderr
        assert ["%.9g" % v for v in got] == r.stdout.split()
    # The expression model without its settings ends its process (ERROR_exit):
    # that of the evaluation, not Python's.
    env = {k: os.environ.pop(k) for k in list(os.environ) if k.startswith("KOVA_KRVEX_EXPR")}
    try:
        with pytest.raises(kova.KovaError, match="^model 'Expr2' failed: its evaluation exited"):
            kova.evaluate("fitmod_formula", [1.0] * len(kova.model("fitmod_formula").params), t)
    finally:
        os.environ.update(env)


def test_depth_maps_are_voxdepths(tmp_path):
    labels = np.zeros((9, 7, 5), dtype=np.int16)
    labels[1:7, 1:6, 1:4] = 1
    labels[4:8, 2:5, 2:5] = 2
    affine = np.diag([0.8, 1.0, 1.5, 1.0])
    path = save(labels, tmp_path / "labels.nii", dtype=np.int16, affine=affine)
    for root, flags in ((False, []), (True, ["-s"]), (True, ["-s", "-noedge"])):
        out = tmp_path / ("depth%d%d.nii" % (root, len(flags)))
        r = run("voxdepth", "-i", path, "-o", out, *flags)
        assert r.returncode == 0, r.stderr
        got = kova.depth(nib.load(path), root=root, edge="-noedge" not in flags)
        np.testing.assert_array_equal(np.asarray(got.dataobj), np.asarray(nib.load(str(out)).dataobj))
        assert np.array_equal(got.affine, nib.load(path).affine)
    # An array gives an array: the same map with the image's voxel sizes.
    plain = kova.depth(labels, root=True, voxel_sizes=(0.8, 1.0, 1.5))
    assert isinstance(plain, np.ndarray) and plain.dtype == np.float32
    np.testing.assert_array_equal(plain, np.asarray(kova.depth(nib.load(path), root=True).dataobj))
    with pytest.raises(kova.KovaError, match="grid is too small"):
        kova.depth(np.ones((1, 4, 4), dtype=np.int32))


def test_catalogue_is_what_krvex_info_says():
    found = {m.name: m for m in kova.models()}
    for name in ("fitmod_expo", "fitmod_const", "fitmod_lin", "fitmod_sine_ap", "fitmod_formula",
                 "fitmod_mmrate"):
        assert name in found
        info = run("krvex", "-info", name).stdout.splitlines()
        m = found[name]
        assert "label: " + m.label in info and "kind: " + m.kind in info
        params = [l for l in info if l.startswith("param[")]
        assert [l.split(":")[0] for l in params] == ["param[%d] %s" % (k, p[0])
                                                     for k, p in enumerate(m.params)]
        assert [" ".join(l.split(": ")[1].split()[:2]) for l in params] == \
            ["%.9g %.9g" % p[1:] for p in m.params]
    assert found["fitmod_expo"].params == (("a", -500.0, 500.0), ("b", 1.0, 1.0))
    assert kova.model("fitmod_lin").label == "Linear"


def refusal_cases(tmp_path, dataset):
    """(krvex's arguments, the same call from Python) for each refusal."""
    series, mask = dataset
    flat = save(np.ones((5, 4, 3)), tmp_path / "flat.nii")
    other = save(np.ones((5, 4, 2)), tmp_path / "other.nii")
    shifted = save(np.ones((5, 4, 3)), tmp_path / "shifted.nii",
                   affine=np.array([[1, 0, 0, 3.0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]))
    empty = save(np.zeros((5, 4, 3)), tmp_path / "empty.nii")
    img = nib.load

    def fit(models=("fitmod_expo", "fitmod_const"), **kw):
        args = ["-signal", models[0], "-noise", models[1], "-input", kw.pop("input", series)]
        if "mask" in kw:
            args += ["-mask", kw["mask"]]
        for k, (lo, hi) in kw.get("sbound", {}).items():
            args += ["-sbound", k, lo, hi]
        call = dict(sbound=kw.get("sbound", {}))
        if "mask" in kw:
            call["mask"] = img(kw["mask"])
        return args, lambda: kova.fit_image(img(args[5]), models[0], models[1], **call)

    return [fit(("fitmod_nosuch", "fitmod_const")), fit(("fitmod_const", "fitmod_const")),
            fit(("fitmod_expo", "fitmod_expo")), fit(input=flat), fit(mask=other),
            fit(mask=shifted), fit(mask=empty), fit(sbound={3: (0, 1)}),
            fit(sbound={1: (-10, 0)}, input=save(decays((2, 2, 1), 2, 1.0, 1), tmp_path / "two.nii",
                                                 dt=1.0))]


def test_refusals_raise_krvexs_one_line_reasons(tmp_path, dataset):
    for args, call in refusal_cases(tmp_path, dataset):
        r = run("krvex", "-fit", *args, "-prefix", tmp_path / "refused.nii")
        assert r.returncode == 1 and r.stderr.startswith("** krvex: "), (args, r.stderr)
        reason = r.stderr.splitlines()[-1][len("** krvex: "):]
        with pytest.raises(kova.KovaError) as e:
            call()
        message = str(e.value)
        # The same reason, without krvex's option names.
        assert "\n" not in message
        assert reason.replace("-sbound: ", "") == message, (args, reason, message)


def test_fit_releases_the_gil_and_works_in_worker_processes():
    y = decays((200,), 60, 0.5, seed=3).astype(np.float32)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    done = []
    worker = threading.Thread(target=lambda: done.append(kova.fit(y, dt=0.5, jobs=2, **KW)))
    spins = 0
    worker.start()
    while worker.is_alive():
        spins += 1
    worker.join()
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    assert done and np.all(done[0].status == 0)
    # The main thread kept running Python all along the fit ...
    assert spins > 10000
    # ... and the fitting was done by worker processes.
    assert after.ru_utime + after.ru_stime > before.ru_utime + before.ru_stime


def test_the_voxels_are_copied_once_into_float32(tmp_path):
    nvox, nt = 6000, 100
    rng = np.random.default_rng(1)
    data = rng.normal(100, 1, (30, 20, 10, nt))
    series = save(data, tmp_path / "big.nii", dt=1.0)
    args = dict(signal="fitmod_void", noise="fitmod_const", jobs=2)
    rows = np.ascontiguousarray(data.reshape(-1, nt), dtype=np.float32)
    tracemalloc.start()
    kova.fit(rows, **args)
    _, peak_rows = tracemalloc.get_traced_memory()
    tracemalloc.reset_peak()
    img = nib.load(series)
    kova.fit_image(img, **args)
    _, peak_image = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    one_copy = nvox * nt * 4
    assert peak_rows < 0.2 * one_copy  # a float32 block is read in place
    assert peak_image < 1.3 * one_copy  # one float32 array of the voxels' series
    assert os.path.getsize(series) > one_copy
