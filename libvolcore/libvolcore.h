/* libvolcore.h -- public interface of libvolcore: the depth map and the
 * dataset, image and statistics helpers.  Plain C; every routine keeps
 * the name and arguments its callers use.  Ownership of every returned
 * block is stated with the routine.
 */
#ifndef KOVA_LIBVOLCORE_H
#define KOVA_LIBVOLCORE_H

/* What this header declares is the library's interface; everything else
 * the library holds stays internal. */
#ifndef KOVA_EXPORT
#define KOVA_EXPORT __attribute__((visibility("default")))
#endif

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
#define DEPTH_ERR_MEMORY (-1) /* working memory cannot be obtained      */
#define DEPTH_ERR_OPEN (-2)   /* the input dataset cannot be opened     */
#define DEPTH_ERR_METRIC (-3) /* metric code other than 0 and 1         */
#define DEPTH_ERR_WRITE (-4)  /* the output dataset cannot be written   */
#define DEPTH_ERR_GRID (-5)   /* nz < 1, ny < 2, nx < 2 or no voxels    */
#define DEPTH_ERR_VOXSIZE \
  (-6)                            /* voxel sizes not finite and positive, or
                                     squared distances beyond single precision */
#define DEPTH_ERR_LABELS (-7)     /* a label beyond the 32-bit integer range */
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
KOVA_EXPORT int img3d_Euclidean_DT(const int *labels, int nx, int ny, int nz, bool root, bool edge,
                                   const float *vxsize, float *out);

/* run_EDTD_per_line: the transform of one line, segment by segment.
 *   labels in   n labels of the line;  values in/out  n values (replaced)
 *   edge   in   the edge rule as above;  vxsize in  voxel size along the line
 * Returns 0, or -1 when working memory cannot be obtained (values unchanged). */
KOVA_EXPORT int run_EDTD_per_line(const int *labels, float *values, int n, bool edge, float vxsize);

/* Euclidean_DT_delta: g[q] = min over p of f[p] + ((q-p)*d)^2.
 * Returns a new array of m floats that the caller releases with free (an
 * empty one, still to be released, when m is 0), or NULL when memory cannot
 * be obtained (or m < 0). */
KOVA_EXPORT float *Euclidean_DT_delta(const float *f, int m, float d);

/* edt_local: in-place one-dimensional transform in index units with spacing
 * d; the far value 1e10 marks unreached samples.  The values stay
 * unchanged when work memory cannot be obtained. */
KOVA_EXPORT void edt_local(float *values, int n, float d);

/* getNonzeroIndices: the distinct positive labels among count labels, in
 * order of first appearance.  *nIndices gets their number, *indices a new
 * array that the caller releases with free (NULL when there are none).
 * Returns 0, or -1 when memory cannot be obtained. */
KOVA_EXPORT int getNonzeroIndices(int count, const int *labels, int *nIndices, int **indices);

/* --- depth driver: datasets in, depth-map datasets out --- */

/* getVoxdepths: the whole job.  Opens `inputFileName`, computes the depth
 * map by `metric`, names the output (`outputFileName`, or the input's
 * directory + prefix + metric word + "Debug" in debug mode) and writes it.
 * Both names are heap strings; on failure both are released with free, on
 * success both stay the caller's.  Returns 0 or a negative DEPTH_ERR_*. */
KOVA_EXPORT int getVoxdepths(char *inputFileName, char *outputFileName, int metric, bool doSqrt,
                             bool edgeIsZero, bool debugMode);

/* voxdepthToFile: as getVoxdepths, but both names stay the caller's (NULL
 * outputFileName: the default name) and, when writtenPath is not NULL and
 * the map was written, *writtenPath gets the path of its header or single
 * file as a heap string the caller releases with free.  Returns 0 or a
 * negative DEPTH_ERR_*. */
KOVA_EXPORT int voxdepthToFile(const char *inputFileName, const char *outputFileName, int metric,
                               bool doSqrt, bool edgeIsZero, bool debugMode, char **writtenPath);

/* depthMapMeaning: what the values of a depth map made by `metric` are:
 * the label of its sub-brick, their unit ("mm" for distances, "mm^2" for
 * squared distances, "" for erosion counts) and the intent name its
 * header carries (with the intent code THD_INTENT_ESTIMATE: a map of
 * measured values, not of labels).  Static strings; each pointer may be
 * NULL.  Returns 0, or DEPTH_ERR_METRIC (nothing set). */
KOVA_EXPORT int depthMapMeaning(int metric, bool doSqrt, const char **label, const char **unit,
                                const char **intentName);

