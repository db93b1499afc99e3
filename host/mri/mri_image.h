/* mri_image.h -- the package's image library (stand-in): the MRI_image and
 * MRI_imarr records and the calls the components use.
 *
 * Ownership: every image returned by a call here is a new heap record that
 * the caller releases with mri_free (which also releases its voxels).  An
 * MRI_imarr is released with IMA_FREE (images too) or IMA_FREE_SHELL.
 */
#ifndef KOVA_MRI_IMAGE_H
#define KOVA_MRI_IMAGE_H

#include <stddef.h>
#include <stdint.h>

/* What this header declares is the library's interface; everything else
 * the library holds stays internal. */
#ifndef KOVA_EXPORT
#define KOVA_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Voxel kinds. */
#define MRI_KIND_BYTE 0  /* unsigned 8-bit  */
#define MRI_KIND_SHORT 1 /* signed 16-bit   */
#define MRI_KIND_INT 2   /* signed 32-bit   */
#define MRI_KIND_FLOAT 3 /* 32-bit float    */

/* On-disk source codes (ondisk_code). */
#define MRI_ONDISK_NONE 0
#define MRI_ONDISK_FILE 4 /* voxels can be read from fname on demand */

typedef struct MRI_image {
  int nx, ny, nz;   /* dimensions; voxel (x,y,z) at x + nx*(y + ny*z)  */
  int nvox;         /* nx*ny*nz                                        */
  int pixel_size;   /* bytes per voxel                                 */
  int kind;         /* MRI_KIND_BYTE .. MRI_KIND_FLOAT                           */
  void *im;         /* voxels; reach them through mri_data_pointer     */
  char *fname;      /* on-disk source, or NULL                         */
  int ondisk_code;  /* MRI_ONDISK_FILE when fname holds the voxels     */
  float dx, dy, dz; /* voxel sizes (1 unless set)                      */
} MRI_image;

typedef struct MRI_imarr {
  int num;           /* images in use   */
  int nall;          /* slots allocated */
  MRI_image **imarr; /* the images      */
} MRI_imarr;

/* Bytes per voxel of `kind`, or 0 for an unknown kind. */
KOVA_EXPORT int mri_kind_size(int kind);

/* New nx*ny (one slice) or nx*ny*nz image of `kind`, voxels zeroed.
 * NULL for a non-positive dimension, an unknown kind, a voxel count above
 * INT_MAX, or exhausted memory. */
KOVA_EXPORT MRI_image *mri_new(int nx, int ny, int kind);
KOVA_EXPORT MRI_image *mri_new_volume(int nx, int ny, int nz, int kind);
/* As mri_new_volume but the record gets no voxel array (im is NULL). */
KOVA_EXPORT MRI_image *mri_new_volume_empty(int nx, int ny, int nz, int kind);

/* Release the image and its voxels.  NULL is ignored. */
KOVA_EXPORT void mri_free(MRI_image *im);

/* The voxel array, or NULL when the image is NULL or not loaded. */
KOVA_EXPORT void *mri_data_pointer(const MRI_image *im);
/* Replace the voxel array (the image takes ownership of `data`, which must
 * come from malloc; the previous array is freed). */
KOVA_EXPORT void mri_set_data(void *data, MRI_image *im);

/* New float copy of any image kind; NULL on bad input. */
KOVA_EXPORT MRI_image *mri_to_float(const MRI_image *im);
/* New image with x and y swapped (2-D images; nz must be 1); NULL otherwise. */
KOVA_EXPORT MRI_image *mri_transpose(const MRI_image *im);

/* Read a numeric text file: one row per line, numbers separated by white
 * space or commas, '#' starts a comment line, blank lines skipped.  Every
 * row must hold the same count of numbers.
 * mri_read_ascii: float image with nx = numbers per row, ny = rows.
 * mri_read_1D:    its transpose, nx = rows, ny = columns, so each column is
 *                 contiguous.
 * On any failure (missing file, malformed number, ragged rows, no numbers)
 * a message beginning "** " goes to standard error and NULL is returned. */
KOVA_EXPORT MRI_image *mri_read_ascii(const char *fname);
KOVA_EXPORT MRI_image *mri_read_1D(const char *fname);
/* Line number (from 1, every line counted) of data row `row` (from 0) of
 * the numeric text file `fname`, as mri_read_ascii counts rows; 0 when the
 * file cannot be opened or has no such row.  For messages about a value. */
KOVA_EXPORT long mri_ascii_row_line(const char *fname, int row);

/* Image arrays. */
KOVA_EXPORT MRI_imarr *mri_imarr_new(void);                   /* empty array, or NULL */
KOVA_EXPORT int mri_imarr_add(MRI_imarr *arr, MRI_image *im); /* 0 ok, -1 failure     */
KOVA_EXPORT void mri_imarr_free(MRI_imarr *arr, int free_images);
#define IMA_INIT(name) ((name) = mri_imarr_new())
#define IMA_ADD(name, imm) mri_imarr_add((name), (imm))
#define IMA_FREE(name) mri_imarr_free((name), 1)
#define IMA_FREE_SHELL(name) mri_imarr_free((name), 0)
#define IMA_COUNT(name) ((name)->num)
#define IMA_IMAGE(name, k) ((name)->imarr[(k)])

#ifdef __cplusplus
}
#endif
#endif
