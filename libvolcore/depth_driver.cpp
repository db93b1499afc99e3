// depth_driver.cpp -- depth maps of datasets: open a labelled or mask
// dataset, turn sub-brick 0 into a depth map (marching parabolas or
// erosion count) and write it as a new float dataset.  Also the built-in
// test object of debug mode and the usage text of voxdepth.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "depth_private.h"
#include "depth_driver.h"
#include "libvolcore.h"
#include "thd_dataset.h"

// Grid of the debug test object, reset to 20 x 40 x 80 by each debug run of kova_edt and read by
// outputVoxdepthDebug to size what it writes.
int debugNx = 20, debugNy = 40, debugNz = 80;
float debugScaleFactors[3] = {0.5f, 1.0f, 2.0f};
// Owned by this module: each debug run frees the previous image and stores its new one here, and
// getVoxdepthDataSet copies it rather than handing it to a dataset.
float *debugOutImage = nullptr;

namespace {

// Indexed by the metric number (0 marching parabolas, 1 erosion, as getVoxdepthDataSet's message
// gives them); default_output_name is reached only after that metric was accepted.
const char *const kMetricWords[] = {"MarParab", "Erosion"};

const int kTestNx = 20, kTestNy = 40, kTestNz = 80;

// Every entry point runs this before any DSREC macro or brick access, so later code can rely on
// axes_rec, datablk and at least one brick being present.
bool usable_dataset(const THD_dataset *ds) {
  return ISVALID_DSET(ds) && ds->axes_rec != nullptr && ISVALID_DATABLOCK(ds->datablk) &&
         ds->datablk->brick != nullptr && ds->datablk->brick_count >= 1;
}

// nz >= 1, ny >= 2, nx >= 2 and at least one voxel.
bool grid_ok(const THD_dataset *ds) {
  return DSREC_NZ(ds) >= 1 && DSREC_NY(ds) >= 2 && DSREC_NX(ds) >= 2 && DSREC_NVOX(ds) > 0;
}

// Voxel sizes the transform can use: finite and positive, with the
// squared step and the squared extent of the grid inside single precision.
bool voxel_sizes_ok(const THD_dataset *ds) {
  const double size[3] = {DSREC_DX(ds), DSREC_DY(ds), DSREC_DZ(ds)};
  const double count[3] = {static_cast<double>(DSREC_NX(ds)), static_cast<double>(DSREC_NY(ds)),
                           static_cast<double>(DSREC_NZ(ds))};
  double extent2 = 0.0;
  // Negative steps are accepted through fabs; zero, NaN, infinity and sizes whose square
  // underflows below FLT_MIN are refused. For 100 voxels of 1 mm on each axis, extent2 = 3 * 100^2
  // = 30000, far inside the float range.
  for (int i = 0; i < 3; ++i) {
    const double d = std::fabs(size[i]);
    if (!std::isfinite(d) || d * d < FLT_MIN) return false;
    extent2 += (count[i] * d) * (count[i] * d);
  }
  return extent2 <= FLT_MAX;
}

// Called only after usable_dataset has passed, so datablk is set; the name falls back to "" when
// there is no disk location.
void report_unreadable(const THD_dataset *ds) {
  const char *name =
      ds->datablk->diskloc_rec != nullptr ? ds->datablk->diskloc_rec->header_path : "";
  std::fprintf(stderr, "** failed to read input dataset '%s'\n", name);
}

// Bounds are inclusive on all three axes, and every caller keeps them inside the 20 x 40 x 80 test
// grid.
void fill_box(int *labels, int label, int x0, int x1, int y0, int y1, int z0, int z1) {
  for (int z = z0; z <= z1; ++z)
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) labels[getIndex(x, y, z, kTestNx, kTestNy)] = label;
}

