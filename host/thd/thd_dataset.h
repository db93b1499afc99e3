/* thd_dataset.h -- the package's dataset library (stand-in): the dataset,
 * axes, datablock, disk-location, identifier and session records.
 *
 * Ownership: a THD_dataset returned by the library belongs to the caller
 * and is released with THD_delete_dataset(dset, 0) (which releases its
 * datablock, images, axes and disk record).  The records below are plain
 * data; fields beyond those named in the comments are this library's own.
 */
#ifndef KOVA_THD_DATASET_H
#define KOVA_THD_DATASET_H

#include <stdint.h>

#include "mri_image.h"

/* What this header declares is the library's interface; everything else
 * the library holds stays internal. */
#ifndef KOVA_EXPORT
#define KOVA_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define THD_NAME_MAX 1024
#define THD_DATABLOCK_CODE 37    /* type code of a valid datablock    */
#define THD_SESSIONLIST_CODE 107 /* type code of a valid session list */

/* Storage modes of a datablock. */
#define THD_STORE_MALLOC 2
#define THD_STORE_MMAP 4
#define THD_STORE_ANY 6

/* Dataset type codes 0..3 are valid. */
#define THD_TYPE_ANAT 0
#define THD_TYPE_FUNC 1
#define THD_TYPE_ANAT_GENERIC 2
#define THD_TYPE_FUNC_GENERIC 3

/* Orientation codes of an axis (where the axis points from -> to). */
#define THD_AXIS_RL 0
#define THD_AXIS_LR 1
#define THD_AXIS_PA 2
#define THD_AXIS_AP 3
#define THD_AXIS_IS 4
#define THD_AXIS_SI 5

#define BPT_IDSIZE 32
#define BPT_IDDATE 48

/* Identifier record. */
typedef struct BPT_idcode {
  char str[BPT_IDSIZE];  /* the code: at most 31 characters, 3-char prefix */
  char date[BPT_IDDATE]; /* creation time as text                          */
} BPT_idcode;

typedef struct THD_diskloc {
  int byte_order;                    /* 1 LSB first, 2 MSB first; <= 0 unset */
  char prefix[THD_NAME_MAX];         /* file-name prefix (no folder)         */
  char directory_name[THD_NAME_MAX]; /* folder, ending in '/'                */
  char header_path[THD_NAME_MAX];    /* full path of the header file         */
  char data_path[THD_NAME_MAX];      /* full path of the data file           */
  /* this library's own: */
  int storage_form;    /* THD_STORAGE_PAIR or THD_STORAGE_SINGLE            */
  int compressed;      /* non-zero: the data file is gzip-compressed        */
  int64_t data_offset; /* byte offset of the voxels in the data file        */
  int file_kind;       /* voxel kind the file's values are held as (MRI_KIND_BYTE..) */
  int file_swapped;    /* non-zero: file byte order differs from this host  */
  float scl_slope;     /* value = raw*slope + inter when slope is not 0/1   */
  float scl_inter;
  int file_datatype; /* NIfTI datatype of the voxels in the file: the    */
                     /* kind's own, or one converted on reading (int8,  */
                     /* uint16, uint32, int64, uint64, float64)         */
} THD_diskloc;

typedef struct THD_datablock {
  int type;                 /* THD_DATABLOCK_CODE when valid                     */
  int brick_count;          /* sub-brick count                               */
  MRI_imarr *brick;         /* one image per sub-brick                       */
  int64_t total_bytes;      /* bytes of all sub-bricks                       */
  int storage_mode;         /* THD_STORE_MALLOC or THD_STORE_MMAP    */
  int map_off;              /* non-zero forces ordinary memory               */
  THD_diskloc *diskloc_rec; /* where the files are                           */
  /* this library's own: */
  float *stat_min;      /* per sub-brick minimum (THD_load_statistics)   */
  float *stat_max;      /* per sub-brick maximum; both NULL until then   */
  float time_step;      /* seconds between sub-bricks of a time series;  */
                        /* 0 when unset                                  */
  char **brick_label;   /* per sub-brick label (malloc'd, entries may be */
                        /* NULL), or NULL; see EDIT_brick_label          */
  int time_units;       /* NIfTI unit code the time step is written in   */
                        /* (seconds, milliseconds, microseconds); 0: s   */
  int intent_code;      /* NIfTI intent code of the values (0: none)     */
  char intent_name[16]; /* its name, zero-terminated                     */
  void *map_addr;       /* the data file's mapping when the voxels are   */
  size_t map_len;       /* mapped (THD_STORE_MMAP), else NULL and 0      */
} THD_datablock;