/* getVoxdepthDataSet: *outputDset gets a new dataset (released with
 * THD_delete_dataset) holding the depth map as its only sub-brick,
 * labelled and with the intent depthMapMeaning gives (the input's intent,
 * such as "label", is not kept).
 * inputDset stays the caller's.  Returns 0 or a negative DEPTH_ERR_*
 * (*outputDset then unchanged). */
KOVA_EXPORT int getVoxdepthDataSet(struct THD_dataset *inputDset, struct THD_dataset **outputDset,
                                   int metric, bool doSqrt, bool edgeIsZero, bool debugMode);

/* kova_edt: marching-parabolas depth of sub-brick 0 into outImg (nx*ny*nz
 * floats; untouched in debug mode, which fills the module's own copy of
 * the built-in test object's depth map instead).
 * Float voxels are labels rounded to the nearest integer; one beyond the
 * 32-bit integer range would merge labels and is refused.
 * Returns 0, -1, -5, -6 (voxel sizes out of range; nothing read) or -7
 * (a label beyond the integer range). */
KOVA_EXPORT int kova_edt(struct THD_dataset *din, float *outImg, bool doSqrt, bool edgeIsZero,
                         bool debugMode);

/* 1 when all six neighbours of voxel `index` are non-zero (a neighbour
 * outside the grid is the voxel itself), else 0. */
KOVA_EXPORT int sixConnectedAllHi(const unsigned char *mask, int index, int nx, int ny, int nz);

/* open_input_dset: *din gets the opened dataset (release it with
 * THD_delete_dataset); returns 0, or -2 after the open-failure
 * message (*din NULL). */
KOVA_EXPORT int open_input_dset(struct THD_dataset **din, const char *inputFileName);

/* outputVoxdepth: sets dset's prefix to outputFileName, records its
 * statistics and writes it.  Returns 0, or -4 when the write fails. */
KOVA_EXPORT int outputVoxdepth(struct THD_dataset *dset, const char *outputFileName);

/* outputVoxdepthDebug: writes a new dataset made from `templ` with the
 * built-in test object's grid (20 x 40 x 80) and a copy of `outImage`
 * (20*40*80 floats; it stays the caller's).  Returns 0, -1 (memory) or -4
 * (write). */
KOVA_EXPORT int outputVoxdepthDebug(const float *outImage, struct THD_dataset *templ,
                                    const char *outputFileName);

/* ============================== line reader =============================== */

#include <stdio.h>

/* Read one line like fgets, accepting LF, CR LF, LF CR and a lone CR as
 * the line end and storing a single newline for each.  At most nbuf-1
 * bytes and a zero byte go into the caller's buf.  Returns buf, or NULL
 * at end of input, for a null buf or fp, for nbuf below 2, and for a line
 * that does not fit (then a message goes to standard error and the rest
 * of the line stays in the stream).  A terminal is read with fgets. */
KOVA_EXPORT char *kova_fgets(char *buf, int nbuf, FILE *fp);

/* Non-zero: every later kova_fgets call is a plain fgets; 0: back to
 * reading every line-end convention.  Process-wide switch, 0 at start. */
KOVA_EXPORT void kova_fgets_setskip(int skip);

/* ===================== zero blocks, byte order, swapping ================== */

/* Zero-block substitution, in place over the nch bytes at ch (nothing
 * happens for nch <= 0).  THD_zblock turns each '~' into '*' and each zero
 * byte into '~'; THD_unzblock turns each '~' into a zero byte and then
 * zeroes ch[nch-1].  The _ch forms use the marker zb instead of '~' and
 * leave bytes already equal to zb as they are (they decode to zero). */
KOVA_EXPORT void THD_zblock(int nch, char *ch);
KOVA_EXPORT void THD_unzblock(int nch, char *ch);
KOVA_EXPORT void THD_zblock_ch(int nch, char *ch, char zb);
KOVA_EXPORT void THD_unzblock_ch(int nch, char *ch, char zb);

/* Native byte-order code: 1 when the least significant byte comes first
 * (2 on a machine with the most significant byte first). */
KOVA_EXPORT int QB_byteorder(void);
KOVA_EXPORT int mri_short_order(void);
KOVA_EXPORT int mri_int_order(void);

/* Reverse the bytes of each of n items of 2, 4 or 8 bytes at ar, in place.
 * n <= 0 changes nothing. */
