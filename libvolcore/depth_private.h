// depth_private.h -- helpers shared by the depth-map modules (not part of
// the library's interface).
#ifndef KOVA_DEPTH_PRIVATE_H
#define KOVA_DEPTH_PRIVATE_H

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace depth {

// Ask for transparent huge pages on the page-aligned interior of a large
// block: the first touch of fresh memory is then far cheaper.  A hint only.
inline void advise_huge_pages(void *p, size_t bytes) {
  const uintptr_t huge = uintptr_t(2) << 20;
  if (p == nullptr || bytes < 2 * huge) return;
  uintptr_t lo = (reinterpret_cast<uintptr_t>(p) + huge - 1) & ~(huge - 1);
  uintptr_t hi = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(huge - 1);
  if (hi > lo) madvise(reinterpret_cast<void *>(lo), hi - lo, MADV_HUGEPAGE);
}

}  // namespace depth

#endif