typedef struct THD_axes {
  int grid_nx, grid_ny, grid_nz;      /* grid; voxel index x + grid_nx*(y + grid_ny*z)   */
  float step_x, step_y, step_z;       /* signed voxel steps, mm                  */
  int orient_x, orient_y, orient_z;   /* orientation codes ORI_*            */
  float origin_x, origin_y, origin_z; /* centre of voxel (0,0,0), mm             */
  /* this library's own: */
  int xyz_code;               /* NIfTI space code of to_xyz; 0 when unset */
  float to_xyz[3][4];         /* (i,j,k,1) -> (x,y,z) mm, right-anterior- */
                              /* superior, as read from the file          */
  int qform_code, sform_code; /* the file's two mappings, each with its  */
  float qto_xyz[3][4];        /* own code (0: absent); written back as   */
  float sto_xyz[3][4];        /* read while xyz_code is set              */
} THD_axes;

typedef struct THD_dataset {
  int type;     /* 0..3 for a valid dataset            */
  int view_idx; /* 0 .. get_nspaces()-1                */
  THD_datablock *datablk;
  THD_axes *axes_rec;
  BPT_idcode idcode;
} THD_dataset;

/* ----------------------------------------------------------------------
 * On disk a dataset is NIfTI-1 (NIfTI-2 files are read too).  A dataset of prefix P in view V is the
 * pair "P.V.hdr" + "P.V.img" (the data file optionally "P.V.img.gz"),
 * V being the view's name (THD_view_name).  THD_open_dataset also reads a
 * single file "P.nii" or "P.nii.gz", and a prefix given with ".nii" or
 * ".nii.gz" is written in that form.
 * ---------------------------------------------------------------------- */

#define THD_STORAGE_PAIR 1   /* header file + data file */
#define THD_STORAGE_SINGLE 2 /* one .nii file           */

/* Results of COMPRESS_filecode. */
#define COMPRESS_NOFILE (-666)
#define COMPRESS_NONE (-1)
#define COMPRESS_GZIP 0

/* Item codes of EDIT_dset_items (the list ends with EDIT_ITEM_END). */
#define EDIT_ITEM_END 0
#define EDIT_ITEM_PREFIX 6001    /* const char *: prefix, may hold a folder */
#define EDIT_ITEM_NVALS 6011     /* int: sub-brick count                    */
#define EDIT_ITEM_NXYZ 6020      /* THD_int3: grid dimensions              */
#define EDIT_ITEM_XYZDEL 6021    /* THD_float3: voxel steps along x, y, z    */
#define EDIT_ITEM_DATUM_ALL 6051 /* int: voxel kind of every sub-brick      */
#define EDIT_ITEM_TIME_STEP 6061 /* double: seconds between sub-bricks, >= 0 */
#define THD_INTENT_ESTIMATE 1001 /* NIfTI: each value estimates a parameter */
#define EDIT_ITEM_INTENT 6071    /* int code, const char *name: what the     */
                                 /* values are (NIfTI intent code and name, */
                                 /* at most 15 characters; NULL: none)      */

typedef struct THD_int3 {
  int ijk[3];
} THD_int3;
typedef struct THD_float3 {
  float xyz[3];
} THD_float3;

