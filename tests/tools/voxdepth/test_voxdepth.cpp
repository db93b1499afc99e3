// voxdepth end to end: nibabel writes the input, voxdepth runs, nibabel
// reads the result back and the brute-force oracle checks it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "depth_oracle.h"
#include "test_util.h"

using depthtest::Volume;
using kovatest::TempDir;

namespace {

// Fixed interpreter path; every script below imports numpy and most import nibabel, so both must
// be available to it.
const char *const kPython = "/usr/bin/python3";
// KOVA_BIN_DIR comes from the build and gives the folder holding the built tool.
const std::string kVoxdepth = std::string(KOVA_BIN_DIR) + "/voxdepth";

// Runs a script given inline with -c, with empty standard input, in cwd so relative file names
// land in the test folder.
kovatest::RunResult python(const std::string &script, const std::string &cwd) {
  return kovatest::run({kPython, "-c", script}, "", cwd);
}

// The tool with the given arguments, run in cwd so relative -i and -o names resolve there.
kovatest::RunResult voxdepth(const std::vector<std::string> &args, const std::string &cwd) {
  std::vector<std::string> argv = {kVoxdepth};
  argv.insert(argv.end(), args.begin(), args.end());
  return kovatest::run(argv, "", cwd);
}

// Write `v` as a NIfTI file with nibabel (int16 labels, given zooms).
void write_labels(const TempDir &dir, const std::string &file, const Volume &v, const float d[3]) {
  // v.labels is x-fastest. Reshaping to (nz, ny, nx) in C order and transposing gives an array
  // indexed [x, y, z]. Names ending .nii or .nii.gz become single-file images; others become
  // header/image pairs.
  std::ostringstream s;
  s << "import nibabel as nib, numpy as np\n"
    << "vals = np.array([";
  // Values joined by commas, without a trailing one.
  for (size_t i = 0; i < v.size(); ++i) s << v.labels[i] << (i + 1 < v.size() ? "," : "");
  s << "], dtype=np.int16).reshape((" << v.nz << "," << v.ny << "," << v.nx
    << ")).transpose(2,1,0)\n"
    << "aff = np.diag([" << d[0] << "," << d[1] << "," << d[2] << ",1.0])\n"
    << "name = '" << file << "'\n"
    << "img = (nib.Nifti1Image if name.endswith(('.nii', '.nii.gz')) else nib.Nifti1Pair)(vals, "
       "aff)\n"
    << "nib.save(img, name)\n";
  // ASSERT in a void helper only ends this helper; the calling test carries on unless it checks
  // for fatal failures.
  kovatest::RunResult r = python(s.str(), dir.path());
  ASSERT_EQ(0, r.status) << r.err;
}

// Read a result with nibabel, as x-fastest floats, plus its zooms.
std::vector<float> read_result(const TempDir &dir, const std::string &file, float zooms[3]) {
  // Prints the first three zooms on one line, then every voxel as a float in x-fastest order,
  // matching v.labels. repr keeps enough digits for each value to read back exactly.
  std::string script =
      "import nibabel as nib, numpy as np, sys\n"
      "img = nib.load('" +
      file +
      "')\n"
      "z = img.header.get_zooms()\n"
      "print(' '.join(repr(float(a)) for a in z[:3]))\n"
      "a = np.asarray(img.dataobj, dtype=np.float32)\n"
      "print(' '.join(repr(float(x)) for x in a.transpose(2,1,0).ravel()))\n";
  kovatest::RunResult r = python(script, dir.path());
  // EXPECT is used because ASSERT cannot be used in a function returning a value. A failed script
  // leaves a short or empty vector, which the callers' size checks catch.
  EXPECT_EQ(0, r.status) << r.err;
  // The first three numbers are the zooms; all that follow are voxel values.
  std::istringstream in(r.out);
  in >> zooms[0] >> zooms[1] >> zooms[2];
  std::vector<float> out;
  float x;
  while (in >> x) out.push_back(x);
  return out;
}

TEST(Voxdepth, EndToEndAgainstOracle) {
  TempDir dir;
  Volume v = depthtest::random_volume(9, 7, 6, 31);
  // Unequal voxel sizes, so a swapped or misscaled axis changes the distances.
  const float d[3] = {0.5f, 1.0f, 2.0f};
  write_labels(dir, "labels.nii.gz", v, d);
  // Each run holds its arguments, the file it should write, whether the oracle treats the edge as
  // boundary, and whether the output is the square root of the oracle's value.
  struct Run {
    std::vector<std::string> args;
    std::string out;
    bool edge, root;
  };
  // Outputs named without an extension get .native.hdr, while root.nii is kept as given. -s and
  // -se both give square-root maps, and the third run names MARCHING_PARABOLAS explicitly.
  const Run runs[] = {
      {{"-i", "labels.nii.gz", "-o", "edge"}, "edge.native.hdr", true, false},
      {{"-i", "labels.nii.gz", "-o", "noedge", "-noedge"}, "noedge.native.hdr", false, false},
      {{"-i", "labels.nii.gz", "-o", "root.nii", "-s", "-m", "MARCHING_PARABOLAS"},
       "root.nii",
       true,
       true},
      {{"-i", "labels.nii.gz", "-o", "rootnoedge", "-se", "-noedge"},
       "rootnoedge.native.hdr",
       false,
       true},
  };
  for (const Run &run : runs) {
    kovatest::RunResult r = voxdepth(run.args, dir.path());
    ASSERT_EQ(0, r.status) << r.err;
    // Standard error must report brickType=1 on a line of its own.
    EXPECT_NE(std::string::npos, r.err.find("brickType=1\n"));
    float zooms[3];
    std::vector<float> got = read_result(dir, run.out, zooms);
    ASSERT_EQ(v.size(), got.size()) << run.out;
    // The x and z zooms differ (0.5 vs 2.0), so checking these two catches swapped axes; y is 1.0
    // either way.
    EXPECT_EQ(0.5f, zooms[0]);
    EXPECT_EQ(2.0f, zooms[2]);
    // The oracle gives squared depths, so root runs compare against their square roots.
    std::vector<double> want = depthtest::oracle(v, d, run.edge);
    for (size_t i = 0; i < v.size(); ++i) {
      double w = want[i];
      if (run.root) w = std::sqrt(w);
      // ASSERT stops at the first wrong voxel, naming the file and index.
      ASSERT_TRUE(depthtest::close_to(got[i], w))
          << run.out << " voxel " << i << " " << got[i] << " vs " << w;
    }
  }
}

// Label volumes in every voxel type that converters and nibabel write give
// the depth map of the labels themselves, the same in every type.
TEST(Voxdepth, EveryVoxelTypeGivesTheSameMap) {
  TempDir dir;
  Volume v = depthtest::random_volume(7, 6, 5, 11);
  // Labels 0, 1, 2, -3, 7 as 0 to 4 (unsigned types hold them too).
  std::ostringstream s;
  // The script loads save_in_every_type from the source tree and codes the labels as 0 to 4. It
  // writes one file per type with the same anisotropic affine and prints each type's name and path
  // on its own line.
  s << "import sys, numpy as np\n"
    << "sys.path.insert(0, '" << KOVA_SOURCE_DIR << "/tests/common')\n"
    << "from field_types import save_in_every_type\n"
    << "code = {0: 0, 1: 1, 2: 2, -3: 3, 7: 4}\n"
    << "a = np.array([code[l] for l in [";
  // A trailing comma is valid in a Python list.
  for (size_t i = 0; i < v.size(); ++i) s << v.labels[i] << ",";
  s << "]]).reshape((" << v.nz << "," << v.ny << "," << v.nx << ")).transpose(2,1,0)\n"
    << "for name, path, ref in save_in_every_type(a, '.', 'lab', labels=True,\n"
    << "                                          affine=np.diag([0.5, 1.0, 2.0, 1.0])):\n"
    << "    print(name, path)\n";
  kovatest::RunResult py = python(s.str(), dir.path());
  ASSERT_EQ(0, py.status) << py.err;
  const float d[3] = {0.5f, 1.0f, 2.0f};
  // Computed once with the edge as boundary. Every type's map must match its square root, since
  // each run passes -s.
  const std::vector<double> want = depthtest::oracle(v, d, true);
  std::istringstream files(py.out);
  std::string name, path, outs;
  // Reads name and path as whitespace-separated words, so neither may hold a space.
  while (files >> name >> path) {
    kovatest::RunResult r =
        voxdepth({"-i", path, "-o", "depth_" + name + ".nii", "-s"}, dir.path());
    ASSERT_EQ(0, r.status) << name << ": " << r.err;
    // Builds a Python list literal such as 'int16','uint8', for the script below.
    outs += "'" + name + "',";
  }
  // Every map, read back by nibabel in one go: a line each, x fastest.
  py = python("import nibabel as nib, numpy as np\nfor n in [" + outs +
                  "]:\n"
                  "    a = np.asarray(nib.load('depth_' + n + '.nii').dataobj, np.float32)\n"
                  "    print(n, ' '.join(repr(float(x)) for x in a.transpose(2,1,0).ravel()))\n",
              dir.path());
  ASSERT_EQ(0, py.status) << py.err;
  std::istringstream maps(py.out);
  std::vector<float> first;
  int runs = 0;
  // Each line holds the type name, then that map's voxels.
  for (std::string line; std::getline(maps, line);) {
    std::istringstream words(line);
    words >> name;
    std::vector<float> got;
    for (float x; words >> x;) got.push_back(x);
    ASSERT_EQ(v.size(), got.size()) << name;
    for (size_t i = 0; i < v.size(); ++i)
      ASSERT_TRUE(depthtest::close_to(got[i], std::sqrt(want[i])))
          << name << " voxel " << i << " " << got[i] << " vs " << std::sqrt(want[i]);
    // The first map read is the reference; later maps must equal it exactly, not just within the
    // oracle tolerance.
    if (first.empty()) first = got;
    EXPECT_EQ(first, got) << name;
    ++runs;
  }
  // At least ten types must have been written and mapped, so a short list from the helper fails.
  EXPECT_GE(runs, 10) << py.out;

  // Labels beyond the 32-bit integer range cannot be kept apart: one line
  // and exit status 1, no map.
  py = python(
      "import nibabel as nib, numpy as np\n"
      "a = np.zeros((4,3,2), np.uint32); a[1:3] = 3000000000; a[3] = 4000000000\n"
      "nib.save(nib.Nifti1Image(a, np.eye(4)), 'big.nii')\n",
      dir.path());
  // Values 3000000000 and 4000000000 fit uint32 but exceed the int32 maximum of 2147483647.
  ASSERT_EQ(0, py.status) << py.err;
  kovatest::RunResult r = voxdepth({"-i", "big.nii", "-o", "big_depth.nii"}, dir.path());
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("** voxdepth: a label of the input is beyond the 32-bit "
                                          "integer range"))
      << r.err;
  // Neither the map nor a JSON sidecar may be left behind.
  EXPECT_FALSE(kovatest::file_exists(dir.file("big_depth.nii")));
  EXPECT_FALSE(kovatest::file_exists(dir.file("big_depth.json")));
}

