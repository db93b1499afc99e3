#!/usr/bin/python3
"""fitqc: a quality-control report of a dataset fit, as one HTML page with
its pictures beside it, to open in a browser (it needs nothing online).

The page shows slices of every map, histograms of R2 and of each
parameter, the fraction of voxels at each bound of the signal's
parameters, and the series of a few voxels (the best, the median and the
worst by R2) with the fitted curves.  Curves are evaluated by `krvex
-eval` and every plot is drawn by `grafplot`, both found beside this
program; slices are written as PNG here.
"""

import html
import json
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

PROGRAM = "fitqc"
VERSION = "@KOVA_VERSION@"

HELP = """\
Usage: fitqc -input DATASET -maps MAPS -signal PLUGIN -noise PLUGIN -o DIR [OPTIONS]
       fitqc -group -o DIR REPORT_DIR...

Writes DIR/index.html, its pictures and DIR/summary.json: a report of the
maps MAPS that `krvex -fit` made from DATASET with the models SIGNAL and
NOISE (plug-in paths or names, as given to krvex).  Give the same -mask,
-dt, -sbound and -nbound as the fit had: the bounds decide which voxels
count as at a bound.

  -input DATASET   the 3D+time dataset that was fitted
  -maps MAPS       the parameter maps krvex wrote (labelled sub-bricks)
  -signal PLUGIN   the signal model of the fit
  -noise PLUGIN    the noise model of the fit
  -mask MASK       the mask of the fit (default: every voxel with a fit)
  -dt SECONDS      the time step (default: the dataset's)
  -sbound K LO HI  bounds of signal parameter K, as given to krvex
  -nbound K LO HI  bounds of noise parameter K, as given to krvex
  -title TEXT      the page's title (default: the maps' file name)
  -o DIR           the report folder; it must not exist, unless
  -overwrite       it is a report folder written before (then replaced)
  -group           a group page over report folders written before: their
                   summaries in one table, R2 medians, links to each
  -help            this text;  -version  the version

Exit status: 0 on success, 1 on any error (one line on standard error).
"""

MARKER = ".fitqc-report"  # names a folder this program wrote


class Failure(Exception):
    """An error for the user: one line, exit status 1."""


def fail(message):
    raise Failure(message)


# ------------------------------ command line ------------------------------

def parse_number(option, text):
    try:
        value = float(text)
    except ValueError:
        fail("option %s: '%s' is not a number" % (option, text))
    if not math.isfinite(value):
        fail("option %s: '%s' is not a finite number" % (option, text))
    return value


def parse_args(argv):
    opts = {"sbound": {}, "nbound": {}, "reports": [], "group": False, "overwrite": False,
            "mask": None, "dt": None, "title": None, "out": None, "input": None,
            "maps": None, "signal": None, "noise": None}
    single = {"-input": "input", "-maps": "maps", "-signal": "signal", "-noise": "noise",
              "-mask": "mask", "-title": "title", "-o": "out"}
    i = 0
    while i < len(argv):
        arg = argv[i]
        if arg in ("-help", "--help", "-h"):
            sys.stdout.write(HELP)
            sys.exit(0)
        if arg in ("-version", "--version"):
            print("%s %s" % (PROGRAM, VERSION))
            sys.exit(0)
        if arg in single:
            if i + 1 >= len(argv):
                fail("option %s needs a value" % arg)
            opts[single[arg]] = argv[i + 1]
            i += 2
        elif arg == "-dt":
            if i + 1 >= len(argv):
                fail("option -dt needs a value")
            opts["dt"] = parse_number("-dt", argv[i + 1])
            if not opts["dt"] > 0:
                fail("option -dt: %s is not a positive time step" % argv[i + 1])
            i += 2
        elif arg in ("-sbound", "-nbound"):
            if i + 3 >= len(argv):
                fail("option %s needs K LO HI" % arg)
            try:
                k = int(argv[i + 1])
            except ValueError:
                fail("option %s: '%s' is not a parameter number" % (arg, argv[i + 1]))
            lo, hi = parse_number(arg, argv[i + 2]), parse_number(arg, argv[i + 3])
            if lo > hi:
                fail("option %s: the lower bound %g is above the upper %g" % (arg, lo, hi))
            opts[arg[1:]][k] = (lo, hi)
            i += 4
        elif arg == "-group":
            opts["group"] = True
            i += 1
        elif arg == "-overwrite":
            opts["overwrite"] = True
            i += 1
        elif arg.startswith("-") and arg != "-":
            fail("unknown option '%s' (try fitqc -help)" % arg)
        else:
            opts["reports"].append(arg)
            i += 1
    if not opts["out"]:
        fail("give the report folder with -o DIR")
    if opts["group"]:
        if not opts["reports"]:
            fail("-group needs the report folders to gather")
    else:
        for key in ("input", "maps", "signal", "noise"):
            if not opts[key]:
                fail("option -%s is required (try fitqc -help)" % key)
        if opts["reports"]:
            fail("unexpected argument '%s' (report folders go with -group)" % opts["reports"][0])
    return opts


