/* thd_dataset.h -- the package's dataset library (stand-in): the dataset,
 * axes, datablock, disk-location, identifier and session records.
 *
 * Ownership: a THD_dataset returned by the library belongs to the caller
 * and is released with THD_delete_3dim_dataset(dset, 0) (which releases its
 * datablock, images, axes and disk record).  The records below are plain
 * data; fields beyond those named in the comments are this library's own.
 */
#ifndef KOVA_THD_DATASET_H
#define KOVA_THD_DATASET_H

#include <stdint.h>

#include "mri_image.h"

#ifdef __cplusplus
extern "C" {
#endif

#define THD_MAX_NAME 1024
#define DATABLOCK_TYPE 37   /* type code of a valid datablock    */
#define SESSIONLIST_TYPE 107 /* type code of a valid session list */

/* Storage modes of a datablock. */
#define DATABLOCK_MEM_MALLOC 2
#define DATABLOCK_MEM_MMAP 4
#define DATABLOCK_MEM_ANY 6

/* Dataset type codes 0..3 are valid. */
#define HEAD_ANAT_TYPE 0
#define HEAD_FUNC_TYPE 1
#define GEN_ANAT_TYPE 2
#define GEN_FUNC_TYPE 3

/* Orientation codes of an axis (where the axis points from -> to). */
#define ORI_R2L_TYPE 0
#define ORI_L2R_TYPE 1
#define ORI_P2A_TYPE 2
#define ORI_A2P_TYPE 3
#define ORI_I2S_TYPE 4
#define ORI_S2I_TYPE 5

#define MCW_IDSIZE 32
#define MCW_IDDATE 48

/* Identifier record. */
typedef struct BPT_idcode {
  char str[MCW_IDSIZE];   /* the code: at most 31 characters, 3-char prefix */
  char date[MCW_IDDATE];  /* creation time as text                          */
} BPT_idcode;

typedef struct THD_diskloc {
  int byte_order;                   /* 1 LSB first, 2 MSB first; <= 0 unset */
  char prefix[THD_MAX_NAME];        /* file-name prefix (no folder)         */
  char directory_name[THD_MAX_NAME];/* folder, ending in '/'                */
  char header_name[THD_MAX_NAME];   /* full path of the header file         */
  char brick_name[THD_MAX_NAME];    /* full path of the data file           */
  /* this library's own: */
  int storage_form;     /* THD_STORAGE_PAIR or THD_STORAGE_SINGLE            */
  int compressed;       /* non-zero: the data file is gzip-compressed        */
  int64_t data_offset;  /* byte offset of the voxels in the data file        */
  int file_kind;        /* voxel kind stored in the file (MRI_byte..)        */
  int file_swapped;     /* non-zero: file byte order differs from this host  */
  float scl_slope;      /* value = raw*slope + inter when slope is not 0/1   */
  float scl_inter;
} THD_diskloc;

typedef struct THD_datablock {
  int type;              /* DATABLOCK_TYPE when valid                     */
  int nvals;             /* sub-brick count                               */
  MRI_imarr *brick;      /* one image per sub-brick                       */
  int64_t total_bytes;   /* bytes of all sub-bricks                       */
  int malloc_type;       /* DATABLOCK_MEM_MALLOC or DATABLOCK_MEM_MMAP    */
  int nommap;            /* non-zero forces ordinary memory               */
  THD_diskloc *diskptr;  /* where the files are                           */
  /* this library's own: */
  float *stat_min;       /* per sub-brick minimum (THD_load_statistics)   */
  float *stat_max;       /* per sub-brick maximum; both NULL until then   */
} THD_datablock;

typedef struct THD_axes {
  int nxx, nyy, nzz;           /* grid; voxel index x + nxx*(y + nyy*z)   */
  float xxdel, yydel, zzdel;   /* signed voxel steps, mm                  */
  int xxorient, yyorient, zzorient; /* orientation codes ORI_*            */
  float xxorg, yyorg, zzorg;   /* centre of voxel (0,0,0), mm             */
  /* this library's own: */
  int xyz_code;                /* NIfTI space code of to_xyz; 0 when unset */
  float to_xyz[3][4];          /* (i,j,k,1) -> (x,y,z) mm, right-anterior- */
                               /* superior, as read from the file          */
} THD_axes;

typedef struct THD_dataset {
  int type;                /* 0..3 for a valid dataset            */
  int view_type;           /* 0 .. get_nspaces()-1                */
  THD_datablock *dblk;
  THD_axes *daxes;
  BPT_idcode idcode;
} THD_dataset;

/* ----------------------------------------------------------------------
 * On disk a dataset is NIfTI-1.  A dataset of prefix P in view V is the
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
#define EDIT_ITEM_NXYZ 6020      /* THD_ivec3: grid dimensions              */
#define EDIT_ITEM_XYZDEL 6021    /* THD_fvec3: voxel steps along x, y, z    */
#define EDIT_ITEM_DATUM_ALL 6051 /* int: voxel kind of every sub-brick      */

typedef struct THD_ivec3 { int ijk[3]; } THD_ivec3;
typedef struct THD_fvec3 { float xyz[3]; } THD_fvec3;

/* Accessors. */
#define ISVALID_DSET(ds) ((ds) != NULL && (ds)->type >= 0 && (ds)->type <= 3)
#define ISVALID_DATABLOCK(db) ((db) != NULL && (db)->type == DATABLOCK_TYPE)
#define DSET_NX(ds) ((ds)->daxes->nxx)
#define DSET_NY(ds) ((ds)->daxes->nyy)
#define DSET_NZ(ds) ((ds)->daxes->nzz)
#define DSET_NVOX(ds) ((int64_t)DSET_NX(ds) * DSET_NY(ds) * DSET_NZ(ds))
#define DSET_DX(ds) ((ds)->daxes->xxdel)
#define DSET_DY(ds) ((ds)->daxes->yydel)
#define DSET_DZ(ds) ((ds)->daxes->zzdel)
#define DSET_NVALS(ds) ((ds)->dblk->nvals)
#define DSET_BRICK(ds, i) IMARR_SUBIM((ds)->dblk->brick, (i))
#define DSET_BRICK_TYPE(ds, i) (DSET_BRICK(ds, i)->kind)
#define DSET_ARRAY(ds, i) mri_data_pointer(DSET_BRICK(ds, i))
#define DSET_PREFIX(ds) ((ds)->dblk->diskptr->prefix)
#define DSET_DIRNAME(ds) ((ds)->dblk->diskptr->directory_name)
#define DSET_HEADNAME(ds) ((ds)->dblk->diskptr->header_name)
#define DSET_BRIKNAME(ds) ((ds)->dblk->diskptr->brick_name)

/* Number of view spaces a dataset can belong to (3). */
int get_nspaces(void);
/* Name of view `view` ("native", "aligned", "standard"); NULL outside
 * 0 .. get_nspaces()-1.  The string is static. */
const char *THD_view_name(int view);

/* THD_open_dataset: read the header of the dataset named `name`: a header
 * or data file of either form, or a prefix (with or without ".VIEW"), tried
 * in view order.  Voxels are not read (see THD_load_datablock).  Returns a
 * new dataset (release with THD_delete_3dim_dataset), or NULL after a
 * message beginning "** " for a missing, malformed or unsupported file. */
THD_dataset *THD_open_dataset(const char *name);

/* THD_load_datablock: read every sub-brick's voxels from the data file.
 * Returns 1 when all are in memory, 0 on failure (message on standard
 * error; nothing of a partial read is kept).  Already loaded: 1. */
int THD_load_datablock(THD_datablock *dblk);

/* THD_new_dataset: a dataset in memory (not on disk) with the given grid,
 * steps (NULL: 1 mm), nvals sub-bricks of `kind`, no voxels, prefix "" in
 * the current folder.  Release with THD_delete_3dim_dataset.  NULL for bad
 * arguments or no memory. */
THD_dataset *THD_new_dataset(THD_ivec3 nxyz, const THD_fvec3 *steps, int nvals, int kind);

/* EDIT_empty_copy: a new dataset with src's header, grid, disk names and
 * sub-brick kinds and no voxels (release with THD_delete_3dim_dataset);
 * NULL when src is invalid or memory is short. */
THD_dataset *EDIT_empty_copy(const THD_dataset *src);

/* EDIT_dset_items: set header items given as (code, value) pairs ended by
 * EDIT_ITEM_END.  Changing the grid, count or kind drops affected voxels.
 * Returns 0, or the number of items refused (a message for each); an
 * unknown code stops the list there. */
int EDIT_dset_items(THD_dataset *dset, ...);

/* EDIT_substitute_brick: make `data` (malloc'd, the sub-brick's voxel
 * count of `kind`) the voxels of sub-brick ival; it belongs to the dataset
 * from then on.  data NULL: a zero-filled array is made.  Returns 0, or
 * -1 for bad arguments (data then stays the caller's). */
int EDIT_substitute_brick(THD_dataset *dset, int ival, int kind, void *data);

/* THD_load_statistics: record the minimum and maximum of every loaded
 * sub-brick in the datablock (stat_min, stat_max). */
void THD_load_statistics(THD_dataset *dset);

/* Overwriting of existing datasets by THD_write_3dim_dataset: off unless
 * switched on (process-wide).  THD_get_overwrite returns the setting. */
void THD_set_overwrite(int on);
int THD_get_overwrite(void);

/* THD_write_3dim_dataset: write dset's header and (write_brick non-zero)
 * voxels under its directory and prefix; sname / pname, when not NULL,
 * first replace the directory / prefix.  Refuses an existing dataset
 * unless overwriting is on.  Files are written to temporary names and
 * renamed, so a failed write leaves nothing behind.  Returns 1 when
 * written, 0 on failure (message on standard error). */
int THD_write_3dim_dataset(const char *sname, const char *pname, THD_dataset *dset,
                           int write_brick);

/* COMPRESS_filecode: COMPRESS_GZIP when the file `fname` (or fname.gz)
 * exists gzip-compressed, COMPRESS_NONE when it exists uncompressed,
 * COMPRESS_NOFILE when neither exists. */
int COMPRESS_filecode(const char *fname);

/* THD_delete_3dim_dataset: release dset with its datablock, images, axes
 * and disk record; with kill_files non-zero also remove its files. */
void THD_delete_3dim_dataset(THD_dataset *dset, int kill_files);

#ifdef __cplusplus
}
#endif
#endif