// A depth map of an atlas is a map of measured values, not of labels: its
// header's intent and its sidecar say what the values are and in what unit,
// and the sidecar records how it was made.
TEST(Voxdepth, MapSaysWhatItHolds) {
  TempDir dir;
  // A uint8 atlas with labels 0, 1 and 2, voxel sizes 2.0, 1.0 and 1.5, and a label intent that
  // the depth map must not carry.
  ASSERT_EQ(0, python("import nibabel as nib, numpy as np\n"
                      "a = np.zeros((6,5,4), np.uint8); a[1:4,1:4,1:3] = 1; a[4:,:,:] = 2\n"
                      "img = nib.Nifti1Image(a, np.diag([2.0, 1.0, 1.5, 1.0]))\n"
                      "img.header.set_intent('label')\n"
                      "nib.save(img, 'atlas.nii.gz')\n",
                      dir.path())
                   .status);
  struct Case {
    std::vector<std::string> args;
    // Expected map and sidecar names, header intent name, sub-brick label and units, and metric.
    const char *map, *sidecar, *intent, *label, *units, *metric;
  };
  // The second case's output name holds a space and gets .native.hdr and .native.json. The third
  // has no units, which the script prints as None.
  const Case cases[] = {
      {{"-i", "atlas.nii.gz", "-o", "root.nii.gz", "-s"},
       "root.nii.gz",
       "root.json",
       "depth mm",
       "depth (mm)",
       "mm",
       "MARCHING_PARABOLAS"},
      {{"-i", "atlas.nii.gz", "-o", "sq file", "-noedge"},
       "sq file.native.hdr",
       "sq file.native.json",
       "depth^2 mm^2",
       "squared depth (mm^2)",
       "mm^2",
       "MARCHING_PARABOLAS"},
      {{"-i", "atlas.nii.gz", "-o", "ero.nii", "-m", "EROSION"},
       "ero.nii",
       "ero.json",
       "erosion passes",
       "erosion passes",
       "None",
       "EROSION"},
  };
  for (const Case &c : cases) {
    kovatest::RunResult r = voxdepth(c.args, dir.path());
    ASSERT_EQ(0, r.status) << r.err;
    // The script prints the header's intent code and name. Next it prints the sidecar's program,
    // sub-brick count, first label, units, metric and flags, joined by |. Last, it prints whether
    // CommandLine, split as a shell would and without its first word, equals the arguments passed
    // after the two file names.
    std::vector<std::string> argv = {kPython, "-c", R"(
import json, shlex, sys, nibabel as nib
mapfile, sidecar = sys.argv[1], sys.argv[2]
h = nib.load(mapfile).header
d = json.load(open(sidecar))
b = d['SubBricks']
print(h.get_intent()[0], h['intent_name'].item().decode(), sep='|')
print(d['Program'], len(b), b[0]['Label'], b[0].get('Units'), d['Metric'], d['SquareRoot'],
      d['EdgeIsBoundary'], sep='|')
print(shlex.split(d['CommandLine'])[1:] == sys.argv[3:])
)",
                                     dir.file(c.map), dir.file(c.sidecar)};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    kovatest::RunResult py = kovatest::run(argv);
    ASSERT_EQ(0, py.status) << py.err;
    // Derived from the last argument only. Case 1 ends in -s and case 2 in -noedge. Case 3 ends in
    // EROSION, giving root false and edge true.
    const bool root = c.args.back() == "-s", edge = c.args.back() != "-noedge";
    // Python prints booleans as True or False, hence the literal words.
    EXPECT_EQ(std::string("estimate|") + c.intent + "\nvoxdepth|1|" + c.label + "|" + c.units +
                  "|" + c.metric + "|" + (root ? "True" : "False") + "|" +
                  (edge ? "True" : "False") + "\nTrue\n",
              py.out)
        << c.map;
  }
}