# --------------------------------- data ---------------------------------

def load_modules():
    try:
        import numpy
        import nibabel
    except ImportError as e:
        fail("needs numpy and nibabel (%s)" % e)
    return numpy, nibabel


def load_image(nib, path, what):
    try:
        img = nib.load(path)
        data = img.get_fdata(dtype="float64")
    except FileNotFoundError:
        fail("cannot read %s '%s': no such file" % (what, path))
    except Exception as e:  # nibabel's errors have many kinds
        fail("cannot read %s '%s': %s" % (what, path, str(e).splitlines()[0] if str(e) else e))
    return img, data


def brick_labels(img, count):
    """The maps' sub-brick labels: the JSON sidecar's, else the header
    extension krvex writes them in."""
    for ext in img.header.extensions:
        content = ext.get_content()
        if isinstance(content, bytes) and content.startswith(b"kova brick labels\n"):
            lines = content.split(b"\0")[0].decode("utf-8", "replace").split("\n")[1:]
            labels = [line for line in lines[:count]]
            if len(labels) == count:
                return labels
    fail("the maps carry no sub-brick labels (were they written by krvex -fit?)")


def time_step(img, given):
    if given is not None:
        return given
    zooms = img.header.get_zooms()
    if len(zooms) < 4 or not zooms[3] > 0:
        fail("the input has no time step: give -dt")
    unit = img.header.get_xyzt_units()[1]
    factor = {"msec": 1e-3, "usec": 1e-6}.get(unit, 1.0)
    return float(zooms[3]) * factor


def run_tool(tool, args):
    proc = subprocess.run([tool] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL)
    if proc.returncode != 0:
        why = proc.stderr.decode("utf-8", "replace").strip().splitlines()
        fail("%s failed: %s" % (os.path.basename(tool), why[-1] if why else
                                "exit status %d" % proc.returncode))
    return proc.stdout.decode("utf-8", "replace")


def model_info(krvex, plugin):
    """Label and parameters (name, lower, upper) from krvex -info."""
    params = []
    label = plugin
    for line in run_tool(krvex, ["-info", plugin]).splitlines():
        if line.startswith("label: "):
            label = line[len("label: "):]
        elif line.startswith("param["):
            head, _, bounds = line.partition(": ")
            name = head.split("] ", 1)[1] if "] " in head else head
            lo, hi = bounds.split()[:2]
            params.append((name, float(lo), float(hi)))
    return label, params


def evaluate(krvex, plugin, params, times):
    out = run_tool(krvex, ["-eval", plugin, "-params", ",".join(repr(float(p)) for p in params),
                           "-times", ",".join(repr(float(t)) for t in times)])
    values = [float(v) for v in out.split()]
    if len(values) != len(times):
        fail("krvex -eval gave %d values for %d times" % (len(values), len(times)))
    return values


# -------------------------------- pictures --------------------------------

