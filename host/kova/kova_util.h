/* kova_util.h -- the package's environment and message helpers (stand-in).
 *
 * Plain C ABI.  Messages go to standard error; warnings and errors begin
 * with "** ", information lines with "++ " and their continuation lines
 * with " + ".  Nothing here allocates memory that the caller must free.
 */
#ifndef KOVA_UTIL_H
#define KOVA_UTIL_H

/* What this header declares is the library's interface; everything else
 * the library holds stays internal. */
#ifndef KOVA_EXPORT
#define KOVA_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Value of environment variable `name`, or NULL when unset.  The string
 * belongs to the environment; do not free or modify it. */
KOVA_EXPORT char *my_getenv(const char *name);

/* Non-zero when `name` is set to a yes value: YES, Y, TRUE, ON or 1, in any
 * case, ignoring leading and trailing white space.  0 otherwise. */
KOVA_EXPORT int KOVA_yesenv(const char *name);

/* Non-zero when `name` is set to a no value: NO, N, FALSE, OFF or 0. */
KOVA_EXPORT int KOVA_noenv(const char *name);

/* Numeric value of environment variable `name`: the number its value
 * starts with (as strtod reads it).  0 when unset, empty, not starting
 * with a number, or not finite. */
KOVA_EXPORT double KOVA_numenv(const char *name);

/* "++ " + message + "\n" to standard error. */
KOVA_EXPORT void INFO_message(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* " + " + message + "\n" to standard error (continuation of an info line). */
KOVA_EXPORT void ININFO_message(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* "** WARNING: " + message + "\n" to standard error. */
KOVA_EXPORT void WARNING_message(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* "** ERROR: " + message + "\n" to standard error; the program goes on. */
KOVA_EXPORT void ERROR_message(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* "** FATAL ERROR: " + message + "\n" to standard error, then exit(1). */
KOVA_EXPORT void ERROR_exit(const char *fmt, ...) __attribute__((format(printf, 1, 2), noreturn));

#ifdef __cplusplus
}
#endif
#endif
