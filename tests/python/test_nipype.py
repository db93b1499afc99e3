"""The Nipype interfaces in a real Nipype workflow: a depth map of a label
volume, its deep voxels as the mask of a dataset fit, and the outputs
checked against the programs run directly and the Python package; the
interfaces' command lines; cohortrun on a small BIDS study."""
import json
import os

import nibabel as nib
import numpy as np
from nipype import Function, Node, Workflow

import kova
from conftest import decays, run, save
from kova.interfaces import CohortRun, KrvexFit, VoxDepth


def deep_voxels(depth_file, labels_file):
    """A mask of the labelled voxels at least 1.5 mm from another label."""
    import os

    import nibabel as nib
    import numpy as np

    depth = np.asarray(nib.load(depth_file).dataobj)
    labels = nib.load(labels_file)
    mask = ((np.asarray(labels.dataobj) > 0) & (depth >= 1.5)).astype(np.uint8)
    out = os.path.abspath("deep.nii")
    nib.save(nib.Nifti1Image(mask, labels.affine), out)
    return out


def test_workflow_makes_a_depth_map_and_fits_a_dataset_inside_it(tmp_path):
    labels = np.zeros((8, 7, 6), dtype=np.int16)
    labels[1:7, 1:6, 1:5] = 1
    labels_path = save(labels, tmp_path / "labels.nii", dtype=np.int16)
    series = save(decays((8, 7, 6), 20, 0.5, seed=11), tmp_path / "series.nii", dt=0.5)

    depth = Node(VoxDepth(in_file=labels_path, root=True, out_file="depth.nii"), name="depth")
    deep = Node(Function(input_names=["depth_file", "labels_file"], output_names=["mask_file"],
                         function=deep_voxels), name="deep")
    deep.inputs.labels_file = labels_path
    fit = Node(KrvexFit(in_file=series, signal="fitmod_expo", noise="fitmod_const",
                        sbound=[(1, -1.0, 0.0)], jobs=2, out_file="maps.nii"), name="fit")
    flow = Workflow(name="kova_flow", base_dir=str(tmp_path / "work"))
    flow.connect([(depth, deep, [("out_file", "depth_file")]), (deep, fit, [("mask_file", "mask")])])
    result = flow.run()
    outputs = {node.name: node.result.outputs for node in result.nodes()}

    # The depth map is voxdepth's, run by hand.
    r = run("voxdepth", "-i", labels_path, "-s", "-o", tmp_path / "direct.nii")
    assert r.returncode == 0, r.stderr
    depth_map = np.asarray(nib.load(outputs["depth"].out_file).dataobj)
    np.testing.assert_array_equal(depth_map, np.asarray(nib.load(str(tmp_path / "direct.nii")).dataobj))
    mask = np.asarray(nib.load(outputs["deep"].mask_file).dataobj)
    assert 0 < np.count_nonzero(mask) < np.count_nonzero(labels)

    # The fit covers exactly the depth map's voxels, with the maps the
    # package gives for the same mask.
    maps = np.asarray(nib.load(outputs["fit"].out_file).dataobj)
    same = kova.fit_image(nib.load(series), "fitmod_expo", "fitmod_const",
                          mask=nib.load(outputs["deep"].mask_file), sbound={1: (-1, 0)})
    assert maps.shape[3] == len(same)
    for b, img in enumerate(same.values()):
        np.testing.assert_array_equal(maps[..., b], np.asarray(img.dataobj))
    r2 = maps[..., list(same).index("R2")]
    assert np.all(r2[mask > 0] > 0.9) and np.all(r2[mask == 0] == 0)


def test_command_lines_carry_every_typed_input(tmp_path):
    series = save(np.zeros((2, 2, 1, 3)), tmp_path / "s.nii", dt=1.0)
    fit = KrvexFit(in_file=series, signal="fitmod_expo", noise="fitmod_lin", dt=0.25,
                   sbound=[(1, -2, 0)], nbound=[(0, -5, 5), (1, 0, 1)], samples=40, starts=2,
                   seed=7, jobs=3)
    line = fit.cmdline
    for part in ["-fit", "-input " + series, "-signal fitmod_expo", "-noise fitmod_lin",
                 "-dt 0.25", "-sbound 1 -2 0", "-nbound 0 -5 5 -nbound 1 0 1", "-samples 40",
                 "-starts 2", "-seed 7", "-jobs 3", "-prefix krvex_fit.nii.gz"]:
        assert part in line, (part, line)
    assert os.path.isabs(line.split()[0]) and line.split()[0].endswith("/krvex")
    depth = VoxDepth(in_file=series, metric="EROSION", noedge=True).cmdline
    assert "-i " + series in depth and "-m EROSION" in depth and "-noedge" in depth


def test_cohortrun_maps_every_label_volume_of_a_study(tmp_path):
    study = tmp_path / "study"
    for sub in ("01", "02"):
        anat = study / ("sub-" + sub) / "anat"
        anat.mkdir(parents=True)
        labels = np.zeros((5, 5, 3), dtype=np.int16)
        labels[1:4, 1:4, :] = 1
        save(labels, anat / ("sub-%s_dseg.nii.gz" % sub), dtype=np.int16)
    (study / "dataset_description.json").write_text(json.dumps(
        {"Name": "depth study", "BIDSVersion": "1.8.0"}))
    node = CohortRun(bids_dir=str(study), kind="depth", jobs=2)
    result = node.run(cwd=str(tmp_path))
    files = result.outputs.out_files
    assert [os.path.basename(f) for f in files] == ["sub-01_desc-depth_dseg.nii.gz",
                                                     "sub-02_desc-depth_dseg.nii.gz"]
    assert result.outputs.out_dir == str(study / "derivatives" / "kova")
    for f in files:
        labels = nib.load(str(study / "sub-01" / "anat" / "sub-01_dseg.nii.gz"))
        np.testing.assert_array_equal(np.asarray(nib.load(f).dataobj),
                                      np.asarray(kova.depth(labels).dataobj))
