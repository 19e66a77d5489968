// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
#include "huge_pages.h"

#include <cstdint>
#include <cstdlib>
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace sphgrid::detail {

void* allocate_in_huge_pages(std::size_t bytes) noexcept {
  // Keeps the sum below from wrapping round to a tiny block.
  if (bytes > SIZE_MAX - kHugePage) return nullptr;
  // 3 MiB becomes 4 MiB; aligned_alloc may require a size that is a multiple of the alignment.
  const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* memory = std::aligned_alloc(kHugePage, rounded);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // A refused hint is ignored, since the block works just as well on ordinary pages.
  if (memory != nullptr) static_cast<void>(madvise(memory, rounded, MADV_HUGEPAGE));
#endif
  return memory;
}

}  // namespace sphgrid::detail
