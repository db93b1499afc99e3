/* dbg_trace.h -- the package's routine trace (stand-in).
 *
 * Plain C ABI.  A traced routine calls DBG_enter on entry, DBG_status for
 * each status step and DBG_leave on every way out; the ENTRY, STATUS,
 * RETURN and EXRETURN macros below do that with the module's own file name
 * and line.  The state is process-wide and unguarded: one thread at a time.
 *
 * Lines are printed (to DBG_fp, standard output when it is NULL) when
 * DBG_trace is 2 or more, and kept in a ring of DBG_HIST_LINES lines when
 * DBG_hist is set or DBG_trace is 2 or more.  With DBG_stoff non-zero the
 * calls do nothing at all.  Nothing here allocates memory that a caller
 * must free; the history ring belongs to the facility.
 */
#ifndef DBG_TRACE_H
#define DBG_TRACE_H

#include <stdio.h>

/* What this header declares is the library's interface; everything else
 * the library holds stays internal. */
#ifndef KOVA_EXPORT
#define KOVA_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
  DBG_HIST_LINES = 32, /* lines in the history ring */
  DBG_LINE_MAX = 1024, /* bytes per ring line and in last_status, NUL included */
  DBG_MAX_DEPTH = 1024 /* deepest call depth that keeps its routine name */
};

KOVA_EXPORT extern int DBG_stoff; /* non-zero: tracing off */
KOVA_EXPORT extern int DBG_num;   /* call depth; 1 outside every traced routine */
KOVA_EXPORT extern const char *DBG_rout[DBG_MAX_DEPTH]; /* trace names by depth; [0] is "main" */
KOVA_EXPORT extern int DBG_hist;                        /* non-zero: keep a history */
KOVA_EXPORT extern int DBG_trace;                       /* 2 or more: print each line */
KOVA_EXPORT extern FILE *DBG_fp;                   /* output stream; NULL means standard output */
KOVA_EXPORT extern char **hist_status;             /* DBG_HIST_LINES lines, NULL until set up */
KOVA_EXPORT extern int nhist_status;               /* next ring line to be written */
KOVA_EXPORT extern char last_status[DBG_LINE_MAX]; /* latest status text */

/* Prepares the history ring (idempotent).  The ring is owned by the
 * facility and lives until the process ends.  Returns 0, or -1 when memory
 * is short (the history is then not kept). */
KOVA_EXPORT int DBG_setup_hist_status(void);

/* Milliseconds since the first call of this clock, for the trace lines. */
KOVA_EXPORT int QB_clock_time(void);

/* Entry step of routine `name` (a string that outlives the call), traced
 * from source file `file` at `line`. */
KOVA_EXPORT void DBG_enter(const char *name, const char *file, int line);

/* Status step of the routine at the current depth.  `text` may be NULL
 * (taken as empty). */
KOVA_EXPORT void DBG_status(const char *text);

/* Exit step of the routine at the current depth, from `file` at `line`. */
KOVA_EXPORT void DBG_leave(const char *file, int line);

#if defined(__FILE_NAME__)
#define DBG_FILE_NAME __FILE_NAME__
#else
#define DBG_FILE_NAME __FILE__
#endif

#define ENTRY(rout) DBG_enter((rout), DBG_FILE_NAME, __LINE__)
#define STATUS(str) DBG_status(str)
#define RETURN(val)                     \
  do {                                  \
    DBG_leave(DBG_FILE_NAME, __LINE__); \
    return (val);                       \
  } while (0)
#define EXRETURN                        \
  do {                                  \
    DBG_leave(DBG_FILE_NAME, __LINE__); \
    return;                             \
  } while (0)

#ifdef __cplusplus
}
#endif
#endif