// The test object of debug mode: boxes, a ball, a slab and a rod, later
// shapes overwriting earlier ones.
void build_test_object(int *labels) {
  // The second box (label 4) overlaps the first at x 4..7, y 4..7, z 4..7, where it replaces label
  // 1.
  fill_box(labels, 1, 4, 7, 2, 7, 4, 17);
  fill_box(labels, 4, 4, 7, 4, 17, 2, 7);
  fill_box(labels, 7, 11, 13, 0, 9, 21, 29);
  // A ball of label 1 with squared radius under 31 (just over 5.5 voxels) centred at (15, 25, 10).
  for (int z = 0; z < kTestNz; ++z)
    for (int y = 0; y < kTestNy; ++y)
      for (int x = 0; x < kTestNx; ++x)
        if ((15 - x) * (15 - x) + (25 - y) * (25 - y) + (10 - z) * (10 - z) < 31)
          labels[getIndex(x, y, z, kTestNx, kTestNy)] = 1;
  // The order of these calls matters: the rod of label 10 running through every z crosses this
  // slab at y 19..20, z 17..18, and wins there.
  fill_box(labels, 1, 3, 5, 0, 39, 17, 18);
  fill_box(labels, 10, 3, 5, 19, 20, 0, 79);
  fill_box(labels, 17, 14, 18, 28, 35, 60, 69);
  fill_box(labels, 5, 4, 7, 25, 32, 40, 55);
}

// Label of a float voxel: the integer part of value + 0.5 (toward zero);
// NaN is 0.  False for a value whose label would leave the int range
// (clamped, two labels would become one).
bool float_label(float v, int *label) {
  // Worked values: 2.4 gives 2.9 and label 2, 2.6 gives 3.1 and label 3, -0.7 gives -0.2 and label
  // 0, -1.7 gives -1.2 and label -1. NaN is tested first because the range test below would reject
  // it.
  const double r = static_cast<double>(v) + 0.5;
  if (std::isnan(r)) {
    *label = 0;
    return true;
  }
  // Strict bounds one past each int limit keep the truncated value representable; infinities fail
  // the test too.
  if (!(r > static_cast<double>(INT_MIN) - 1.0 && r < static_cast<double>(INT_MAX) + 1.0))
    return false;
  *label = static_cast<int>(r);
  return true;
}

// Labels of sub-brick 0 by voxel kind.  A 32-bit brick is used in place
// (*own stays false); otherwise the labels go into `buf`.  NULL when a
// float label leaves the int range.
const int *brick_labels(const MRI_image *im, int *buf, size_t n) {
  // buf must hold n ints; kova_edt passes a zeroed buffer, so the kinds not converted below leave
  // every label at 0.
  const void *v = mri_data_pointer(im);
  switch (im->kind) {
    case MRI_KIND_BYTE: {
      const auto *b = static_cast<const unsigned char *>(v);
      for (size_t i = 0; i < n; ++i) buf[i] = b[i];
      return buf;
    }
    case MRI_KIND_SHORT: {
      const auto *s = static_cast<const short *>(v);
      for (size_t i = 0; i < n; ++i) buf[i] = s[i];
      return buf;
    }
    // The result aliases the loaded brick and must not be freed; kova_edt frees only its own
    // buffer either way.
    case MRI_KIND_INT: return static_cast<const int *>(v);
    case MRI_KIND_FLOAT: {
      const auto *f = static_cast<const float *>(v);
      for (size_t i = 0; i < n; ++i)
        if (!float_label(f[i], &buf[i])) return nullptr;
      return buf;
    }
    default: return buf;  // other kinds: every label stays 0
  }
}

// The default output name: the input's directory, prefix and the metric
// word, then "Debug" in debug mode.  A new heap string, or NULL when memory
// cannot be obtained.
char *default_output_name(const THD_dataset *ds, int metric, bool debugMode) {
  // The size counts all four parts plus the terminator, so snprintf never truncates: directory
  // "d/", prefix "p", metric 0 in debug mode give "d/pMarParabDebug".
  const char *dir = "", *prefix = "";
  if (ds->datablk != nullptr && ds->datablk->diskloc_rec != nullptr) {
    dir = ds->datablk->diskloc_rec->directory_name;
    prefix = ds->datablk->diskloc_rec->prefix;
  }
  const char *word = kMetricWords[metric];
  const char *tail = debugMode ? "Debug" : "";
  const size_t size =
      std::strlen(dir) + std::strlen(prefix) + std::strlen(word) + std::strlen(tail) + 1;
  char *name = static_cast<char *>(std::malloc(size));
  if (name != nullptr) std::snprintf(name, size, "%s%s%s%s", dir, prefix, word, tail);
  return name;
}

}  // namespace

