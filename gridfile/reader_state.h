// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// What a grid file reader holds between steps: its open stream, one block
// of the file's text, and how far the lines are parsed.
#pragma once

#include <cstdint>
#include <cstdio>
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
  std::FILE* stream = nullptr;
  std::unique_ptr<char[], FreeDeleter> buffer;  // kReadBlock bytes
  std::size_t start = 0;  // text read but not yet parsed lies in [start, end)
  std::size_t end = 0;
  bool at_end_of_file = false;
  long long line = 1;          // number of the next line to parse, from 1
  std::int32_t N = 0;          // from line 2, once the header is read
  std::uint64_t size = 0;      // the file's size, 0 when not known
  std::uint64_t consumed = 0;  // bytes parsed
  std::size_t points_read = 0;
  std::size_t angles_read = 0;
  bool finished = false;       // the end of the file has been checked
  bool holds_side = false;     // the file's size can hold N's lines
};

}  // namespace detail

inline std::size_t cell_count(const detail::ReaderState& reader) noexcept {
  return static_cast<std::size_t>(reader.N) * static_cast<std::size_t>(reader.N);
}

}  // namespace sphgrid