TEST(Voxdepth, DefaultNamesAndOverwrite) {
  TempDir dir;
  Volume v;
  // A 4 x 4 x 3 volume: 48 labels in x-fastest order.
  v.nx = 4, v.ny = 4, v.nz = 3;
  v.labels.assign(48, 0);
  // Indices 5 and 6 are x = 1 and x = 2 at y = 1, z = 0.
  v.labels[5] = v.labels[6] = 1;
  const float d[3] = {1, 1, 1};
  // Not .nii, so written as a header/image pair.
  write_labels(dir, "brain.native.hdr", v, d);
  // Bytes for the erosion metric.
  kovatest::RunResult py = python(
      "import nibabel as nib, numpy as np\n"
      "a = np.zeros((4,4,3), np.uint8); a[1:3,1:3,:] = 1\n"
      "nib.save(nib.Nifti1Pair(a, np.eye(4)), 'mask.aligned.hdr')\n",
      dir.path());
  // mask.aligned.hdr marks x and y from 1 to 2 in every z slice: a 2 x 2 column through the
  // volume.
  ASSERT_EQ(0, py.status) << py.err;

  // The input is given by absolute path without extension and run from /. The default output must
  // land beside the input, named after it with the metric, and keep the .native suffix.
  kovatest::RunResult r = voxdepth({"-i", dir.file("brain")}, "/");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(kovatest::file_exists(dir.file("brainMarParab.native.hdr")));
  EXPECT_TRUE(kovatest::file_exists(dir.file("brainMarParab.native.img")));

  // -d with the erosion metric names the output with ErosionDebug and keeps the .aligned suffix.
  r = voxdepth({"-i", dir.file("mask.aligned.hdr"), "-m", "EROSION", "-d"}, "/");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(kovatest::file_exists(dir.file("maskErosionDebug.aligned.hdr")));
  float zooms[3];
  std::vector<float> ero = read_result(dir, "maskErosionDebug.aligned.hdr", zooms);
  ASSERT_EQ(48u, ero.size());
  // Voxel 0 is outside the mask; voxel 5 (x = 1, y = 1, z = 0) is inside the column.
  EXPECT_EQ(0.0f, ero[0]);
  EXPECT_EQ(1.0f, ero[5]);  // a 2x2 column erodes after its first pass

  // Debug mode writes the test object's depth map on the test grid.
  r = voxdepth({"-i", "brain", "-d"}, dir.path());
  ASSERT_EQ(0, r.status) << r.err;
  std::vector<float> dbg = read_result(dir, "brainMarParabDebug.native.hdr", zooms);
  // 64000 values where the input has 48, and zooms unlike the input's 1.0, show the map belongs to
  // the test grid.
  EXPECT_EQ(64000u, dbg.size());
  EXPECT_EQ(2.0f, zooms[0]);
  EXPECT_EQ(0.5f, zooms[2]);

  // An existing output is refused without -overwrite and kept intact.
  const std::string before = kovatest::read_file(dir.file("brainMarParab.native.img"));
  // -s asks for a root map instead of the squared one on disk; the final EXPECT_NE relies on the
  // two files differing.
  r = voxdepth({"-i", "brain", "-s"}, dir.path());
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("already exists")) << r.err;
  EXPECT_EQ(before, kovatest::read_file(dir.file("brainMarParab.native.img")));
  r = voxdepth({"-i", "brain", "-s", "-overwrite"}, dir.path());
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_NE(before, kovatest::read_file(dir.file("brainMarParab.native.img")));
}