// Writes each line of the table to standard error in order and always returns 0.
extern "C" int usage(void) {
  static const char *const lines[] = {
      "SYNOPSIS:\n",
      "\tvoxdepth -i <input filename> [-o <output filename>][-m <metric>]\n\n",
      "The input file is expected to be an KOVA dataset.\n\n",
      "The \"metric\" is a text string (upper case) describing the algorithm used to\n",
      "estimate the depth. It may be one of the following.\n",
      "MARCHING_PARABOLAS - Marching parabolas (default)\n",
      "EROSION - Erosion algorithm.\n\n",
      "Optional arguments specifically for MARCHING_PARABOLAS:\n",
      "\ts: Square root the output\n",
      "\te: Treat edge of field of view as zero (default)\n",
      "\td: (Debug mode.)  Generate test object set internally\n\n",
      "If the output filename is not specified, a default name is assigned.\n",
      "The default name reflects the input filename, metric and whether \n",
      "the program was run in debug mode.\n",
  };
  for (const char *line : lines) std::fputs(line, stderr);
  return 0;
}

// Either pointer may be NULL, so a partly failed pair of allocations can be released with one
// call.
extern "C" int Cleanup(void *pointer1, void *pointer2) {
  if (pointer1 != nullptr) std::free(pointer1);
  if (pointer2 != nullptr) std::free(pointer2);
  return 0;
}

// *din is written even on failure, where it becomes NULL.
extern "C" int open_input_dset(THD_dataset **din, const char *inputFileName) {
  *din = THD_open_dataset(inputFileName);
  if (*din == nullptr) {
    std::fprintf(stderr, "** failed to read input dataset '%s'\n",
                 inputFileName != nullptr ? inputFileName : "");
    return DEPTH_ERR_OPEN;
  }
  return 0;
}

// A neighbour outside the grid is replaced by the voxel itself. erosion only calls this for set
// voxels, so the grid border never erodes a voxel; a mask filling the whole grid keeps every
// voxel.
extern "C" int sixConnectedAllHi(const unsigned char *mask, int index, int nx, int ny, int nz) {
  const int x = index % nx, y = (index / nx) % ny, z = index / (nx * ny);
  const int plane = nx * ny;
  const int neighbours[6] = {
      x > 0 ? index - 1 : index,     x < nx - 1 ? index + 1 : index,
      y > 0 ? index - nx : index,    y < ny - 1 ? index + nx : index,
      z > 0 ? index - plane : index, z < nz - 1 ? index + plane : index,
  };
  for (int n : neighbours)
    if (mask[n] == 0) return 0;
  return 1;
}

// Debug mode skips the voxel-size check because the test object brings its own sizes, but the
// input must still have a usable grid and a readable, convertible brick; its result then goes to
// debugOutImage, and outImg is left untouched.
extern "C" int kova_edt(THD_dataset *din, float *outImg, bool doSqrt, bool edgeIsZero,
                        bool debugMode) {
  if (!usable_dataset(din) || !grid_ok(din)) return DEPTH_ERR_GRID;
  if (!debugMode && !voxel_sizes_ok(din)) return DEPTH_ERR_VOXSIZE;
  const int nx = DSREC_NX(din), ny = DSREC_NY(din), nz = DSREC_NZ(din);
  const size_t nvox = static_cast<size_t>(DSREC_NVOX(din));
  int *own = static_cast<int *>(std::calloc(nvox, sizeof(int)));
  if (own == nullptr) return DEPTH_ERR_MEMORY;
  depth::advise_huge_pages(own, nvox * sizeof(int));
  THD_load_datablock(din->datablk);
  const MRI_image *brick = DSREC_BRICK(din, 0);
  std::fprintf(stderr, "brickType=%d\n", brick->kind);
  if (mri_data_pointer(brick) == nullptr) {
    // Nothing was read: no labels to measure.
    report_unreadable(din);
    std::free(own);
    return DEPTH_ERR_OPEN;
  }
  // A NULL result means a float label that would leave the int range.
  const int *labels = brick_labels(brick, own, nvox);
  if (labels == nullptr) {
    std::free(own);
    return DEPTH_ERR_LABELS;
  }

  int rc;
  if (debugMode) {
    const size_t tvox = static_cast<size_t>(kTestNx) * kTestNy * kTestNz;
    int *test = static_cast<int *>(std::calloc(tvox, sizeof(int)));
    float *image = static_cast<float *>(std::calloc(tvox, sizeof(float)));
    if (test == nullptr || image == nullptr) {
      Cleanup(test, image);
      std::free(own);
      return DEPTH_ERR_MEMORY;
    }
    build_test_object(test);
    debugNx = kTestNx;
    debugNy = kTestNy;
    debugNz = kTestNz;
    // Voxel sizes x, y, z of 0.5, 1 and 2 mm for the test object.
    debugScaleFactors[0] = 0.5f;
    debugScaleFactors[1] = 1.0f;
    debugScaleFactors[2] = 2.0f;
    // free accepts the NULL of the first run.
    std::free(debugOutImage);  // the module's copy from an earlier run
    debugOutImage = image;
    rc = img3d_Euclidean_DT(test, kTestNx, kTestNy, kTestNz, doSqrt, edgeIsZero, debugScaleFactors,
                            debugOutImage);
    std::free(test);
  } else {
    // Absolute values because dataset steps carry the axis direction as a sign; voxel_sizes_ok has
    // already checked them.
    const float sizes[3] = {std::fabs(DSREC_DX(din)), std::fabs(DSREC_DY(din)),
                            std::fabs(DSREC_DZ(din))};
    rc = img3d_Euclidean_DT(labels, nx, ny, nz, doSqrt, edgeIsZero, sizes, outImg);
  }
  std::free(own);
  // img3d_Euclidean_DT returns -1 only when its work memory cannot be obtained, hence the mapping
  // to the memory error.
  return rc == 0 ? 0 : DEPTH_ERR_MEMORY;
}

