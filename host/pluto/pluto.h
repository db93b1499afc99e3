/* pluto.h -- the viewer's plug-in toolkit (stand-in): the dialog record a
 * viewer plug-in builds, the calls that build and read it, the viewer's
 * global records and the dataset services a plug-in may call.  Plain C.
 *
 * A viewer plug-in exports one routine, PLUGIN_init(ncall); on ncall 0 it
 * builds its dialog with new_PLUGIN_interface_1999 and the add_* calls
 * and returns it.  The interface belongs to the viewer (release it with
 * free_PLUGIN_interface).  When the user runs the dialog, the viewer calls
 * the plug-in's main function, which walks the options and items in order
 * with the get_* readers and returns NULL or a message (a text that stays
 * the plug-in's).
 *
 * Every text handed to the builders is copied.  Every pointer a reader
 * returns points into the interface and stays valid until the next run.
 */
#ifndef KOVA_PLUTO_H
#define KOVA_PLUTO_H

#include <stddef.h>

#include "thd_dataset.h"
#include "thd_session.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The one call type of this toolkit: a dialog with a run button. */
#define PLUGIN_CALL_VIA_MENU 88

/* Item kinds. */
#define PLUGIN_ITEM_DATASET 1 /* dataset chooser          */
#define PLUGIN_ITEM_STRING 2  /* choice list or text field */
#define PLUGIN_ITEM_NUMBER 3  /* number chooser           */

/* get_number_from_PLUGIN_interface when the next item is not a number. */
#define PLUGIN_BAD_NUMBER (-1.0e38f)

/* Dataset chooser masks.  A dataset fits when its kind is accepted by the
 * first mask (anatomical kinds: type codes 0, 2) or the second
 * (functional kinds: 1, 3) -- bit 0 the plain kind, bit 1 the generic
 * one -- and the third mask accepts both its shape and its voxel kind. */
#define PLUGIN_SHAPE_ONE 1     /* one sub-brick                  */
#define PLUGIN_SHAPE_SERIES 4  /* several sub-bricks (3D+time)   */
#define PLUGIN_KIND_BYTE 0x100 /* voxel kinds of the sub-bricks  */
#define PLUGIN_KIND_SHORT 0x200
#define PLUGIN_KIND_32BIT 0x400 /* 32-bit int or float            */
#define PLUGIN_KIND_OTHER 0x800

struct PLUGIN_interface;
typedef const char *(*PLUGIN_main_fn)(struct PLUGIN_interface *p);

/* One item of an option line and its value for the current run. */
typedef struct PLUGIN_item {
  int kind; /* PLUGIN_ITEM_*                                     */
  char *label;
  char *hint;       /* NULL when none                                    */
  int masks[3];     /* dataset chooser                                   */
  int choice_count; /* choice list: number of texts (0 = text field)     */
  char **choices;
  int preset; /* choice list: preselected index; text: field width */
  int lo, hi; /* number: range lo/10^decimals .. hi/10^decimals    */
  int decimals;
  int def;      /* number: default, def/10^decimals                  */
  int editable; /* number: any value in the range may be typed       */
  /* value for the run: */
  BPT_idcode idcode; /* dataset (empty str: none chosen)                 */
  char *text;        /* choice or text field                             */
  float number;
} PLUGIN_item;

/* One option line. */
typedef struct PLUGIN_option {
  char *label;
  char *tag;
  char *hint;
  int mandatory;
  int chosen; /* taken part in the run (mandatory ones always)     */
  int item_count;
  PLUGIN_item *items;
} PLUGIN_option;

typedef struct PLUGIN_interface {
  char *label;
  char *description;
  char *helpstring;
  char *build_date;
  char *hint;
  char *sequence;     /* menu placement                                 */
  char *run_label[2]; /* run and keep; run and close (NULL: defaults)   */
  int call_type;
  PLUGIN_main_fn main_fn;
  int option_count;
  PLUGIN_option *options;
  int cur_option; /* reading position of the get_* readers          */
  int cur_item;
  int meter; /* progress meter percent; -1 when not shown      */
} PLUGIN_interface;

/* ---- building ------------------------------------------------------ */

/* New interface; NULL when label or main_fn is NULL or memory runs out. */
PLUGIN_interface *new_PLUGIN_interface_1999(const char *label, const char *description,
                                            const char *help, int call_type, PLUGIN_main_fn main_fn,
                                            const char *date);
/* Release the interface and everything it holds.  NULL is ignored. */
void free_PLUGIN_interface(PLUGIN_interface *p);

/* Hint of the item added last; of the option added last when it has no
 * item yet; of the interface when it has no option. */