TEST(Voxdepth, ArgumentsAndErrors) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    int status;
    const char *err;
  };
  // Each error is matched as a substring of stderr.
  const Case cases[] = {
      {{}, 1, "no input dataset (-i) given"},
      {{"-i"}, 1, "needs a value"},
      {{"-i", "x", "-m", "PARABOLAS"}, 1, "unknown metric 'PARABOLAS'"},
      {{"-i", "x", "-q"}, 1, "unknown option '-q'"},
      {{"-i", "missing"}, 1, "** failed to read input dataset 'missing'"},
  };
  for (const Case &c : cases) {
    kovatest::RunResult r = voxdepth(c.args, dir.path());
    EXPECT_EQ(c.status, r.status);
    EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
  }
  // Float data with the erosion metric: -57 and nothing written.
  ASSERT_EQ(0,
            python("import nibabel as nib, numpy as np\n"
                   "nib.save(nib.Nifti1Image(np.ones((3,3,3), np.float32), np.eye(4)), 'f.nii')\n"
                   "nib.save(nib.Nifti1Image(np.ones((1,3,3), np.uint8), np.eye(4)), 'thin.nii')\n",
                   dir.path())
                .status);
  // Float input with the erosion metric is refused with code -57 and writes no e.native.hdr.
  kovatest::RunResult r = voxdepth({"-i", "f.nii", "-m", "EROSION", "-o", "e"}, dir.path());
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("(code -57)")) << r.err;
  EXPECT_FALSE(kovatest::file_exists(dir.file("e.native.hdr")));
  // A volume one voxel thick along its first axis is refused with code -5.
  r = voxdepth({"-i", "thin.nii", "-o", "t"}, dir.path());
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("(code -5)")) << r.err;
}

