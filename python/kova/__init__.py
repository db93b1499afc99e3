"""kova: fitting model plug-ins to time series from Python.

    import kova
    maps = kova.fit(series, signal="fitmod_expo", noise="fitmod_const", dt=0.5,
                    sbound={1: (-2, 0)})
    maps["signal:a"], maps["R2"], maps.status

    images = kova.fit_image(nib.load("bold.nii.gz"), "fitmod_expo", "fitmod_lin",
                            mask=nib.load("mask.nii.gz"))
    images["R2"].to_filename("r2.nii.gz")

    depth = kova.depth(nib.load("labels.nii.gz"), root=True)
    for m in kova.models(): print(m.name, m.kind, m.params)

The fits are those of krvex, made by the same library (libkrfit): the maps
of a series or an image are the sub-bricks krvex writes, bit for bit.  A
block of series is fitted in worker processes (all the available cores by
default), with the GIL released.  Failures raise kova.KovaError with
krvex's one-line reason.
"""
from ._kova import KovaError, available_cores
from .depth import depth
from .fitting import Maps, ModelInfo, evaluate, fit, fit_image, model, models

__all__ = ["KovaError", "Maps", "ModelInfo", "available_cores", "depth", "evaluate", "fit",
           "fit_image", "model", "models"]