// The loaded brick is eroded in place, so the dataset's sub-brick 0 ends empty. In a 5 x 5 x 5
// cube of ones inside zeros, the outer shell gets 1, the next shell 2 and the centre 3: the third
// pass removes the centre, survives nothing and stops.
extern "C" int erosion(THD_dataset *din, float *outImg) {
  if (!usable_dataset(din) || !grid_ok(din)) return DEPTH_ERR_GRID;
  if (DSREC_BRICK_KIND(din, 0) != MRI_KIND_BYTE) return DEPTH_ERR_NOT_BYTES;
  const int nx = DSREC_NX(din), ny = DSREC_NY(din), nz = DSREC_NZ(din);
  const size_t nvox = static_cast<size_t>(DSREC_NVOX(din));
  THD_load_datablock(din->datablk);
  auto *mask = static_cast<unsigned char *>(DSREC_ARRAY(din, 0));
  if (mask == nullptr) {
    report_unreadable(din);
    return DEPTH_ERR_OPEN;
  }
  for (size_t i = 0; i < nvox; ++i)
    if (mask[i]) outImg[i] += 1.0f;
  auto *copy = static_cast<unsigned char *>(std::malloc(nvox));
  if (copy == nullptr) return DEPTH_ERR_MEMORY;
  // Each pass tests neighbours in the snapshot, so voxels removed earlier in the same pass do not
  // affect later ones, and the result does not depend on the voxel order.
  for (;;) {
    std::memcpy(copy, mask, nvox);
    size_t survived = 0, removed = 0;
    for (size_t i = 0; i < nvox; ++i) {
      if (copy[i] == 0) {
        mask[i] = 0;
        continue;
      }
      mask[i] =
          static_cast<unsigned char>(sixConnectedAllHi(copy, static_cast<int>(i), nx, ny, nz));
      if (mask[i])
        ++survived;
      else
        ++removed;
    }
    // A pass that removes nothing would repeat for ever (only a mask that
    // fills the whole grid does this): it is not counted.
    if (survived == 0 || removed == 0) break;
    for (size_t i = 0; i < nvox; ++i)
      if (mask[i]) outImg[i] += 1.0f;
  }
  std::free(copy);
  return 0;
}

