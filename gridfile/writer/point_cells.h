// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The inner loop of the point section: one row's lines "x y z\n" from the
// row's text records (see column_magnitudes.h) and its z line. Internal to
// gridfile.
#pragma once

#include <cstddef>
#include <cstdint>

#include "column_magnitudes.h"
#include "fixed6_inline.h"

namespace sphgrid::detail {

// Columns in a row whose x and y texts have the same signs. Each run ends
// where the next begins; the last ends at N. pattern: 1 when x is
// negative, plus 2 when y is.
struct SignRun {
  std::int32_t end;
  std::uint32_t pattern;
};

// Fills runs (room for N) from the slots' sign bits; returns their count.
std::int32_t make_sign_runs(const ColumnSlot* slots, std::int32_t N, SignRun* runs) noexcept;

// The lines for columns [first, end) of a row, into room known to be there
// (kPointLineRoom per line); returns their end. Where SSE2 is available,
// each line is assembled in two 16-byte registers and stored with two
// stores, or with with_vbmi (allowed only where the avx512_vbmi writer
// form runs, writer_forms.h) permuted into one 32-byte register and stored at once; elsewhere it is
// append_point_lines_portable. All print the same bytes.
char* append_point_lines(char* out, const ColumnSlot* slots, const SignRun* runs, std::int32_t run_count,
                         const char* texts, const NumberLine& z, std::int32_t first, std::int32_t end,
                         bool with_vbmi) noexcept;

// The same with three overlapping copies per line, for any target.
char* append_point_lines_portable(char* out, const ColumnSlot* slots, const char* texts, const NumberLine& z,
                                  std::int32_t first, std::int32_t end) noexcept;

// Every copy moves kCopySize bytes, what follows overwriting the excess.
inline constexpr std::size_t kCopySize = kCopySlack;
// The longest point line, two signed coordinates with their spaces and a
// signed z with its line feed, plus the excess of its last copy.
inline constexpr std::size_t kPointLineRoom = 10 + 10 + kCopySize;

}  // namespace sphgrid::detail