// A write that runs out of room (file size limit) fails, reports it, and
// leaves neither a new dataset nor temporary files; an existing dataset
// being overwritten stays as it was.
TEST(Voxdepth, FailedWriteLeavesNothing) {
  TempDir dir;
  // A 24-voxel cube of uint8 with a 10-voxel cube of ones inside.
  ASSERT_EQ(0, python("import nibabel as nib, numpy as np\n"
                      "a = np.zeros((24,24,24), np.uint8); a[5:15,5:15,5:15] = 1\n"
                      "nib.save(nib.Nifti1Image(a, np.eye(4)), 'm.nii')\n",
                      dir.path())
                   .status);
  // Ignoring SIGXFSZ makes a write beyond the ulimit -f size fail with an error instead of killing
  // the tool, so the tool can report it. "sh" below becomes $0 and the rest "$@".
  const std::string limited = "trap '' XFSZ; ulimit -f 8; exec '" + kVoxdepth + "' \"$@\"";
  kovatest::RunResult r =
      kovatest::run({"/bin/bash", "-c", limited, "sh", "-i", "m.nii", "-o", "big"}, "", dir.path());
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("cannot write")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("(code -4)")) << r.err;
  std::string listing = kovatest::run({"/bin/ls", "-A", dir.path()}).out;
  // Only the input remains: no partial dataset, sidecar or temporary file.
  EXPECT_EQ("m.nii\n", listing);

  // An unlimited erosion run creates big.native.* for the overwrite test that follows.
  r = voxdepth({"-i", "m.nii", "-o", "big", "-m", "EROSION"}, dir.path());
  ASSERT_EQ(0, r.status) << r.err;
  const std::string before = kovatest::read_file(dir.file("big.native.img"));
  r = kovatest::run({"/bin/bash", "-c", limited, "sh", "-i", "m.nii", "-o", "big", "-overwrite"},
                    "", dir.path());
  EXPECT_EQ(1, r.status);
  // The refused overwrite leaves the earlier image unchanged byte for byte. The listing below
  // shows nothing besides that dataset's three files and the input.
  EXPECT_EQ(before, kovatest::read_file(dir.file("big.native.img")));
  listing = kovatest::run({"/bin/ls", "-A", dir.path()}).out;
  EXPECT_EQ("big.native.hdr\nbig.native.img\nbig.native.json\nm.nii\n", listing);
}

