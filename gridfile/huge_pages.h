// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Memory that huge pages may back. Internal to gridfile.
#pragma once

#include <cstddef>

namespace sphgrid::detail {

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

// bytes rounded up to whole 2 MiB pages, 2 MiB-aligned, with the hint that
// the kernel may back them with huge pages (where transparent huge pages are
// on "madvise" or "always"): one fault per 2 MiB instead of one per 4 KiB,
// and physically contiguous. Freed with std::free; null when out of memory.
void* allocate_in_huge_pages(std::size_t bytes) noexcept;

}  // namespace sphgrid::detail
