// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Memory that huge pages may back, for every library of the project and its
// benchmarks: the one place that asks the kernel for them, and that faults
// pages in ahead of writing. Internal, not
// installed; included as "grid/huge_pages.h".
#pragma once

#include <cstddef>

namespace sphgrid::detail {

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

// bytes rounded up to whole 2 MiB pages, 2 MiB-aligned, with the hint that
// the kernel may back them with huge pages (where transparent huge pages are
// on "madvise" or "always"): one fault per 2 MiB instead of one per 4 KiB,
// and physically contiguous. Freed with std::free; null when out of memory.
[[nodiscard]] void* allocate_in_huge_pages(std::size_t bytes) noexcept;

// The same hint for the whole 2 MiB pages inside memory that is already
// allocated (from calloc, or numpy): the pages still fault in only when
// first touched. Changes no byte; a region holding no whole 2 MiB page is
// left alone.
void allow_huge_pages(void* memory, std::size_t bytes) noexcept;

// Faults in, ready for writing, every page that holds a byte of
// [memory, memory + bytes) in one call (MADV_POPULATE_WRITE) rather than one
// fault per page on first touch. Changes no byte. Where the kernel lacks it
// (before Linux 5.14) the pages fault in on first touch as they always did.
void populate_for_writing(const void* memory, std::size_t bytes) noexcept;

}  // namespace sphgrid::detail