void PLUTO_add_hint(PLUGIN_interface *p, const char *text);
void PLUTO_set_sequence(PLUGIN_interface *p, const char *code);
void PLUTO_set_runlabels(PLUGIN_interface *p, const char *keep, const char *close);

/* The builders return 0, or -1 (nothing added) for bad arguments, no
 * open option or exhausted memory. */
int add_option_to_PLUGIN_interface(PLUGIN_interface *p, const char *label, const char *tag,
                                   int mandatory);
int add_dataset_to_PLUGIN_interface(PLUGIN_interface *p, const char *label, int mask1, int mask2,
                                    int mask3);
/* n > 0: a choice from the n texts of `list`, k preselected (outside 0 ..
 * n-1: 0); n == 0: a text field k characters wide. */
int add_string_to_PLUGIN_interface(PLUGIN_interface *p, const char *label, int n,
                                   const char *const *list, int k);
/* Values lo/10^dec .. hi/10^dec in steps of 1/10^dec (lo <= hi,
 * 0 <= dec <= 6), default def/10^dec (clamped to the range); editable:
 * any value in the range may be typed. */
int add_number_to_PLUGIN_interface(PLUGIN_interface *p, const char *label, int lo, int hi, int dec,
                                   int def, int editable);

/* ---- reading during a run ------------------------------------------ */

/* Move to the next chosen option; its tag, or NULL after the last. */
char *get_optiontag_from_PLUGIN_interface(PLUGIN_interface *p);
/* The next item of the current option: its dataset identifier, text or
 * number.  NULL (PLUGIN_BAD_NUMBER) when the next item is of another
 * kind or there is none. */
BPT_idcode *get_idcode_from_PLUGIN_interface(PLUGIN_interface *p);
char *get_string_from_PLUGIN_interface(PLUGIN_interface *p);
float get_number_from_PLUGIN_interface(PLUGIN_interface *p);

/* ---- setting values (the viewer's side of the dialog) --------------- */

/* Give item `item` of option `opt` the value written as `value`: a choice
 * text (exact, or the one text equal ignoring case), any text for a text
 * field, a number in range (on the step grid unless editable), or a
 * dataset name resolved in the current session (PLUTO_dataset_by_name)
 * that fits the masks.  The option becomes chosen.  Returns 0, or -1 with
 * a one-line reason in why[0..whylen-1]. */
int PLUTO_set_item_value(PLUGIN_interface *p, int opt, int item, const char *value, char *why,
                         size_t whylen);
/* PLUTO_set_item_value for the item named in `text`, "ITEM=VALUE" or
 * "N.ITEM=VALUE" (option N, from 1, for labels used in several options;
 * labels match in any case).  Returns 0, or -1 with a one-line reason. */
int PLUTO_set_value_text(PLUGIN_interface *p, const char *text, char *why, size_t whylen);
/* 0 when every chosen option has a value for each dataset chooser; else
 * -1 with the reason in why. */
int PLUTO_check_values(const PLUGIN_interface *p, char *why, size_t whylen);
/* Start the readers at the beginning and call the main function; its
 * result. */
const char *PLUTO_run_main(PLUGIN_interface *p);

/* ---- services for plug-ins ----------------------------------------- */

/* Index of s among the n texts of list (exact match), -1 when absent. */
int PLUTO_string_index(const char *s, int n, const char *const *list);
/* The dataset of the session list with that identifier, or NULL. */
THD_dataset *PLUTO_find_dset(const BPT_idcode *id);
/* Non-zero when s may name a new dataset in the current session: 1 to 200
 * visible characters, not starting with '.' (".", ".." and hidden names,
 * which sessions skip), no '/', no file ending of the dataset library
 * (".hdr", ".img", ".nii", ".gz"), and no dataset of that prefix in the
 * session list or, as a header file in any view, in the session folder. */
int PLUTO_prefix_ok(const char *s);
/* NULL when PLUTO_prefix_ok(s) holds; otherwise the message a plug-in
 * returns for it, boxed in stars: the heading (NULL: "Output Prefix is
 * illegal"), then why, naming the dataset or file that exists.  The text
 * is kept until the next call. */
const char *PLUTO_prefix_refusal(const char *s, const char *heading);

/* Hand a new dataset to the viewer: it is written into the current
 * session's folder (never over an existing dataset) and added to the
 * session, which owns it from then on.  action_code is recorded.
 * Returns 0; -1 when dset is NULL or cannot be written (a message on
 * standard error; the dataset is released).  Each -1 is counted (see
 * PLUTO_failure_count). */
int PLUTO_add_dset(PLUGIN_interface *p, THD_dataset *dset, int action_code);
/* Number of PLUTO_add_dset calls that failed since the start. */
int PLUTO_failure_count(void);

/* Bring the viewer's names up to date with the files on disk (data files
 * found under another compression suffix are followed). */