// Memory refusal: a grid too large for the address-space limit gives -1.
TEST(Voxdepth, MemoryRefusal) {
#ifdef KOVA_SANITIZED
  GTEST_SKIP() << "an address-space limit does not mix with the sanitizers' shadow memory";
#endif
  TempDir dir;
  // A sparse file: header for 1024 x 1024 x 600 bytes, data never written.
  ASSERT_EQ(
      0,
      python(
          "import nibabel as nib, numpy as np, os\n"
          "h = nib.Nifti1Header(); h.set_data_shape((1024,1024,600)); h.set_data_dtype(np.uint8)\n"
          "h['vox_offset'] = 352; h['magic'] = b'n+1'\n"
          "open('big.nii','wb').write(h.binaryblock + b'\\0'*4)\n"
          "os.truncate('big.nii', 352 + 1024*1024*600)\n",
          dir.path())
          .status);
  // Caps the tool's address space with ulimit -v. The expected result is a refusal with code -1
  // and no output dataset.
  const std::string limited = "ulimit -v 1500000; exec '" + kVoxdepth + "' \"$@\"";
  kovatest::RunResult r =
      kovatest::run({"/bin/bash", "-c", limited, "sh", "-i", "big.nii", "-o", "o"}, "", dir.path());
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("not enough memory (code -1)")) << r.err;
  EXPECT_FALSE(kovatest::file_exists(dir.file("o.native.hdr")));
}

// -A lists hidden names too, so dot-prefixed temporaries would show up in comparisons.
std::string listing(const TempDir &dir) { return kovatest::run({"/bin/ls", "-A", dir.path()}).out; }

// Output names: the dataset a name denotes, or a refusal that says why.
TEST(Voxdepth, OutputNames) {
  TempDir dir;
  ASSERT_EQ(0, python("import nibabel as nib, numpy as np\n"
                      "a = np.zeros((4,4,3), np.uint8); a[1:3,1:3,1] = 1\n"
                      "nib.save(nib.Nifti1Image(a, np.eye(4)), 'm.nii')\n",
                      dir.path())
                   .status);
  // A name already carrying .native.hdr is used as is, not given a second suffix.
  kovatest::RunResult r = voxdepth({"-i", "m.nii", "-o", "x.native.hdr"}, dir.path());
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(kovatest::file_exists(dir.file("x.native.hdr")));
  EXPECT_TRUE(kovatest::file_exists(dir.file("x.native.img")));
  EXPECT_FALSE(kovatest::file_exists(dir.file("x.native.native.hdr")));
  // sub must exist for "sub/" to name a folder.
  ASSERT_EQ(0, mkdir(dir.file("sub").c_str(), 0755));
  struct Case {
    std::string name;
    const char *why;
  };
  // Each refusal's reason is matched as a substring. The 5000-character name draws the too-long
  // message.
  const Case cases[] = {
      {"", "the output name given with -o is empty"},
      {".", "names a folder"},
      {"sub/", "names a folder"},
      {std::string(5000, 'n'), "the name is too long ("},
  };
  // Each refusal must leave the folder exactly as it was.
  const std::string before = listing(dir);
  for (const Case &c : cases) {
    r = voxdepth({"-i", "m.nii", "-o", c.name}, dir.path());
    // Only the first 20 characters of the name go into failure messages, keeping the long case
    // readable.
    EXPECT_EQ(1, r.status) << c.name.substr(0, 20);
    EXPECT_NE(std::string::npos, r.err.find(c.why)) << r.err.substr(0, 300);
    EXPECT_EQ(before, listing(dir)) << c.name.substr(0, 20);
  }
}

