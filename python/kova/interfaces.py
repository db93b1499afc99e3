"""Nipype interfaces of the programs: KrvexFit (a dataset fit), VoxDepth
(a depth map) and CohortRun (a BIDS study).  Each runs the program as a
command line with typed inputs and outputs, so it drops into a Nipype
workflow:

    from nipype import Node, Workflow
    from kova.interfaces import KrvexFit, VoxDepth

The programs are those of the installation or build tree this package
belongs to (bin/ beside it), else found on PATH; KOVA_BIN names another
folder.
"""
import os
import shutil

from nipype.interfaces.base import (CommandLine, CommandLineInputSpec, Directory, File,
                                    TraitedSpec, traits)


def program(name):
    """The program `name` of this package's installation or build tree."""
    here = os.path.dirname(os.path.abspath(__file__))
    folders = [os.environ.get("KOVA_BIN", ""),
               os.path.join(here, "..", "..", "bin"),               # build/python/kova
               os.path.join(here, "..", "..", "..", "..", "bin")]  # lib/python3.X/dist-packages/kova
    for folder in folders:
        path = os.path.join(folder, name)
        if folder and os.path.isfile(path) and os.access(path, os.X_OK):
            return os.path.normpath(path)
    return shutil.which(name) or name


def _bound(option):
    return traits.List(traits.Tuple(traits.Int, traits.Float, traits.Float), argstr=option + " %s",
                       desc="(K, LO, HI): bounds of parameter K, as krvex " + option)


class KrvexFitInputSpec(CommandLineInputSpec):
    in_file = File(exists=True, mandatory=True, argstr="-input %s", position=0,
                   desc="the 3D+time dataset to fit voxel by voxel")
    signal = traits.Str(mandatory=True, argstr="-signal %s", desc="signal model plug-in")
    noise = traits.Str(mandatory=True, argstr="-noise %s", desc="noise model plug-in")
    mask = File(exists=True, argstr="-mask %s", desc="fit only where this dataset is not zero")
    out_file = File("krvex_fit.nii.gz", usedefault=True, argstr="-prefix %s",
                    desc="the maps dataset to write")
    dt = traits.Float(argstr="-dt %.9g", desc="time step (default: the dataset's)")
    sbound = _bound("-sbound")
    nbound = _bound("-nbound")
    samples = traits.Int(argstr="-samples %d", desc="points sampled in the box")
    starts = traits.Int(argstr="-starts %d", desc="local refinements at most")
    seed = traits.Int(argstr="-seed %d", desc="seed of the samples")
    jobs = traits.Int(argstr="-jobs %d", desc="worker processes (default: the available cores)")


class KrvexFitOutputSpec(TraitedSpec):
    out_file = File(exists=True, desc="the maps: each noise: and signal: parameter, RSS, R2, F, ...")


class KrvexFit(CommandLine):
    """krvex -fit on a dataset: one map per parameter and statistic."""
    _cmd = program("krvex") + " -fit -overwrite"
    input_spec = KrvexFitInputSpec
    output_spec = KrvexFitOutputSpec

    def _format_arg(self, name, spec, value):
        if name in ("sbound", "nbound"):
            option = "-" + name
            return " ".join("%s %d %.9g %.9g" % (option, k, lo, hi) for k, lo, hi in value)
        return super()._format_arg(name, spec, value)

    def _list_outputs(self):
        return {"out_file": os.path.abspath(self.inputs.out_file)}


class VoxDepthInputSpec(CommandLineInputSpec):
    in_file = File(exists=True, mandatory=True, argstr="-i %s", position=0,
                   desc="the labelled or mask dataset")
    out_file = File("depth.nii.gz", usedefault=True, argstr="-o %s", desc="the depth map to write")
    metric = traits.Enum("MARCHING_PARABOLAS", "EROSION", argstr="-m %s",
                         desc="distances (default) or erosion passes")
    root = traits.Bool(argstr="-s", desc="distances, not squared distances")
    noedge = traits.Bool(argstr="-noedge", desc="the edge of the field of view is no boundary")


class VoxDepthOutputSpec(TraitedSpec):
    out_file = File(exists=True, desc="the depth map")


class VoxDepth(CommandLine):
    """voxdepth: the depth map of a label volume."""
    _cmd = program("voxdepth") + " -overwrite"
    input_spec = VoxDepthInputSpec
    output_spec = VoxDepthOutputSpec

    def _list_outputs(self):
        return {"out_file": os.path.abspath(self.inputs.out_file)}


class CohortRunInputSpec(CommandLineInputSpec):
    bids_dir = Directory(exists=True, mandatory=True, argstr="%s", position=-3,
                         desc="the BIDS study")
    kind = traits.Enum("fit", "depth", mandatory=True, argstr="%s", position=-2,
                       desc="the kind of work: fit every bold series or map every dseg volume")
    program_args = traits.List(traits.Str, argstr="-- %s", position=-1, sep=" ",
                               desc="options for the program, e.g. the models of a fit")
    out_dir = Directory(argstr="-out %s", desc="the derivatives folder "
                        "(default BIDS_DIR/derivatives/kova)")
    desc_label = traits.Str(argstr="-desc %s", desc="the desc- entity of the outputs")
    participant = traits.List(traits.Str, argstr="-participant %s", sep=",",
                              desc="only these subjects")
    jobs = traits.Int(argstr="-jobs %d", desc="units at once on this machine")
    redo = traits.Bool(argstr="-redo", desc="run every unit again")


class CohortRunOutputSpec(TraitedSpec):
    out_dir = Directory(exists=True, desc="the derivatives folder")
    out_files = traits.List(File(exists=True), desc="every map written, in name order")


class CohortRun(CommandLine):
    """cohortrun: one fit or depth map per unit of a BIDS study."""
    _cmd = program("cohortrun") + (
        " -bin " + os.path.dirname(program("krvex")) if os.path.isabs(program("krvex")) else "")
    input_spec = CohortRunInputSpec
    output_spec = CohortRunOutputSpec

    def _out_dir(self):
        if self.inputs.out_dir:
            return os.path.abspath(self.inputs.out_dir)
        return os.path.join(os.path.abspath(self.inputs.bids_dir), "derivatives", "kova")

    def _list_outputs(self):
        top = self._out_dir()
        found = []
        for folder, _, files in os.walk(top):
            found += [os.path.join(folder, f) for f in files
                      if f.endswith((".nii", ".nii.gz")) and f.startswith("sub-")]
        return {"out_dir": top, "out_files": sorted(found)}
