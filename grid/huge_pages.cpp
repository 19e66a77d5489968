// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
#include "huge_pages.h"

#include <cstdint>
#include <cstdlib>
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace sphgrid::detail {

// Turns byte ranges into page-aligned ones for madvise and drops its result, since a failure only
// leaves the pages to fault in the ordinary way. The huge page hint rounds inward, populating
// rounds outward, and the allocator hints its own block.
void allow_huge_pages(void* memory, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const auto start = reinterpret_cast<std::uintptr_t>(memory);
  if (bytes > UINTPTR_MAX - start) return;
  // From 1 MiB, 3 MiB gives the range 2 to 4 MiB; 2 MiB gives begin = end = 2 MiB, so no call.
  const std::uintptr_t begin = (start + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
  const std::uintptr_t end = (start + bytes) & ~std::uintptr_t{kHugePage - 1};
  if (end > begin) static_cast<void>(madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE));
#else
  static_cast<void>(memory);
  static_cast<void>(bytes);
#endif
}

void populate_for_writing(const void* memory, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto from = reinterpret_cast<std::uintptr_t>(memory);
  // The middle test keeps the last subtraction from wrapping; together they keep the round-up of
  // end from wrapping.
  if (bytes == 0 || from > UINTPTR_MAX - page || bytes > UINTPTR_MAX - page - from) return;
  const std::uintptr_t begin = from & ~(page - 1);
  const std::uintptr_t end = (from + bytes + page - 1) & ~(page - 1);
  static_cast<void>(madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE));
#else
  static_cast<void>(memory);
  static_cast<void>(bytes);
#endif
}

void* allocate_in_huge_pages(std::size_t bytes) noexcept {
  // Without this the round-up could wrap to a block far smaller than asked.
  if (bytes > SIZE_MAX - kHugePage) return nullptr;
  // aligned_alloc takes a multiple of the alignment: 3 MiB becomes 4 MiB.
  const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* memory = std::aligned_alloc(kHugePage, rounded);
  if (memory != nullptr) allow_huge_pages(memory, rounded);
  return memory;
}

}  // namespace sphgrid::detail
