// ZQP_sleep: a wait of some milliseconds.
#include <cerrno>
#include <ctime>

#include "bpt_xutil.h"

/* ZQP_sleep
 *   msec  in   milliseconds to wait; 0 or less: none */
extern "C" void ZQP_sleep(int msec) {
  if (msec <= 0) return;
  struct timespec left = {msec / 1000, (msec % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}
