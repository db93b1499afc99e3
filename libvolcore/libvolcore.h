/* libvolcore.h -- public interface of libvolcore: the depth map and the
 * dataset, image and statistics helpers.  Plain C; every routine keeps
 * the name and arguments its callers use.  Ownership of every returned
 * block is stated with the routine.
 */
#ifndef KOVA_LIBVOLCORE_H
#define KOVA_LIBVOLCORE_H

#ifdef __cplusplus
extern "C" {
#endif

/* ===================== depth map (distance transform) ===================== */

/* Volumes are nx*ny*nz voxels, voxel (x,y,z) at x + nx*(y + ny*z).  Values
 * are squared distances in mm^2 (distances in mm after the root).  A voxel
 * that no boundary reaches keeps DEPTH_FAR_VALUE (1e5 after the root). */
#include <stdbool.h>

struct THD_dataset;

#define DEPTH_FAR_VALUE 1e10f

/* Metric codes of the depth driver. */
#define DEPTH_MARCHING_PARABOLAS 0
#define DEPTH_EROSION 1

/* Result codes of the depth driver. */
#define DEPTH_OK 0
#define DEPTH_ERR_MEMORY (-1)     /* working memory cannot be obtained      */
#define DEPTH_ERR_OPEN (-2)       /* the input dataset cannot be opened     */
#define DEPTH_ERR_METRIC (-3)     /* metric code other than 0 and 1         */
#define DEPTH_ERR_WRITE (-4)      /* the output dataset cannot be written   */
#define DEPTH_ERR_GRID (-5)       /* nz < 1, ny < 2, nx < 2 or no voxels    */
#define DEPTH_ERR_NOT_BYTES (-57) /* erosion needs unsigned-byte voxels     */

/* img3d_Euclidean_DT: squared Euclidean distance of every voxel to the
 * nearest voxel of another label, by the lower envelope of parabolas along
 * x, then y, then z.
 *   labels  in   nx*ny*nz labels (read only)
 *   root    in   true: replace each value by its square root at the end
 *   edge    in   true: the edge of the field of view bounds every non-zero
 *                label region
 *   vxsize  in   voxel sizes along x, y, z (mm)
 *   out     out  nx*ny*nz values (the caller's array)
 * Returns 0, or -1 when working memory cannot be obtained (out is then
 * partly written).  Prints "Zero valued distance" for each voxel a pass
 * leaves at exactly 0 (only with a zero voxel size). */
int img3d_Euclidean_DT(const int *labels, int nx, int ny, int nz, bool root, bool edge,
                       const float *vxsize, float *out);

/* run_EDTD_per_line: the transform of one line, segment by segment.
 *   labels in   n labels of the line;  values in/out  n values (replaced)
 *   edge   in   the edge rule as above;  vxsize in  voxel size along the line
 * Returns 0, or -1 when working memory cannot be obtained (values unchanged). */
int run_EDTD_per_line(const int *labels, float *values, int n, bool edge, float vxsize);

/* Euclidean_DT_delta: g[q] = min over p of f[p] + ((q-p)*d)^2.
 * Returns a new array of m floats that the caller releases with free, or
 * NULL when memory cannot be obtained (or m <= 0). */
float *Euclidean_DT_delta(const float *f, int m, float d);

/* processIndex: for the voxels of `label`, the squared distance (mm^2) to
 * the nearest voxel of any other label; 0 elsewhere.  Grid and (signed)
 * voxel sizes come from dset's axes.  *out is set to a new array of
 * nx*ny*nz floats that the caller releases with free.  Returns 0, or -1
 * when memory cannot be obtained or the dataset has no usable grid
 * (*out is then NULL). */
int processIndex(int label, const int *labels, float **out, const struct THD_dataset *dset);

/* edt_local: in-place one-dimensional transform in index units with spacing
 * d (see processIndex); the far value 1e10 marks unreached samples.  The
 * values stay unchanged when work memory cannot be obtained. */
void edt_local(float *values, int n, float d);

/* getNonzeroIndices: the distinct positive labels among count labels, in
 * order of first appearance.  *nIndices gets their number, *indices a new
 * array that the caller releases with free (NULL when there are none).
 * Returns 0, or -1 when memory cannot be obtained. */
int getNonzeroIndices(int count, const int *labels, int *nIndices, int **indices);

/* x + nx*(y + ny*z). */
int getIndex(int x, int y, int z, int nx, int ny);

/* a*a in single precision. */
float sqr(float a);

/* --- depth driver: datasets in, depth-map datasets out --- */

/* Debug test object (20 x 40 x 80), written by every debug run. */
extern int debugNx, debugNy, debugNz;
extern float debugScaleFactors[3];
extern float *debugOutImage;

/* usage: the usage text of voxdepth, to standard error.  Returns 0. */
int usage(void);

/* getVoxdepths: the whole job.  Opens `inputFileName`, computes the depth
 * map by `metric`, names the output (`outputFileName`, or the input's
 * directory + prefix + metric word + "Debug" in debug mode) and writes it.
 * Both names are heap strings; on failure both are released with free, on
 * success both stay the caller's.  Returns 0 or a negative DEPTH_ERR_*. */
int getVoxdepths(char *inputFileName, char *outputFileName, int metric, bool doSqrt,
                 bool edgeIsZero, bool debugMode);

/* getVoxdepthDataSet: *outputDset gets a new dataset (released with
 * THD_delete_3dim_dataset) holding the depth map as its only sub-brick.
 * inputDset stays the caller's.  Returns 0 or a negative DEPTH_ERR_*
 * (*outputDset then unchanged). */
int getVoxdepthDataSet(struct THD_dataset *inputDset, struct THD_dataset **outputDset,
                       int metric, bool doSqrt, bool edgeIsZero, bool debugMode);

/* kova_edt: marching-parabolas depth of sub-brick 0 into outImg (nx*ny*nz
 * floats; untouched in debug mode, which fills debugOutImage instead).
 * Returns 0, -1 or -5. */
int kova_edt(struct THD_dataset *din, float *outImg, bool doSqrt, bool edgeIsZero,
             bool debugMode);

/* erosion: adds to outImg (zero on entry) 1 for every mask voxel plus 1
 * for every erosion pass it survives.  Sub-brick 0 must hold unsigned
 * bytes and is eroded in place.  Returns 0, -1, -5 or -57. */
int erosion(struct THD_dataset *din, float *outImg);

/* 1 when all six neighbours of voxel `index` are non-zero (a neighbour
 * outside the grid is the voxel itself), else 0. */
int sixConnectedAllHi(const unsigned char *mask, int index, int nx, int ny, int nz);

/* open_input_dset: *din gets the opened dataset (release it with
 * THD_delete_3dim_dataset); returns 0, or -2 after the open-failure
 * message (*din NULL). */
int open_input_dset(struct THD_dataset **din, const char *inputFileName);

/* outputVoxdepth: sets dset's prefix to outputFileName, records its
 * statistics and writes it.  Returns 0, or -4 when the write fails. */
int outputVoxdepth(struct THD_dataset *dset, const char *outputFileName);

/* outputVoxdepthDebug: writes a new dataset made from `templ` with the
 * test grid and a copy of `outImage` (debugNx*debugNy*debugNz floats; it
 * stays the caller's).  Returns 0, -1 (memory) or -4 (write). */
int outputVoxdepthDebug(const float *outImage, struct THD_dataset *templ,
                        const char *outputFileName);

/* Cleanup: frees each of the two blocks that is not NULL.  Returns 0. */
int Cleanup(void *pointer1, void *pointer2);



/* ============================== line reader =============================== */



/* ===================== zero blocks, byte order, swapping ================== */



/* ================= identifier codes, orientation, projection ============== */



/* ====================== dataset bookkeeping, images ======================= */



/* =========================== statistics helpers =========================== */



/* ============================== usage report ============================== */



#ifdef __cplusplus
}
#endif
#endif
