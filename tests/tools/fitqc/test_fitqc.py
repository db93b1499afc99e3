"""fitqc on a real fit of the example data: the report's numbers against
the maps, its pictures, its refusals, and the page in a real headless
browser (every picture loaded and not blank, and a screenshot).

Usage: test_fitqc.py BUILD_DIR SOURCE_DIR [TEST_NAME...]
"""

import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

BUILD, SOURCE = sys.argv[1], sys.argv[2]
BIN = os.path.join(BUILD, "bin")
PLUGINS = os.path.join(BUILD, "plugins-out")


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)


def png_pixels(path):
    """Width, height and the rows of an 8-bit RGB or RGBA PNG without
    interlacing (what fitqc and Ghostscript write), unfiltered."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, ctype = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and ctype in (2, 6), (path, depth, ctype)
            bpp = 3 if ctype == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        ftype, cur = line[0], bytearray(line[1:])
        for i in range(stride):
            a = cur[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if ftype == 1:
                cur[i] = (cur[i] + a) & 255
            elif ftype == 2:
                cur[i] = (cur[i] + b) & 255
            elif ftype == 3:
                cur[i] = (cur[i] + (a + b) // 2) & 255
            elif ftype == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                cur[i] = (cur[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(cur))
        prev = cur
    return width, height, rows


def distinct_colours(path):
    width, height, rows = png_pixels(path)
    bpp = len(rows[0]) // width
    return {row[i:i + 3] for row in rows for i in range(0, len(row), bpp)}


class Fixture(unittest.TestCase):
    """One fit of the example data, shared by the tests."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="fitqc-test-")
        cls.data = os.path.join(cls.tmp, "example")
        r = run([os.path.join(SOURCE, "scripts", "make-example-data.sh"), cls.data])
        assert r.returncode == 0, r.stderr
        cls.maps = os.path.join(cls.tmp, "maps.nii")
        cls.fit_args = ["-signal", os.path.join(PLUGINS, "fitmod_expo.so"),
                        "-noise", os.path.join(PLUGINS, "fitmod_lin.so"),
                        "-sbound", "1", "-0.5", "0"]
        r = run([os.path.join(BIN, "krvex"), "-fit"] + cls.fit_args +
                ["-input", os.path.join(cls.data, "bold.nii.gz"),
                 "-mask", os.path.join(cls.data, "brain.nii"), "-prefix", cls.maps, "-jobs", "2"])
        assert r.returncode == 0, r.stderr
        cls.report = os.path.join(cls.tmp, "report")
        cls.result = run(cls.fitqc_args(cls.report))

    @classmethod
    def fitqc_args(cls, out, *extra):
        return ([os.path.join(BIN, "fitqc"), "-input", os.path.join(cls.data, "bold.nii.gz"),
                 "-maps", cls.maps, "-mask", os.path.join(cls.data, "brain.nii"), "-o", out] +
                cls.fit_args + list(extra))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)


