// Byte order and swapping of the image library.
#include "byteswap.inc"
#include "libvolcore.h"

/* mri_short_order, mri_int_order: the native byte-order code of 2- and
 * 4-byte integers (1 = LSB first). */
extern "C" int mri_short_order(void) { return volcore_swap::native_order(); }
extern "C" int mri_int_order(void) { return volcore_swap::native_order(); }

/* mri_swap2/4: reverse the bytes of each of n items in place; n <= 0: no-op. */
extern "C" void mri_swap2(int n, void *ar) { volcore_swap::reverse_items<2>(n, ar); }
extern "C" void mri_swap4(int n, void *ar) { volcore_swap::reverse_items<4>(n, ar); }