KOVA_EXPORT void QB_swap2(int n, void *ar);
KOVA_EXPORT void QB_swap4(int n, void *ar);
KOVA_EXPORT void QB_swap8(int n, void *ar);
KOVA_EXPORT void mri_swap2(int n, void *ar);
KOVA_EXPORT void mri_swap4(int n, void *ar);

/* ================= identifier codes, orientation, projection ============== */

#include "thd_dataset.h"

/* A new identifier: a unique code and the creation time as the 24-character
 * date text (no newline).  Returned by value. */
KOVA_EXPORT BPT_idcode BPT_new_idcode(void);

/* Rewrite positions 3..31 of dset's identifier code from a hash of the
 * absolute path of `path` (symbolic links and dot components resolved when
 * the file exists; the path as given otherwise).  The 3-character prefix
 * and the date stay.  Nothing happens for a NULL or empty path or an
 * invalid dataset (type 0..3, view 0..get_nspaces()-1, datablock type 37). */
KOVA_EXPORT void BPT_hash_idcode(const char *path, THD_dataset *dset);

/* +1/+2/+3 when the first/second/third axis runs along orientation code
 * `code`, -1/-2/-3 when it runs opposite; 0 when none does or axes_rec is
 * NULL. */
KOVA_EXPORT int THD_get_axis_direction(const THD_axes *axes_rec, int code);
/* Letters of the three axes ("RLPAIS"; '?' for a code outside 0..5) and a
 * zero byte into ostr (4 bytes).  0 done; 1 when a pointer is NULL. */
KOVA_EXPORT int THD_fill_orient_str_3(const THD_axes *axes_rec, char *ostr);
/* The three orientation codes into ior[3].  0 done; 1 for a NULL pointer. */
KOVA_EXPORT int THD_fill_orient_int_3_rlpais(const THD_axes *axes_rec, int *ior);
/* Each axis's letter then its opposite letter, and a zero byte, into ostr
 * (7 bytes).  0 done; 1 when a pointer is NULL. */
KOVA_EXPORT int THD_fill_orient_str_6(const THD_axes *axes_rec, char *ostr);

/* A point: x, y, z in mm. */
typedef struct THD_xyz {
  float x, y, z;
} THD_xyz;

/* MNI <-> Talairach by the fixed piecewise-linear transform (the two are
 * inverses to about five significant digits).  The 3-forms convert the
 * floats in place. */
KOVA_EXPORT THD_xyz THD_mni_to_tta(THD_xyz mv);
KOVA_EXPORT THD_xyz THD_tta_to_mni(THD_xyz tv);
KOVA_EXPORT void THD_3mni_to_3tta(float *x, float *y, float *z);
KOVA_EXPORT void THD_3tta_to_3mni(float *x, float *y, float *z);

/* Projection masks of a volume along its three axes: masks[0] has ny*nz
 * elements indexed y + ny*z, masks[1] nz*nx indexed z + nz*x, masks[2]
 * nx*ny indexed x + nx*y; an element is 1 when its line holds a non-empty
 * voxel.  The record owns the masks; release it with free_Tmask. */
typedef struct Tmask {
  int sizes[3];
  unsigned char *masks[3];
} Tmask;

/* Build from a byte volume (non-empty: non-zero byte) or a volume of
 * 4-byte colour voxels (non-empty: non-zero fourth byte).  NULL when a
 * dimension is not positive, nx*ny*nz (or the colour volume's bytes)
 * overflow an int, the volume is NULL, or memory runs out. */
KOVA_EXPORT Tmask *create_Tmask_byte(int nx, int ny, int nz, const unsigned char *vol);
KOVA_EXPORT Tmask *create_Tmask_rgba(int nx, int ny, int nz, const unsigned char *vol);
/* Release the record and its masks; NULL is ignored. */
KOVA_EXPORT void free_Tmask(Tmask *tm);

/* ====================== dataset bookkeeping, images ======================= */

#include "mri_image.h"
#include "thd_session.h"

/* Sub-bricks whose image exists with voxels loaded; -1 for an invalid
 * datablock (NULL, type not 37, no image array). */
KOVA_EXPORT int THD_count_databricks(const THD_datablock *datablk);
/* Sub-bricks loaded or loadable from their on-disk file; -1 as above. */
KOVA_EXPORT int THD_count_potential_databricks(const THD_datablock *datablk);
/* 1 when every one of the nlist sub-bricks in `list` is loaded, else 0. */
KOVA_EXPORT int THD_subset_loaded(const THD_dataset *dset, int nlist, const int *list);