class Report(Fixture):
    def test_summary_agrees_with_the_maps(self):
        import nibabel
        import numpy
        self.assertEqual(self.result.returncode, 0, self.result.stderr)
        with open(os.path.join(self.report, "summary.json")) as f:
            s = json.load(f)
        img = nibabel.load(self.maps)
        maps = img.get_fdata()
        mask = nibabel.load(os.path.join(self.data, "brain.nii")).get_fdata() != 0
        labels = [e.get_content() for e in img.header.extensions][0].decode().split("\n")[1:]
        r2 = maps[..., labels.index("R2")]
        fitted = mask & numpy.any(maps != 0, axis=3)
        self.assertEqual(s["voxels_fitted"], int(fitted.sum()))
        self.assertAlmostEqual(s["median_R2"], float(numpy.median(r2[fitted])), places=12)
        b = maps[..., labels.index("signal:b")][fitted]
        at = {a["parameter"]: a for a in s["at_bounds"]}
        self.assertAlmostEqual(at["signal:b"]["at_lower"],
                               numpy.count_nonzero(b <= -0.5 + 5e-7) / fitted.sum())
        self.assertEqual((at["signal:b"]["lower"], at["signal:b"]["upper"]), (-0.5, 0.0))
        shown = {v["which"]: v["R2"] for v in s["voxels_shown"]}
        self.assertAlmostEqual(shown["best"], float(r2[fitted].max()), places=6)
        self.assertAlmostEqual(shown["worst"], float(r2[fitted].min()), places=6)

    def test_every_picture_exists_and_has_content(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)
        with open(os.path.join(self.report, "index.html")) as f:
            page = f.read()
        import re
        pictures = re.findall(r'<img src="([^"]+)"', page)
        kinds = {p.split("_")[0] for p in pictures}
        self.assertEqual(kinds, {"map", "hist", "voxel"})
        for p in pictures:
            path = os.path.join(self.report, p)
            self.assertTrue(os.path.isfile(path), p)
            self.assertGreater(len(distinct_colours(path)), 2, p)
        self.assertNotIn("http", page)  # nothing from outside

    def test_refusals(self):
        existing = os.path.join(self.tmp, "mine")
        os.mkdir(existing)
        cases = [
            (self.fitqc_args(existing), "exists (give -overwrite"),
            (self.fitqc_args(existing, "-overwrite"), "is not a report folder"),
            (self.fitqc_args(self.report), "exists"),
            (self.fitqc_args(os.path.join(self.tmp, "r2"), "-dt", "0"), "positive time step"),
            ([os.path.join(BIN, "fitqc"), "-o", os.path.join(self.tmp, "r3")], "required"),
            ([os.path.join(BIN, "fitqc"), "-input", os.path.join(self.data, "bold.nii.gz"),
              "-maps", os.path.join(self.data, "brain.nii"), "-o", os.path.join(self.tmp, "r4")]
             + self.fit_args, "no sub-brick labels"),
            ([os.path.join(BIN, "fitqc"), "-input", os.path.join(self.data, "nothing.nii"),
              "-maps", self.maps, "-o", os.path.join(self.tmp, "r5")] + self.fit_args,
             "no such file"),
            ([os.path.join(BIN, "fitqc"), "-bogus"], "unknown option"),
        ]
        for args, why in cases:
            r = run(args)
            self.assertEqual(r.returncode, 1, (args, r.stderr))
            self.assertTrue(r.stderr.startswith("** fitqc: "), r.stderr)
            self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
            self.assertIn(why, r.stderr)
        self.assertEqual(os.listdir(existing), [])
        self.assertFalse(any(n.startswith(".fitqc-") for n in os.listdir(self.tmp)))

    def test_overwrite_replaces_its_own_report_and_group_gathers(self):
        r = run(self.fitqc_args(self.report, "-overwrite", "-title", "again"))
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(self.report, "index.html")) as f:
            self.assertIn("<h1>again</h1>", f.read())
        group = os.path.join(self.tmp, "group")
        r = run([os.path.join(BIN, "fitqc"), "-group", "-o", group, self.report])
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(group, "summary.json")) as f:
            self.assertEqual(len(json.load(f)["units"]), 1)
        with open(os.path.join(group, "index.html")) as f:
            self.assertIn('href="../report/index.html"', f.read())


class Browser(Fixture):
    def test_page_in_headless_chromium(self):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        self.assertEqual(self.result.returncode, 0, self.result.stderr)
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        profile = os.path.join(self.tmp, "profile")
        for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                     "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync",
                     "--window-size=1280,2400", "--user-data-dir=" + profile):
            options.add_argument(flag)
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        try:
            driver.get("file://" + os.path.join(self.report, "index.html"))
            images = driver.execute_script(
                "return Array.from(document.images).map(i => "
                "[i.getAttribute('src'), i.complete, i.naturalWidth, i.naturalHeight]);")
            self.assertGreater(len(images), 5)
            for src, complete, w, h in images:
                self.assertTrue(complete and w > 0 and h > 0, (src, complete, w, h))
            shot = os.path.join(self.tmp, "report.png")
            self.assertTrue(driver.save_screenshot(shot))
        finally:
            driver.quit()
        self.assertGreater(len(distinct_colours(shot)), 16)
        keep = os.environ.get("FITQC_SCREENSHOT")
        if keep:
            shutil.copyfile(shot, keep)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