def write_png(path, rows):
    """Writes rows of (r, g, b) byte triples as an 8-bit RGB PNG."""
    height, width = len(rows), len(rows[0]) // 3

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\0" + bytes(r) for r in rows)
    png = (b"\x89PNG\r\n\x1a\n" +
           chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(png)


def colour(v):
    """A dark-blue to yellow ramp for v in [0, 1]."""
    stops = [(0.0, (20, 20, 60)), (0.35, (40, 90, 170)), (0.65, (60, 170, 120)),
             (1.0, (250, 230, 60))]
    for (a, ca), (b, cb) in zip(stops, stops[1:]):
        if v <= b:
            f = 0.0 if b == a else (v - a) / (b - a)
            return tuple(int(round(x + f * (y - x))) for x, y in zip(ca, cb))
    return stops[-1][1]


def slice_montage(np, volume, inside, path):
    """Up to six axial slices through the mask, side by side, each voxel a
    square of pixels; values between the 2nd and 98th percentile inside."""
    nz = volume.shape[2]
    zs = [z for z in range(nz) if inside[:, :, z].any()] or list(range(nz))
    picks = sorted(set(zs[int(round(k * (len(zs) - 1) / 5.0))] for k in range(6)))
    values = volume[inside]
    values = values[np.isfinite(values)]
    lo, hi = (np.percentile(values, [2, 98]) if values.size else (0.0, 1.0))
    if not hi > lo:
        hi = lo + 1.0
    scale = max(1, 128 // max(volume.shape[0], volume.shape[1]))
    gap = 4
    width = len(picks) * volume.shape[0] * scale + (len(picks) - 1) * gap
    rows = []
    for y in range(volume.shape[1] - 1, -1, -1):  # anterior at the top
        row = bytearray()
        for n, z in enumerate(picks):
            if n:
                row += bytes((255, 255, 255)) * gap
            for x in range(volume.shape[0]):
                v = volume[x, y, z]
                if inside[x, y, z] and math.isfinite(v):
                    rgb = colour(min(1.0, max(0.0, (v - lo) / (hi - lo))))
                else:
                    rgb = (0, 0, 0)
                row += bytes(rgb) * scale
        for _ in range(scale):
            rows.append(row)
    assert len(rows[0]) == 3 * width
    write_png(path, rows)
    return float(lo), float(hi), picks


def plot(grafplot, table, path, args):
    fd, text = tempfile.mkstemp(suffix=".txt", dir=os.path.dirname(path))
    try:
        with os.fdopen(fd, "w") as f:
            for row in table:
                f.write(" ".join("%.9g" % v for v in row) + "\n")
        run_tool(grafplot, ["-o", path, "-dpi", "60", "-aspect", "1.4"] + args + [text])
    finally:
        os.unlink(text)


def histogram(np, grafplot, values, path, title, xlabel):
    values = values[np.isfinite(values)]
    if values.size == 0:
        return False
    lo, hi = float(values.min()), float(values.max())
    if not hi > lo:
        lo, hi = lo - 0.5, hi + 0.5
    counts, edges = np.histogram(values, bins=30, range=(lo, hi))
    steps = []
    for k, c in enumerate(counts):  # a step outline
        steps.append((edges[k], c))
        steps.append((edges[k + 1], c))
    steps = [(edges[0], 0)] + steps + [(edges[-1], 0)]
    plot(grafplot, steps, path, ["-x", "-title", title, "-xlabel", xlabel,
                                 "-ylabel", "voxels", "-ymin", "0"])
    return True


# --------------------------------- report ---------------------------------

def prepare_folder(out, overwrite):
    if os.path.lexists(out):
        if not overwrite:
            fail("'%s' exists (give -overwrite to replace a report written before)" % out)
        if os.path.islink(out) or not os.path.isdir(out) or \
                not os.path.isfile(os.path.join(out, MARKER)):
            fail("'%s' is not a report folder written by fitqc: not replaced" % out)
    parent = os.path.dirname(os.path.abspath(out))
    if not os.path.isdir(parent):
        fail("cannot write '%s': its folder does not exist" % out)
    try:
        return tempfile.mkdtemp(prefix=".fitqc-", dir=parent)
    except OSError as e:
        fail("cannot write in '%s': %s" % (parent, e.strerror))


def commit_folder(work, out):
    with open(os.path.join(work, MARKER), "w") as f:
        f.write("written by fitqc\n")
    os.chmod(work, 0o755)
    old = None
    if os.path.lexists(out):
        old = out + ".fitqc-old"
        if os.path.lexists(old):
            shutil.rmtree(old)
        os.rename(out, old)
    os.rename(work, out)
    if old:
        shutil.rmtree(old)


PAGE_STYLE = """
body { font-family: sans-serif; margin: 2em; color: #222; }
table { border-collapse: collapse; margin: 1em 0; }
td, th { border: 1px solid #bbb; padding: 0.25em 0.6em; text-align: right; }
th { background: #eee; }
td.name, th.name { text-align: left; }
figure img[src^="hist"], figure img[src^="voxel"] { width: 460px; }
figure { display: inline-block; margin: 0.5em 1em 1em 0; vertical-align: top; }
figcaption { font-size: 90%; color: #444; }
img { image-rendering: pixelated; border: 1px solid #ccc; }
"""


def page(title, body):
    return ("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<title>%s</title>\n<style>%s</style>\n</head>\n<body>\n<h1>%s</h1>\n%s\n"
            "</body>\n</html>\n" % (html.escape(title), PAGE_STYLE, html.escape(title), body))


def figure(src, caption):
    return ("<figure><img src=\"%s\" alt=\"%s\"><figcaption>%s</figcaption></figure>\n" %
            (html.escape(src), html.escape(caption), html.escape(caption)))


def bounds_of(params, given):
    return [(name,) + given.get(k, (lo, hi)) for k, (name, lo, hi) in enumerate(params)]


def at_bound(np, values, lo, hi):
    """Counts of voxels at the lower and upper bound, within a small
    tolerance of the bound's range."""
    tol = 1e-6 * max(abs(lo), abs(hi), hi - lo, 1e-30)
    return int(np.count_nonzero(values <= lo + tol)), int(np.count_nonzero(values >= hi - tol))


def single_report(opts, here):
    np, nib = load_modules()
    krvex, grafplot = os.path.join(here, "krvex"), os.path.join(here, "grafplot")
    img, series = load_image(nib, opts["input"], "the input")
    mimg, maps = load_image(nib, opts["maps"], "the maps")
    if series.ndim != 4 or series.shape[3] < 2:
        fail("the input '%s' is not a 3D+time dataset" % opts["input"])
    if maps.ndim == 3:
        maps = maps[..., None]
    if maps.ndim != 4 or maps.shape[:3] != series.shape[:3]:
        fail("the maps' grid %s is not the input's %s" %
             ("x".join(map(str, maps.shape[:3])), "x".join(map(str, series.shape[:3]))))
    labels = brick_labels(mimg, maps.shape[3])
    if "R2" not in labels:
        fail("the maps have no R2 sub-brick")
    if opts["mask"]:
        _, mask = load_image(nib, opts["mask"], "the mask")
        if mask.shape[:3] != series.shape[:3]:
            fail("the mask's grid is not the input's")
        inside = mask.reshape(mask.shape[:3]) != 0
    else:
        inside = np.ones(series.shape[:3], dtype=bool)
    r2 = maps[..., labels.index("R2")]
    fitted = inside & np.any(maps != 0, axis=3)
    if not fitted.any():
        fail("no voxel of the maps holds a fit")
    dt = time_step(img, opts["dt"])
    times = [dt * i for i in range(series.shape[3])]

    signal_label, signal_params = model_info(krvex, opts["signal"])
    noise_label, noise_params = model_info(krvex, opts["noise"])
    work = prepare_folder(opts["out"], opts["overwrite"])
    try:
        body = []
        r2_in = r2[fitted]
        summary = {"maps": os.path.abspath(opts["maps"]), "input": os.path.abspath(opts["input"]),
                   "signal": signal_label, "noise": noise_label,
                   "voxels_fitted": int(fitted.sum()),
                   "median_R2": float(np.median(r2_in)),
                   "R2_below_0": int(np.count_nonzero(r2_in < 0)), "at_bounds": []}
        body.append("<p>Signal model <b>%s</b>, noise model <b>%s</b>; %d voxels fitted; "
                    "median R&sup2; %.4g; R&sup2; &lt; 0 in %d.</p>" %
                    (html.escape(signal_label), html.escape(noise_label),
                     summary["voxels_fitted"], summary["median_R2"], summary["R2_below_0"]))

        rows = []
        for kind, params, given in (("signal", signal_params, opts["sbound"]),
                                    ("noise", noise_params, opts["nbound"])):
            for k, (name, lo, hi) in enumerate(bounds_of(params, given)):
                label = "%s:%s" % (kind, name)
                if label not in labels or lo == hi:
                    continue
                if kind == "noise" and k not in given:
                    continue  # widened to each series' scale by krvex
                low, high = at_bound(np, maps[..., labels.index(label)][fitted], lo, hi)
                n = summary["voxels_fitted"]
                summary["at_bounds"].append({"parameter": label, "lower": lo, "upper": hi,
                                             "at_lower": low / n, "at_upper": high / n})
                rows.append("<tr><td class=\"name\">%s</td><td>%g</td><td>%.1f %%</td>"
                            "<td>%g</td><td>%.1f %%</td></tr>" %
                            (html.escape(label), lo, 100.0 * low / n, hi, 100.0 * high / n))
        if rows:
            body.append("<h2>Voxels at a bound</h2>\n<table><tr><th class=\"name\">parameter"
                        "</th><th>lower</th><th>at lower</th><th>upper</th><th>at upper</th>"
                        "</tr>%s</table>" % "".join(rows))

        body.append("<h2>Maps</h2>\n")
        for b, label in enumerate(labels):
            name = "map_%02d.png" % b
            lo, hi, picks = slice_montage(np, maps[..., b], inside, os.path.join(work, name))
            body.append(figure(name, "%s: slices z = %s, %.4g (dark) to %.4g (bright)" %
                               (label, ", ".join(map(str, picks)), lo, hi)))

        body.append("<h2>Histograms</h2>\n")
        for b, label in enumerate(labels):
            if label != "R2" and not label.startswith(("signal:", "noise:")):
                continue
            name = "hist_%02d.png" % b
            if histogram(np, grafplot, maps[..., b][fitted], os.path.join(work, name),
                         "%s over %d voxels" % (label, summary["voxels_fitted"]), label):
                body.append(figure(name, "histogram of " + label))

        body.append("<h2>Voxels: best, median and worst by R&sup2;</h2>\n")
        order = np.argsort(r2_in, kind="stable")
        coords = np.argwhere(fitted)
        picks = [("best", order[-1]), ("median", order[len(order) // 2]), ("worst", order[0])]
        summary["voxels_shown"] = []
        nsig = len(signal_params)
        noise_index = [labels.index("noise:" + p[0]) for p in noise_params]
        signal_index = [labels.index("signal:" + p[0]) for p in signal_params]
        for which, k in picks:
            x, y, z = (int(c) for c in coords[k])
            values = maps[x, y, z]
            curve = evaluate(krvex, opts["noise"], [values[i] for i in noise_index], times)
            if nsig:
                sig = evaluate(krvex, opts["signal"], [values[i] for i in signal_index], times)
                curve = [a + b for a, b in zip(curve, sig)]
            data = series[x, y, z]
            name = "voxel_%s.png" % which
            plot(grafplot, [(t, d, c) for t, d, c in zip(times, data, curve)],
                 os.path.join(work, name),
                 ["-x", "-style", "points,line", "-legend", "data,fit", "-colors", "black,red",
                  "-title", "%s voxel (%d, %d, %d): R^{2} %.4f" % (which, x, y, z, r2[x, y, z]),
                  "-xlabel", "time (s)", "-ylabel", "signal"])
            body.append(figure(name, "%s voxel (%d, %d, %d), R2 = %.4g" %
                               (which, x, y, z, r2[x, y, z])))
            summary["voxels_shown"].append({"which": which, "voxel": [x, y, z],
                                            "R2": float(r2[x, y, z])})

        title = opts["title"] or "Fit report: " + os.path.basename(opts["maps"])
        with open(os.path.join(work, "index.html"), "w", encoding="utf-8") as f:
            f.write(page(title, "".join(body)))
        with open(os.path.join(work, "summary.json"), "w", encoding="utf-8") as f:
            json.dump(summary, f, indent=2)
            f.write("\n")
        commit_folder(work, opts["out"])
    except BaseException:
        shutil.rmtree(work, ignore_errors=True)
        raise


def group_report(opts, here):
    summaries = []
    for folder in opts["reports"]:
        path = os.path.join(folder, "summary.json")
        try:
            with open(path, encoding="utf-8") as f:
                s = json.load(f)
        except (OSError, ValueError) as e:
            fail("cannot read the report summary '%s': %s" %
                 (path, getattr(e, "strerror", None) or e))
        summaries.append((folder, s))
    grafplot = os.path.join(here, "grafplot")
    work = prepare_folder(opts["out"], opts["overwrite"])
    try:
        out_abs = os.path.abspath(opts["out"])
        rows = []
        for folder, s in summaries:
            link = os.path.relpath(os.path.join(os.path.abspath(folder), "index.html"),
                                   out_abs)
            rows.append("<tr><td class=\"name\"><a href=\"%s\">%s</a></td><td>%d</td>"
                        "<td>%.4g</td><td>%d</td></tr>" %
                        (html.escape(link), html.escape(os.path.basename(folder.rstrip("/"))),
                         s.get("voxels_fitted", 0), s.get("median_R2", float("nan")),
                         s.get("R2_below_0", 0)))
        body = ["<table><tr><th class=\"name\">unit</th><th>voxels fitted</th>"
                "<th>median R&sup2;</th><th>R&sup2; &lt; 0</th></tr>%s</table>" % "".join(rows)]
        medians = [(i, s.get("median_R2", 0.0)) for i, (_, s) in enumerate(summaries)]
        plot(grafplot, medians, os.path.join(work, "median_r2.png"),
             ["-x", "-style", "both", "-title", "median R^{2} per unit", "-xlabel", "unit",
              "-ylabel", "median R^{2}"])
        body.append(figure("median_r2.png", "median R2 of each unit, in the table's order"))
        with open(os.path.join(work, "index.html"), "w", encoding="utf-8") as f:
            f.write(page(opts["title"] or "Group fit report", "".join(body)))
        with open(os.path.join(work, "summary.json"), "w", encoding="utf-8") as f:
            json.dump({"units": [dict(s, report=os.path.abspath(folder))
                                 for folder, s in summaries]}, f, indent=2)
            f.write("\n")
        commit_folder(work, opts["out"])
    except BaseException:
        shutil.rmtree(work, ignore_errors=True)
        raise


def main(argv):
    opts = parse_args(argv)
    here = os.path.dirname(os.path.realpath(sys.argv[0]))
    if opts["group"]:
        group_report(opts, here)
    else:
        single_report(opts, here)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except Failure as e:
        sys.stderr.write("** %s: %s\n" % (PROGRAM, e))
        sys.exit(1)
    except OSError as e:
        sys.stderr.write("** %s: %s%s\n" % (PROGRAM, e.strerror or e,
                                            " ('%s')" % e.filename if e.filename else ""))
        sys.exit(1)
    except KeyboardInterrupt:
        sys.exit(130)