/* Choose how datablk's voxels are held: mode 2 memory, 4 mapped file, 6 either
 * (mapped from 1000000 bytes on).  Mapping is refused for compressed or
 * other-byte-order files, with KOVA_NOMMAP set, or with datablk->map_off;
 * loaded voxels are purged when the mode changes.  Sets the disk record's
 * byte order when unset. */
KOVA_EXPORT void THD_force_malloc_type(THD_datablock *datablk, int mem_type);

/* Find a dataset in a list of sessions, searching session `index` first
 * when it is in range.  A miss gives a NULL dataset; an invalid list gives
 * all indices -1. */
KOVA_EXPORT THD_find_result THD_dset_in_sessionlist(int find_type, const void *target,
                                                    THD_session_list *ssl, int index);

/* Number of lines of a text (a last line without newline counts); 0 for
 * NULL or empty. */
KOVA_EXPORT int THD_linecount(const char *str);

/* Process-wide note of the voxel and time index being worked on (-1 until
 * stored). */
KOVA_EXPORT void KOVA_store_dset_index(int ijk, int tin);
KOVA_EXPORT int KOVA_needs_dset_ijk(void);
KOVA_EXPORT int KOVA_needs_dset_tin(void);

/* 1 when every byte of im's voxels is zero or im / its voxels are missing. */
KOVA_EXPORT int mri_allzero(const MRI_image *im);
/* Voxels whose value (as float) is not 0; NaN counts, -0.0 does not. */
KOVA_EXPORT int mri_nonzero_count(const MRI_image *im);
/* The same over voxels whose mask byte is non-zero (mask NULL: all). */
KOVA_EXPORT int mri_nonzero_count_inmask(const MRI_image *im, const unsigned char *mask);
/* New array of the nz slices of im (each a new nx*ny image); the caller
 * releases it with IMA_FREE.  NULL for a NULL image or no memory. */
KOVA_EXPORT MRI_imarr *mri_to_imarr(const MRI_image *im);
/* Voxels of a float image with bot <= v <= top; -1 when im is NULL, not
 * float, has no voxels, or bot > top. */
KOVA_EXPORT int mri_counter(const MRI_image *im, float bot, float top);
/* New nx*ny float image with element i + nx*j = func(xbot + i*dx,
 * ybot + j*dy); the caller releases it with mri_free.  NULL when func is
 * NULL or the image cannot be made. */
KOVA_EXPORT MRI_image *mri_float_func(int nx, int ny, float xbot, float ybot, float dx, float dy,
                                      float (*func)(float, float));

/* =========================== statistics helpers =========================== */

/* Moments of n floats (sums in single precision).  getSigma divides by
 * n-1; getKurtosis is not reduced by 3.  n <= 0 gives 0/n. */
KOVA_EXPORT float getMean(const float *x, int n);
KOVA_EXPORT float getSigma(const float *x, int n, float mean);
KOVA_EXPORT float getSkewness(const float *x, int n);
KOVA_EXPORT float getKurtosis(const float *x, int n);

/* Gamma variate t^p * exp(-t/q): peak at p*q. */
typedef struct gam_params {
  double p, q;
} gam_params;

/* Parameters whose curve peaks at `peak` with full width at half maximum
 * `fwhm`; (-1, -1) when either is <= 0.  Keeps the targets in module state
 * read by gam_find_cost: not for concurrent use. */
KOVA_EXPORT gam_params gam_find_pq(double peak, double fwhm);
/* |width(p) - fwhm| for the stored targets and q = peak/p (npar unused). */
KOVA_EXPORT double gam_find_cost(int npar, double *pp);

/* n-point Gauss-Laguerre rule (weight exp(-x) on [0, inf)), 2 <= n <= 20:
 * *x gets the n nodes (ascending), *w the n weights, both static arrays
 * not to be freed; other n set both to NULL.  A NULL x or w does nothing. */
KOVA_EXPORT void get_laguerre_table(int n, const double **x, const double **w);

/* ============================== usage report ============================== */

/* Built-in host name of the usage-log server; the environment variable
 * KOVA_SERVERLOG_HOST overrides it. */
#define KOVA_SERVERLOG_HOST_ENV "KOVA_SERVERLOG_HOST"

/* When KOVA_VERSION_CHECK is a yes value and `str` is not empty: fork a
 * child that sends `str` (non-graphic characters blanked, trailing blanks
 * trimmed back to the first character, which stays) as the user-agent of one HTTP/1.0 HEAD request to the server on
 * port 80, then exits.  Returns at once; never waits for the child. */
KOVA_EXPORT void KOVA_serverlog(const char *str);

#ifdef __cplusplus
}
#endif
#endif
