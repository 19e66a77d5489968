// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// What a grid file reader holds between steps: one block of the input's
// text, where its bytes come from (its caller, or a file it reads), and how
// far the lines are parsed.
#pragma once

#include <cstdint>
#include <memory>

#include "sphgrid/gridfile/reader.h"

namespace sphgrid {

// The text is read in blocks of this size, so that a read needs one block
// beside the caller's arrays.
inline constexpr std::size_t kReadBlock = 1024 * 1024;
// Longer than any valid line (three 17-character numbers, two spaces and a
// line feed), so that a line which fits is always whole in the block.
inline constexpr std::size_t kMaxLine = 64;

namespace detail {

struct ReaderState {
  int descriptor = -1;  // the file read with read(2); -1 when the caller feeds the reader
  std::unique_ptr<char[], FreeDeleter> buffer;  // kReadBlock bytes
  std::size_t start = 0;  // text given but not yet parsed lies in [start, end)
  std::size_t end = 0;
  bool at_end_of_input = false;  // no bytes follow those in the block
  bool wants_input = false;      // parsing stopped for want of bytes
  bool header_read = false;      // N is known
  long long line = 1;          // number of the next line to parse, from 1
  std::int32_t N = 0;          // from line 2, once the header is read
  std::uint64_t size = 0;      // the input's size, 0 when not known
  bool size_backed = false;    // size may decide holds_side (not a sparse file's)
  std::uint64_t consumed = 0;  // bytes parsed
  std::size_t points_read = 0;
  std::size_t angles_read = 0;
  bool finished = false;       // the end of the input has been checked
  bool holds_side = false;     // the input's size can hold N's lines
};

}  // namespace detail

inline std::size_t cell_count(const detail::ReaderState& reader) noexcept {
  return static_cast<std::size_t>(reader.N) * static_cast<std::size_t>(reader.N);
}

}  // namespace sphgrid