// result is zeroed and holds at least one float: erosion adds into it, and an empty grid must not
// request zero bytes (the metric functions then reject the grid). On every failure result is freed
// here; on success it becomes the new dataset's only sub-brick.
extern "C" int getVoxdepthDataSet(THD_dataset *inputDset, THD_dataset **outputDset, int metric,
                                  bool doSqrt, bool edgeIsZero, bool debugMode) {
  if (metric != DEPTH_MARCHING_PARABOLAS && metric != DEPTH_EROSION) {
    std::fprintf(stderr, "** unknown depth metric %d (0 marching parabolas, 1 erosion)\n", metric);
    return DEPTH_ERR_METRIC;
  }
  if (!usable_dataset(inputDset)) return DEPTH_ERR_GRID;
  const int64_t nvox = DSREC_NVOX(inputDset);
  const size_t count = static_cast<size_t>(nvox > 0 ? nvox : 1);
  float *result = static_cast<float *>(std::calloc(count, sizeof(float)));
  if (result == nullptr) return DEPTH_ERR_MEMORY;
  depth::advise_huge_pages(result, count * sizeof(float));
  int rc = metric == DEPTH_EROSION ? erosion(inputDset, result)
                                   : kova_edt(inputDset, result, doSqrt, edgeIsZero, debugMode);
  if (rc != 0) {
    std::free(result);
    return rc;
  }
  THD_dataset *out = EDIT_empty_copy(inputDset);
  if (out == nullptr) {
    std::free(result);
    return DEPTH_ERR_MEMORY;
  }
  // The result is the only sub-brick, of floats: measured values, not the
  // input's labels.
  const char *label = nullptr, *intent = nullptr;
  // Only the label and intent are needed here, so the unit pointer is NULL; the strings are
  // static.
  depthMapMeaning(metric, doSqrt, &label, nullptr, &intent);
  EDIT_dset_items(out, EDIT_ITEM_NVALS, 1, EDIT_ITEM_DATUM_ALL, MRI_KIND_FLOAT, EDIT_ITEM_TIME_STEP,
                  0.0, EDIT_ITEM_INTENT, THD_INTENT_ESTIMATE, intent, EDIT_ITEM_END);
  EDIT_brick_label(out, 0, label);
  float *data = result;
  // Only the marching-parabolas debug run uses the test object; erosion in debug mode still writes
  // the input's own result on the input grid.
  if (debugMode && metric == DEPTH_MARCHING_PARABOLAS) {
    THD_int3 grid = {{kTestNx, kTestNy, kTestNz}};
    THD_float3 steps = {{2.0f, 1.0f, 0.5f}};
    EDIT_dset_items(out, EDIT_ITEM_NXYZ, grid, EDIT_ITEM_XYZDEL, steps, EDIT_ITEM_END);
    // The dataset gets its own copy; debugOutImage stays the module's.
    const size_t tvox = static_cast<size_t>(kTestNx) * kTestNy * kTestNz;
    data = static_cast<float *>(std::malloc(sizeof(float) * tvox));
    if (data == nullptr) {
      std::free(result);
      THD_delete_dataset(out, 0);
      return DEPTH_ERR_MEMORY;
    }
    std::memcpy(data, debugOutImage, sizeof(float) * tvox);
    std::free(result);
  }
  // On success data is not freed here, because the new dataset keeps it; on failure both are
  // released.
  if (EDIT_substitute_brick(out, 0, MRI_KIND_FLOAT, data) != 0) {
    std::free(data);
    THD_delete_dataset(out, 0);
    return DEPTH_ERR_MEMORY;
  }
  *outputDset = out;
  return 0;
}

// Both a refused prefix and a failed write give DEPTH_ERR_WRITE; statistics are loaded before the
// write.
extern "C" int outputVoxdepth(THD_dataset *dset, const char *outputFileName) {
  if (EDIT_dset_items(dset, EDIT_ITEM_PREFIX, outputFileName, EDIT_ITEM_END) != 0)
    return DEPTH_ERR_WRITE;
  THD_load_statistics(dset);
  return THD_write_3dim_dataset(nullptr, nullptr, dset, 1) ? 0 : DEPTH_ERR_WRITE;
}