void PLUTO_fixup_names(void);
/* Ask the viewer to redraw (counted in GLOBAL_library.redisplays). */
void PLUTO_force_redisplay(void);

/* Progress meter: shown at 0 percent; set to a percent clamped to 0..100.
 * The viewer's watcher (PLUTO_set_meter_watch) sees every change. */
void PLUTO_popup_meter(PLUGIN_interface *p);
void PLUTO_set_meter(PLUGIN_interface *p, int percent);
typedef void (*PLUTO_meter_watch)(PLUGIN_interface *p, int percent);
void PLUTO_set_meter_watch(PLUTO_meter_watch watch);

/* Per-voxel function of PLUTO_4D_to_typed_fim: the series start time and
 * step, n values, the removed mean and slope (per time step), the caller's
 * value, and where to store the result.  Called once with result NULL and
 * n = number of voxels before the first voxel, and once with result NULL
 * and n = 0 after the last. */
typedef void (*PLUTO_tsfunc)(double t0, double dt, int n, float *series, double mean, double slope,
                             void *user, float *result);

/* A new one-sub-brick dataset named `prefix` on dset's grid holding, for
 * each voxel, the value `func` gives for its time series after the first
 * `ignore` points (negative: 0), with the mean and least-squares line
 * removed when `detrend` is non-zero (else passed as is, mean and slope
 * 0).  `datum` is the voxel kind asked for (MRI_KIND_*); results are kept
 * as 32-bit reals when that kind cannot hold them all exactly.  The
 * dataset is not written (see PLUTO_add_dset).  NULL with a message on
 * standard error for bad arguments, fewer than 2 points left, a failed
 * load or exhausted memory. */
THD_dataset *PLUTO_4D_to_typed_fim(THD_dataset *dset, const char *prefix, int datum, int ignore,
                                   int detrend, PLUTO_tsfunc func, void *user);

/* ---- the viewer's global records ------------------------------------ */

/* Coordinate display order: which dataset axis (0 right-left, 1
 * anterior-posterior, 2 inferior-superior) shows as the first, second and
 * third coordinate, the sign each is shown with relative to the right-
 * anterior-inferior order, the orientation code (THD_AXIS_*) of the
 * displayed -x, -y, -z directions, and the three-letter code. */
typedef struct THD_coorder {
  int first, second, third;
  int xxsign, yysign, zzsign;
  int xxor, yyor, zzor;
  char orcode[4];
} THD_coorder;

/* Fill `cord` from a code: three letters, one of each pair R/L, A/P, I/S,
 * in any case; "Dic..." (any case) for RAI; "Fli..." for LPI.  Anything
 * else gives RAI.  Returns 0 for a recognised code, -1 otherwise; NULL
 * cord does nothing (-1). */
int THD_coorder_fill(const char *code, THD_coorder *cord);

typedef struct VIEWER_library {
  THD_session_list *sslist; /* the viewer's sessions                     */
  int sess_index;           /* current session                           */
  int view_index;           /* current view                              */
  THD_coorder cord;         /* coordinate display order                  */
  int redisplays;           /* PLUTO_force_redisplay calls               */
} VIEWER_library;

typedef struct VIEWER_argopt {
  char orient_code[4]; /* coordinate order asked for (three characters) */
} VIEWER_argopt;

extern VIEWER_library GLOBAL_library;
extern VIEWER_argopt GLOBAL_argopt;
/* Refused plug-ins: > 0 the first refusal writes a newline first; 0 go on;
 * < 0 refusals are silent. */
extern int first_plugin_check;

/* ---- sessions on disk ----------------------------------------------- */

/* Read every dataset pair "PREFIX.VIEW.hdr" of folder `dir` (headers
 * only) into a new session, one row per prefix, each with a new
 * identifier, and make it the current session of GLOBAL_library (a
 * session list is made when there is none).  Returns the number of
 * datasets read, or -1 with a message when the folder cannot be read. */
int PLUTO_open_session(const char *dir);
/* Release the session list of GLOBAL_library with all its datasets. */
void PLUTO_close_sessions(void);
/* The dataset of the current session named `name`: "PREFIX.VIEW", a
 * header or data file name of it, or a bare PREFIX (the current view's,
 * else the first view it exists in).  A name with a folder must name the
 * session's folder.  NULL when there is none. */
THD_dataset *PLUTO_dataset_by_name(const char *name);
/* 1 when dset fits the chooser masks, 0 otherwise (why: the reason). */
int PLUTO_dataset_fits(const THD_dataset *dset, const int masks[3], char *why, size_t whylen);
/* "PREFIX.VIEW" of a dataset, in a static buffer. */
const char *PLUTO_dataset_name(const THD_dataset *dset);

#ifdef __cplusplus
}
#endif
#endif
