// User messages on standard error.
#include "kova_util.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

void emit(const char *lead, const char *fmt, va_list ap) {
  // Standard output is flushed first so that text printed earlier appears before the message when
  // both streams reach the same terminal.
  std::fflush(stdout);
  std::fputs(lead, stderr);
  std::vfprintf(stderr, fmt, ap);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace

// A macro rather than a function, because va_start must run in the variadic function that received
// the arguments.
#define KOVA_MESSAGE_BODY(lead) \
  va_list ap;                   \
  va_start(ap, fmt);            \
  emit(lead, fmt, ap);          \
  va_end(ap)

extern "C" void INFO_message(const char *fmt, ...) { KOVA_MESSAGE_BODY("++ "); }
extern "C" void ININFO_message(const char *fmt, ...) { KOVA_MESSAGE_BODY(" + "); }
extern "C" void WARNING_message(const char *fmt, ...) { KOVA_MESSAGE_BODY("** WARNING: "); }
extern "C" void ERROR_message(const char *fmt, ...) { KOVA_MESSAGE_BODY("** ERROR: "); }
extern "C" void ERROR_exit(const char *fmt, ...) {
  KOVA_MESSAGE_BODY("** FATAL ERROR: ");
  // Exit status 1, after the message has been flushed.
  std::exit(1);
}