// Voxel sizes the transform cannot use in single precision are refused
// with one message; nothing is written.
TEST(Voxdepth, AbsurdVoxelSizes) {
  TempDir dir;
  // Three isotropic volumes with voxel sizes 1e-30, 1e20 and 1e-3.
  ASSERT_EQ(0, python("import nibabel as nib, numpy as np\n"
                      "a = np.zeros((6,6,6), np.uint8); a[2:4,2:4,2:4] = 1\n"
                      "for nm, s in (('tiny', 1e-30), ('huge', 1e20), ('fine', 1e-3)):\n"
                      "    nib.save(nib.Nifti1Image(a, np.diag([s, s, s, 1.0])), nm + '.nii')\n",
                      dir.path())
                   .status);
  // Both extremes must give a single refusal with code -6. They must print no "Zero valued
  // distance" message, stay under 400 bytes of stderr, and write no output.
  for (const char *in : {"tiny.nii", "huge.nii"}) {
    kovatest::RunResult r = voxdepth({"-i", in, "-o", "out", "-s"}, dir.path());
    EXPECT_EQ(1, r.status) << in;
    EXPECT_NE(std::string::npos, r.err.find("voxel sizes must be finite and positive")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("(code -6)")) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("Zero valued distance")) << in;
    EXPECT_LT(r.err.size(), 400u) << in;
    EXPECT_FALSE(kovatest::file_exists(dir.file("out.native.hdr"))) << in;
  }
  // A small but usable size of 1e-3 is accepted.
  kovatest::RunResult r = voxdepth({"-i", "fine.nii", "-o", "fine"}, dir.path());
  EXPECT_EQ(0, r.status) << r.err;
}

// A FIFO or a folder given as the input is refused at once.
TEST(Voxdepth, NonRegularInputs) {
  TempDir dir;
  // Writes the pair p.hdr/p.img, then removes p.img so a FIFO can take its name. It also creates a
  // folder named d.nii.
  ASSERT_EQ(0, python("import nibabel as nib, numpy as np\n"
                      "nib.save(nib.Nifti1Pair(np.zeros((3,3,3), np.uint8), np.eye(4)), 'p.hdr')\n"
                      "import os; os.remove('p.img'); os.mkdir('d.nii')\n",
                      dir.path())
                   .status);
  // Opening a FIFO for reading blocks until a writer appears, so a tool that opened these inputs
  // would hang instead of refusing.
  ASSERT_EQ(0, mkfifo(dir.file("f.nii").c_str(), 0600));
  // The header p.hdr is regular but its image file is a FIFO, and that too must be refused.
  ASSERT_EQ(0, mkfifo(dir.file("p.img").c_str(), 0600));
  struct Case {
    const char *in, *why;
  };
  // Each input fails with status 1, its own reason, and the general read-failure line.
  for (const Case &c : {Case{"f.nii", "is not a regular file"},
                        Case{"p.hdr", "is not a regular file"}, Case{"d.nii", "is a folder"}}) {
    kovatest::RunResult r = voxdepth({"-i", c.in}, dir.path());
    EXPECT_EQ(1, r.status) << c.in;
    EXPECT_NE(std::string::npos, r.err.find(c.why)) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("** failed to read input dataset")) << r.err;
  }
}

}  // namespace
