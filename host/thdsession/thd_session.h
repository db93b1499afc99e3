/* thd_session.h -- sessions of the package's dataset library (stand-in):
 * the session and session-list records, the search of one session, the
 * release of a datablock's loaded voxels.  Plain C.
 *
 * Ownership: sessions and lists made by THD_new_session /
 * THD_new_session_list belong to the caller and are released with
 * THD_free_session / THD_free_session_list, which never release the
 * datasets listed in them (those stay the caller's).
 */
#ifndef KOVA_THD_SESSION_H
#define KOVA_THD_SESSION_H

#include "thd_dataset.h"

/* What this header declares is the library's interface; everything else
 * the library holds stays internal. */
#ifndef KOVA_EXPORT
#define KOVA_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define THD_SESSION_CODE 97 /* type code of a valid session      */
#define THD_VIEWS_MAX 8     /* views a session row can hold      */

/* Find codes for THD_dset_in_session: what the search key is. */
#define FIND_NAME 1   /* key: const char *, a dataset prefix          */
#define FIND_IDCODE 2 /* key: const BPT_idcode *, matched on its code */

/* One session: a table of dataset rows, one column per view. */
typedef struct THD_session {
  int type;                                 /* THD_SESSION_CODE when valid      */
  int row_count;                            /* rows in use                  */
  int num_alloc;                            /* rows allocated               */
  THD_dataset *(*dset_rows)[THD_VIEWS_MAX]; /* dset_rows[row][view], NULL = none */
  char session_dir[THD_NAME_MAX];           /* folder the session reads     */
} THD_session;

/* A list of sessions. */
typedef struct THD_session_list {
  int type;                  /* THD_SESSIONLIST_CODE (107) when valid */
  int session_count;         /* sessions in the list              */
  THD_session **session_arr; /* the sessions                      */
} THD_session_list;

/* Where a search found a dataset. */
typedef struct THD_find_result {
  int sess_index;    /* session within the list            */
  int dset_index;    /* row within the session             */
  int view_index;    /* view (column) within the row       */
  THD_dataset *dset; /* the dataset; NULL when not found   */
} THD_find_result;

/* New empty session named `name` (may be NULL); NULL when out of memory. */
KOVA_EXPORT THD_session *THD_new_session(const char *name);
/* Put `dset` into a new row of `sess` at its own view index.
 * Returns the row index, or -1 on bad input or exhausted memory. */
KOVA_EXPORT int THD_session_add_dset(THD_session *sess, THD_dataset *dset);
/* The dataset in row `row`, view `view` of `sess`; NULL when there is
 * none or an index is out of range. */
KOVA_EXPORT THD_dataset *get_session_dset(const THD_session *sess, int row, int view);
/* Release the session record (not the datasets).  NULL is ignored. */
KOVA_EXPORT void THD_free_session(THD_session *sess);

/* New empty valid session list; NULL when out of memory. */
KOVA_EXPORT THD_session_list *THD_new_session_list(void);
/* Append `sess` (kept by pointer).  0 ok, -1 bad input or no memory. */
KOVA_EXPORT int THD_session_list_add(THD_session_list *ssl, THD_session *sess);
/* Release the list and, when `free_sessions` is non-zero, its sessions. */
KOVA_EXPORT void THD_free_session_list(THD_session_list *ssl, int free_sessions);

/* Search one session by `find_type` and `target`.  A hit returns the row,
 * the view and the dataset (sess_index 0); a miss or bad input returns
 * row and view -1 and a NULL dataset. */
KOVA_EXPORT THD_find_result THD_dset_in_session(int find_type, const void *target,
                                                THD_session *sess);

/* Release the loaded voxels of every sub-brick of `datablk` when the
 * datablock holds them in storage mode `mem_type` (THD_STORE_MALLOC,
 * THD_STORE_MMAP; THD_STORE_ANY matches either).  The images and
 * their on-disk sources stay.  Returns 1 when voxels were released,
 * 0 otherwise (nothing loaded, other mode, invalid datablock). */
KOVA_EXPORT int THD_purge_datablock(THD_datablock *datablk, int mem_type);

#ifdef __cplusplus
}
#endif
#endif