/* Accessors. */
#define ISVALID_DSET(ds) ((ds) != NULL && (ds)->type >= 0 && (ds)->type <= 3)
#define ISVALID_DATABLOCK(db) ((db) != NULL && (db)->type == THD_DATABLOCK_CODE)
#define DSREC_NX(ds) ((ds)->axes_rec->grid_nx)
#define DSREC_NY(ds) ((ds)->axes_rec->grid_ny)
#define DSREC_NZ(ds) ((ds)->axes_rec->grid_nz)
#define DSREC_NVOX(ds) ((int64_t)DSREC_NX(ds) * DSREC_NY(ds) * DSREC_NZ(ds))
#define DSREC_DX(ds) ((ds)->axes_rec->step_x)
#define DSREC_DY(ds) ((ds)->axes_rec->step_y)
#define DSREC_DZ(ds) ((ds)->axes_rec->step_z)
#define DSREC_BRICK_COUNT(ds) ((ds)->datablk->brick_count)
#define DSREC_BRICK(ds, i) IMA_IMAGE((ds)->datablk->brick, (i))
#define DSREC_BRICK_KIND(ds, i) (DSREC_BRICK(ds, i)->kind)
#define DSREC_ARRAY(ds, i) mri_data_pointer(DSREC_BRICK(ds, i))
#define DSREC_TIME_STEP(ds) ((ds)->datablk->time_step)
#define DSREC_PREFIX(ds) ((ds)->datablk->diskloc_rec->prefix)
#define DSREC_DIRECTORY(ds) ((ds)->datablk->diskloc_rec->directory_name)
#define DSREC_HEADER_PATH(ds) ((ds)->datablk->diskloc_rec->header_path)
#define DSREC_DATA_PATH(ds) ((ds)->datablk->diskloc_rec->data_path)

/* Number of view spaces a dataset can belong to (3). */
KOVA_EXPORT int get_nspaces(void);
/* Name of view `view` ("native", "aligned", "standard"); NULL outside
 * 0 .. get_nspaces()-1.  The string is static. */
KOVA_EXPORT const char *THD_view_name(int view);

/* THD_open_dataset: read the header of the dataset named `name`: a header
 * or data file of either form, or a prefix (with or without ".VIEW"), tried
 * in view order.  Voxels are not read (see THD_load_datablock).  Returns a
 * new dataset (release with THD_delete_dataset), or NULL after a
 * message beginning "** " for a missing, malformed or unsupported file. */
KOVA_EXPORT THD_dataset *THD_open_dataset(const char *name);

/* THD_load_datablock: read every sub-brick's voxels from the data file.
 * A datablock in storage mode THD_STORE_MMAP (set by THD_open_dataset for
 * an uncompressed, unscaled file in this machine's byte order) gets its
 * voxels by mapping the file, unless its map_off flag or KOVA_NOMMAP says
 * no; the mapping is private, so changing voxels in memory never changes
 * the file.  Returns 1 when all are in memory, 0 on failure (message on
 * standard error; nothing of a partial read is kept).  Already loaded: 1. */
KOVA_EXPORT int THD_load_datablock(THD_datablock *datablk);

/* THD_unload_datablock: release the voxels of every sub-brick (a mapped
 * data file is unmapped); the images and their on-disk sources stay. */
KOVA_EXPORT void THD_unload_datablock(THD_datablock *datablk);

/* THD_new_dataset: a dataset in memory (not on disk) with the given grid,
 * steps (NULL: 1 mm), brick_count sub-bricks of `kind`, no voxels, prefix "" in
 * the current folder.  Release with THD_delete_dataset.  NULL for bad
 * arguments or no memory. */
KOVA_EXPORT THD_dataset *THD_new_dataset(THD_int3 nxyz, const THD_float3 *steps, int brick_count,
                                         int kind);

/* EDIT_empty_copy: a new dataset with src's header, grid, disk names and
 * sub-brick kinds and no voxels (release with THD_delete_dataset);
 * NULL when src is invalid or memory is short. */
KOVA_EXPORT THD_dataset *EDIT_empty_copy(const THD_dataset *src);

/* EDIT_dset_items: set header items given as (code, value) pairs ended by
 * EDIT_ITEM_END.  Changing the grid, count or kind drops affected voxels.
 * Returns 0, or the number of items refused (a message for each); an
 * unknown code stops the list there. */
