// Byte order and swapping of the markup and stream library.
#include "byteswap.inc"
#include "libvolcore.h"

/* QB_byteorder: the native byte-order code (1 = LSB first). */
extern "C" int QB_byteorder(void) { return volcore_swap::native_order(); }

/* QB_swap2/4/8: reverse the bytes of each of n items in place; n <= 0: no-op. */
extern "C" void QB_swap2(int n, void *ar) { volcore_swap::reverse_items<2>(n, ar); }
extern "C" void QB_swap4(int n, void *ar) { volcore_swap::reverse_items<4>(n, ar); }
extern "C" void QB_swap8(int n, void *ar) { volcore_swap::reverse_items<8>(n, ar); }
