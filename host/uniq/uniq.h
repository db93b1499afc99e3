/* uniq.h -- unique and hashed identifier strings (package utility library,
 * stand-in).  Plain C.
 *
 * Codes are UNIQ_PREFIX followed by characters of a fixed 64-character
 * alphabet (A-Z a-z 0-9 '_' '-'), 31 characters in all.
 */
#ifndef KOVA_UNIQ_H
#define KOVA_UNIQ_H

/* What this header declares is the library's interface; everything else
 * the library holds stays internal. */
#ifndef KOVA_EXPORT
#define KOVA_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define UNIQ_PREFIX "KVX" /* the fixed three-character prefix */
#define UNIQ_CODELEN 31   /* characters in a full code        */

/* Write a new unique code into `buf`, which must hold at least 32 bytes:
 * the prefix, then 28 characters drawn from the system's random source,
 * then a zero byte.  A NULL `buf` is ignored. */
KOVA_EXPORT void UNIQ_idcode_fill(char *buf);

/* New string derived only from `str` (a SHA-256 digest of its bytes): the
 * prefix, then 28 alphabet characters, then a zero byte.  The caller
 * releases it with free().  NULL when `str` is NULL or memory runs out. */
KOVA_EXPORT char *UNIQ_hashcode(const char *str);

#ifdef __cplusplus
}
#endif
#endif