// outImage must hold debugNx * debugNy * debugNz floats, which is the grid of the last debug run;
// the template supplies everything except grid, steps, type and prefix.
extern "C" int outputVoxdepthDebug(const float *outImage, THD_dataset *templ,
                                   const char *outputFileName) {
  if (outImage == nullptr) return DEPTH_ERR_MEMORY;
  THD_dataset *out = EDIT_empty_copy(templ);
  if (out == nullptr) return DEPTH_ERR_MEMORY;
  THD_int3 grid = {{debugNx, debugNy, debugNz}};
  // Steps are written z, y, x from debugScaleFactors (2, 1, 0.5 for the sizes 0.5, 1, 2), the same
  // steps getVoxdepthDataSet gives its debug output.
  THD_float3 steps = {{debugScaleFactors[2], debugScaleFactors[1], debugScaleFactors[0]}};
  const size_t tvox = static_cast<size_t>(debugNx) * debugNy * debugNz;
  // At least one float, so an empty grid still gets a block.
  float *data = static_cast<float *>(std::malloc(sizeof(float) * (tvox > 0 ? tvox : 1)));
  int rc = DEPTH_ERR_MEMORY;
  if (data != nullptr && EDIT_dset_items(out, EDIT_ITEM_PREFIX, outputFileName, EDIT_ITEM_NVALS, 1,
                                         EDIT_ITEM_DATUM_ALL, MRI_KIND_FLOAT, EDIT_ITEM_NXYZ, grid,
                                         EDIT_ITEM_XYZDEL, steps, EDIT_ITEM_INTENT, 0,
                                         static_cast<const char *>(nullptr), EDIT_ITEM_END) == 0) {
    std::memcpy(data, outImage, sizeof(float) * tvox);
    if (EDIT_substitute_brick(out, 0, MRI_KIND_FLOAT, data) == 0) {
      // The dataset now holds the block, so the free below must skip it; out is deleted on every
      // path, written or not.
      data = nullptr;
      THD_load_statistics(out);
      rc = THD_write_3dim_dataset(nullptr, nullptr, out, 1) ? 0 : DEPTH_ERR_WRITE;
    }
  }
  std::free(data);
  THD_delete_dataset(out, 0);
  return rc;
}

// doSqrt matters only for marching parabolas. Any output pointer may be NULL, the strings returned
// are static and must not be freed, and an unknown metric leaves all outputs untouched.
extern "C" int depthMapMeaning(int metric, bool doSqrt, const char **label, const char **unit,
                               const char **intentName) {
  struct Meaning {
    const char *label, *unit, *intent;  // intent names: at most 15 characters
  };
  static const Meaning kSquared = {"squared depth (mm^2)", "mm^2", "depth^2 mm^2"},
                       kDepth = {"depth (mm)", "mm", "depth mm"},
                       kErosion = {"erosion passes", "", "erosion passes"};
  const Meaning *m = nullptr;
  if (metric == DEPTH_MARCHING_PARABOLAS) m = doSqrt ? &kDepth : &kSquared;
  if (metric == DEPTH_EROSION) m = &kErosion;
  if (m == nullptr) return DEPTH_ERR_METRIC;
  if (label != nullptr) *label = m->label;
  if (unit != nullptr) *unit = m->unit;
  if (intentName != nullptr) *intentName = m->intent;
  return 0;
}

// Runs open, compute, name and write in that order, then deletes both datasets. *writtenPath, when
// asked for, is set only on success and is a new heap string the caller frees; a failed copy
// leaves it NULL and returns the memory error.
extern "C" int voxdepthToFile(const char *inputFileName, const char *outputFileName, int metric,
                              bool doSqrt, bool edgeIsZero, bool debugMode, char **writtenPath) {
  THD_dataset *din = THD_open_dataset(inputFileName);
  if (din == nullptr) {
    std::fprintf(stderr, "** failed to read input dataset '%s'\n",
                 inputFileName != nullptr ? inputFileName : "");
    return DEPTH_ERR_OPEN;
  }
  THD_dataset *dout = nullptr;
  int rc = getVoxdepthDataSet(din, &dout, metric, doSqrt, edgeIsZero, debugMode);
  if (rc == 0) {
    char *name = outputFileName != nullptr ? strdup(outputFileName)
                                           : default_output_name(din, metric, debugMode);
    rc = name == nullptr ? DEPTH_ERR_MEMORY : outputVoxdepth(dout, name);
    std::free(name);
  }
  if (rc == 0 && writtenPath != nullptr) {
    *writtenPath = strdup(DSREC_HEADER_PATH(dout));
    if (*writtenPath == nullptr) rc = DEPTH_ERR_MEMORY;
  }
  THD_delete_dataset(dout, 0);
  THD_delete_dataset(din, 0);
  return rc;
}

extern "C" int getVoxdepths(char *inputFileName, char *outputFileName, int metric, bool doSqrt,
                            bool edgeIsZero, bool debugMode) {
  const int rc =
      voxdepthToFile(inputFileName, outputFileName, metric, doSqrt, edgeIsZero, debugMode, nullptr);
  // Only on failure are both names freed, so they must be malloc blocks or NULL; on success the
  // caller still owns them.
  if (rc != 0) Cleanup(inputFileName, outputFileName);
  return rc;
}
