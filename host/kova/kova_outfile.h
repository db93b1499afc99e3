/* kova_outfile.h -- output files of the package's programs (stand-in).
 *
 * An output is written to a temporary file beside its target and renamed
 * into place once complete, so the target is either as it was or whole.
 * A target held by anything but a regular file (a folder, a FIFO, a
 * device) is refused; a symbolic link, dangling or not, is replaced and
 * never followed.  Temporaries are removed when SIGINT, SIGTERM or SIGHUP
 * ends the process while they exist: the handler is installed with the
 * first temporary and the previous action put back with the last, a
 * signal the program ignores staying ignored.
 *
 * Plain C ABI.  Nothing is printed; failures are returned with errno set.
 */
#ifndef KOVA_OUTFILE_H
#define KOVA_OUTFILE_H

#include <signal.h>
#include <stddef.h>
#include <sys/types.h>

/* What this header declares is the library's interface; everything else
 * the library holds stays internal. */
#ifndef KOVA_EXPORT
#define KOVA_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Why `target` may not be written: NULL when it is absent, a regular file
 * or a symbolic link (or cannot be looked at: writing it then fails with
 * the reason).  Otherwise a static text naming what it is: "a folder", "a
 * FIFO", "a character device", "a block device", "a socket" or "a special
 * file". */
KOVA_EXPORT const char *KOVA_outfile_refusal(const char *target);

/* A new empty file in the folder of `target`, named "." + the target's
 * last component + `tag` + six random characters, open for reading and
 * writing.  Its name goes to `name` (`size` bytes).  Not removed on a
 * signal: for a file that must survive one (an old output moved aside).
 * The descriptor, or -1 with errno set (ENAMETOOLONG when `name` is too
 * small). */
KOVA_EXPORT int KOVA_outfile_hidden(const char *target, const char *tag, char *name, size_t size);

/* As KOVA_outfile_hidden, with the mode the finished output is to have
 * (that of the regular file it replaces, else 0666 less the umask), and
 * removed should a signal end the process before KOVA_outfile_commit or
 * KOVA_outfile_discard.  -1 with errno set on failure (EMFILE: too many
 * temporaries at once); nothing is left behind then. */
KOVA_EXPORT int KOVA_outfile_temp(const char *target, const char *tag, char *name, size_t size);

/* Renames temporary `name` to `target` and ends its removal on signals.
 * 0, or -1 with errno set (the temporary is then removed). */
KOVA_EXPORT int KOVA_outfile_commit(const char *name, const char *target);

/* Removes temporary `name` (when `remove` is non-zero) and ends its
 * removal on signals; for a temporary put in place otherwise, `remove` 0. */
KOVA_EXPORT void KOVA_outfile_discard(const char *name, int remove);

/* A process (0: none) sent SIGTERM when a signal removes the temporaries:
 * a helper writing one.  Register it while the signals are held. */
KOVA_EXPORT void KOVA_outfile_set_helper(pid_t pid);

/* Holds SIGINT, SIGTERM and SIGHUP back, the mask before in `*old`; and
 * puts that mask back. */
KOVA_EXPORT void KOVA_outfile_hold_signals(sigset_t *old);
KOVA_EXPORT void KOVA_outfile_release_signals(const sigset_t *old);

#ifdef __cplusplus
}
#endif
#endif
