/* thd_dataset.h -- the package's dataset library (stand-in): the dataset,
 * axes, datablock, disk-location, identifier and session records.
 *
 * Ownership: a THD_dataset returned by the library belongs to the caller
 * and is released with THD_delete_3dim_dataset (which releases its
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
} THD_diskloc;

typedef struct THD_datablock {
  int type;              /* DATABLOCK_TYPE when valid                     */
  int nvals;             /* sub-brick count                               */
  MRI_imarr *brick;      /* one image per sub-brick                       */
  int64_t total_bytes;   /* bytes of all sub-bricks                       */
  int malloc_type;       /* DATABLOCK_MEM_MALLOC or DATABLOCK_MEM_MMAP    */
  int nommap;            /* non-zero forces ordinary memory               */
  THD_diskloc *diskptr;  /* where the files are                           */
} THD_datablock;

typedef struct THD_axes {
  int nxx, nyy, nzz;           /* grid; voxel index x + nxx*(y + nyy*z)   */
  float xxdel, yydel, zzdel;   /* signed voxel steps, mm                  */
  int xxorient, yyorient, zzorient; /* orientation codes ORI_*            */
  float xxorg, yyorg, zzorg;   /* centre of voxel (0,0,0), mm             */
} THD_axes;

typedef struct THD_dataset {
  int type;                /* 0..3 for a valid dataset            */
  int view_type;           /* 0 .. get_nspaces()-1                */
  THD_datablock *dblk;
  THD_axes *daxes;
  BPT_idcode idcode;
} THD_dataset;

#ifdef __cplusplus
}
#endif
#endif
