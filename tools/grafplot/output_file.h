// Output files of grafplot: checked before anything is written, built as
// hidden temporaries beside the target and renamed into place; the
// temporaries (and a helper process writing one) go away on SIGINT,
// SIGTERM and SIGHUP.
#ifndef GRAFPLOT_OUTPUT_FILE_H
#define GRAFPLOT_OUTPUT_FILE_H

#include <signal.h>
#include <sys/types.h>

#include <string>

namespace grafplot {

// "" when `target` may be written: it is absent, a regular file or a
// symbolic link (which is replaced, never followed).  Otherwise the reason
// it is refused, e.g. "it is a FIFO, not a regular file".
std::string output_refusal(const std::string &target);

// The folder part of a path ("." for a bare name).
std::string folder_of(const std::string &path);

// A new temporary file in the target's folder, open for reading and
// writing, with the mode the finished file will have (that of the regular
// file it replaces, or that of a new file).  Registered for removal on the
// signals above until released.  fd < 0 and `error` set on failure.
struct TempFile {
  std::string path;
  int fd = -1;
};
TempFile make_temp(const std::string &target, std::string *error);

// Closes and removes a temporary and ends its registration.
void discard_temp(TempFile *t);

// Closes the temporary, renames it to `target` and ends its registration;
// false and `error` set when that fails (the temporary is then removed).
bool commit_temp(TempFile *t, const std::string &target, std::string *error);

// Installs the handlers that remove the registered temporaries, end the
// registered helper process and then take the signal's default action.
void remove_temporaries_on_signals();

// The helper process to end with the temporaries (0: none).  Start it
// while the signals are held (below) so that none comes between its start
// and this registration.
void set_helper_process(pid_t pid);

// Holds SIGINT, SIGTERM and SIGHUP for its lifetime; `old` is the mask
// before.
struct SignalsHeld {
  sigset_t old;
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld &) = delete;
  SignalsHeld &operator=(const SignalsHeld &) = delete;
};

}  // namespace grafplot

#endif