KOVA_EXPORT int EDIT_dset_items(THD_dataset *dset, ...);

/* EDIT_substitute_brick: make `data` (malloc'd, the sub-brick's voxel
 * count of `kind`) the voxels of sub-brick ival; it belongs to the dataset
 * from then on.  data NULL: a zero-filled array is made.  Returns 0, or
 * -1 for bad arguments (data then stays the caller's). */
KOVA_EXPORT int EDIT_substitute_brick(THD_dataset *dset, int ival, int kind, void *data);

/* EDIT_brick_label: set the label of sub-brick ival to a copy of `label`
 * (at most THD_LABEL_MAX - 1 characters, no line ends; NULL clears it).
 * Labels are written with the dataset and read back by THD_open_dataset.
 * Returns 0, or -1 for bad arguments or no memory (label unchanged). */
#define THD_LABEL_MAX 64
KOVA_EXPORT int EDIT_brick_label(THD_dataset *dset, int ival, const char *label);

/* THD_brick_label: the label of sub-brick ival, or NULL when it has none
 * or ival is out of range.  The text belongs to the dataset. */
KOVA_EXPORT const char *THD_brick_label(const THD_dataset *dset, int ival);

/* THD_load_statistics: record the minimum and maximum of every loaded
 * sub-brick in the datablock (stat_min, stat_max). */
KOVA_EXPORT void THD_load_statistics(THD_dataset *dset);

/* Overwriting of existing datasets by THD_write_3dim_dataset: off unless
 * switched on (process-wide).  THD_get_overwrite returns the setting. */
KOVA_EXPORT void THD_set_overwrite(int on);
KOVA_EXPORT int THD_get_overwrite(void);

/* THD_write_3dim_dataset: write dset's header and (write_brick non-zero)
 * voxels under its directory and prefix; sname / pname, when not NULL,
 * first replace the directory / prefix.  Refuses an existing dataset
 * unless overwriting is on.  Files are written to temporary names and
 * renamed, so a failed write leaves nothing behind.  Returns 1 when
 * written, 0 on failure (message on standard error). */
KOVA_EXPORT int THD_write_3dim_dataset(const char *sname, const char *pname, THD_dataset *dset,
                                       int write_brick);

/* COMPRESS_filecode: COMPRESS_GZIP when the file `fname` (or fname.gz)
 * exists gzip-compressed, COMPRESS_NONE when it exists uncompressed,
 * COMPRESS_NOFILE when neither exists. */
KOVA_EXPORT int COMPRESS_filecode(const char *fname);

/* Compression of data files written from now on (process-wide):
 * COMPRESS_GZIP (0), COMPRESS_BZIP2 (1) and COMPRESS_COMPRESS (2) write
 * the data files of header/data pairs compressed -- this library
 * compresses with gzip for all three; COMPRESS_NONE (-1, the start value)
 * and any other value write each data file as its record says.  The
 * setter keeps any value; the getter returns it. */
#define COMPRESS_BZIP2 1
#define COMPRESS_COMPRESS 2
KOVA_EXPORT void THD_set_write_compression(int method);
KOVA_EXPORT int THD_get_write_compression(void);

/* COMPRESS_add_suffix: new text (release with free) of `fname` with the
 * file suffix of compression `method` (".gz", ".bz2", ".Z") unless it
 * already ends with it; a copy for other methods.  NULL for NULL fname or
 * no memory. */
KOVA_EXPORT char *COMPRESS_add_suffix(const char *fname, int method);

/* THD_is_file: 1 when `path` names an existing regular file, else 0. */
KOVA_EXPORT int THD_is_file(const char *path);

/* THD_delete_dataset: release dset with its datablock, images, axes
 * and disk record; with kill_files non-zero also remove its files. */
KOVA_EXPORT void THD_delete_dataset(THD_dataset *dset, int kill_files);

#ifdef __cplusplus
}
#endif
#endif
