/* kova_text.h -- the package's text and file helpers (stand-in).
 *
 * Plain C ABI.  Every text returned is a new heap block that the caller
 * releases with free(), except THD_trailname, which points into its
 * argument.  Nothing here prints.
 */
#ifndef KOVA_TEXT_H
#define KOVA_TEXT_H

/* What this header declares is the library's interface; everything else
 * the library holds stays internal. */
#ifndef KOVA_EXPORT
#define KOVA_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The whole file at `path` as a new NUL-terminated text (a NUL byte in the
 * file ends the text early), or NULL when path is NULL or empty, names no
 * readable regular file or pipe, or memory runs out.  The caller frees the
 * result. */
KOVA_EXPORT char *KOVA_suck_file(const char *path);

/* Pointer into `fname` at the start of its last `lev`+1 path components:
 * lev 0 gives the part after the last '/', lev 1 the part after the one
 * before it, and so on; the whole of fname when it has fewer slashes.
 * NULL when fname is NULL.  lev below 0 counts as 0.  Nothing is
 * allocated; the result lives as long as fname. */
KOVA_EXPORT char *THD_trailname(char *fname, int lev);

/* A new copy of `src` in which every occurrence of `targ` (exact,
 * case-sensitive, left to right, not overlapping) is replaced by `repl`
 * (NULL counts as empty).  NULL when src or targ is NULL, targ is empty,
 * targ does not occur in src, or memory runs out.  src is not changed.
 * The caller frees the result. */
KOVA_EXPORT char *string_substitute(const char *src, const char *targ, const char *repl);

#ifdef __cplusplus
}
#endif
#endif
