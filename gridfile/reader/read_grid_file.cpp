// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The whole grid file in one call, into arrays that are never zero-filled:
// the parser writes each double once. The arrays grow by next_read_capacity;
// realloc of a large block remaps its pages rather than copying them, so
// growing costs neither a copy nor a second array's memory.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "grid/huge_pages.h"
#include "reader_lines.h"
#include "reader_state.h"
#include "sphgrid/gridfile/format.h"

namespace sphgrid {
namespace {

// Grows buffer to count doubles, keeping what it holds; false when there is
// no memory (buffer is then unchanged).
bool grow(DoubleBuffer& buffer, std::size_t count) noexcept {
  if (count <= buffer.count) return true;
  if (count > (SIZE_MAX - detail::kHugePage) / sizeof(double)) return false;
  const std::size_t bytes = count * sizeof(double);
  if (buffer.values == nullptr && bytes >= detail::kHugePage) {
    void* memory = detail::allocate_in_huge_pages(bytes);
    if (memory == nullptr) return false;
    buffer.values.reset(static_cast<double*>(memory));
    buffer.count = count;
    return true;
  }
  void* grown = std::realloc(buffer.values.get(), bytes);
  if (grown == nullptr) return false;
  static_cast<void>(buffer.values.release());
  buffer.values.reset(static_cast<double*>(grown));
  buffer.count = count;
  return true;
}

ReadResult read_body(GridFileReader& reader, GridFileContents& contents) noexcept {
  std::size_t capacity = 0;
  ReadProgress progress;
  while (!grid_file_reader_done(reader)) {
    capacity = next_read_capacity(reader, capacity);
    if (capacity > SIZE_MAX / 3 || !grow(contents.points, 3 * capacity) || !grow(contents.angles, capacity)) {
      return system_failure(ENOMEM);
    }
    if (ReadResult result = grid_file_reader_step(reader, contents.points.data(), contents.points.size(),
                                                contents.angles.data(), contents.angles.size(), progress);
        result.error) {
      return result;
    }
  }
  return {};
}

}  // namespace

ReadResult read_grid_file(const char* path, GridFileContents& contents) noexcept {
  contents = GridFileContents{};
  GridFileReader reader;
  if (ReadResult result = begin_grid_file_reader(reader, path); result.error) return result;
  if (ReadResult result = read_body(reader, contents); result.error) {
    contents = GridFileContents{};
    return result;
  }
  contents.N = grid_file_side(reader);
  return {};
}

}  // namespace sphgrid
