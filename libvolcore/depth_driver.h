/* depth_driver.h -- the depth-map modules' own routines with short, common
 * names (usage, sqr, getIndex, processIndex, erosion, Cleanup) and the
 * debug test object's state.  Internal to the library: not installed and
 * not exported (the library's symbols are hidden unless libvolcore.h
 * declares them), so a program linking the library may define its own
 * usage() or sqr().  The tests reach them through the static archive.
 * Plain C.
 */
#ifndef KOVA_DEPTH_DRIVER_H
#define KOVA_DEPTH_DRIVER_H

#ifdef __cplusplus
extern "C" {
#endif

struct THD_dataset;

/* Debug test object (20 x 40 x 80), written by every debug run. */
extern int debugNx, debugNy, debugNz;
extern float debugScaleFactors[3];
extern float *debugOutImage;

/* processIndex: for the voxels of `label`, the squared distance (mm^2) to
 * the nearest voxel of any other label; 0 elsewhere.  Grid and (signed)
 * voxel sizes come from dset's axes.  *out is set to a new array of
 * nx*ny*nz floats that the caller releases with free.  Returns 0, or -1
 * when memory cannot be obtained or the dataset has no usable grid
 * (*out is then NULL). */
int processIndex(int label, const int *labels, float **out, const struct THD_dataset *dset);

/* x + nx*(y + ny*z). */
int getIndex(int x, int y, int z, int nx, int ny);

/* a*a in single precision. */
float sqr(float a);

/* usage: the usage text of voxdepth, to standard error.  Returns 0. */
int usage(void);

/* erosion: adds to outImg (zero on entry) 1 for every mask voxel plus 1
 * for every erosion pass it survives.  Sub-brick 0 must hold unsigned
 * bytes and is eroded in place.  Returns 0, -1, -5 or -57. */
int erosion(struct THD_dataset *din, float *outImg);

/* Cleanup: frees each of the two blocks that is not NULL.  Returns 0. */
int Cleanup(void *pointer1, void *pointer2);

#ifdef __cplusplus
}
#endif
#endif
