// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The checked reader of grid files from any writer of the format.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "sphgrid/grid/error.h"
#include "sphgrid/grid/grid.h"
#include "sphgrid/gridfile/progress.h"

namespace sphgrid {

// Why a read failed. error is one of:
// - the system's errno for a file that cannot be opened or read;
// - sphgrid::errc::malformed_grid_file (== std::errc::bad_message) for a
//   malformed file: line and expected then say where and what;
// - sphgrid::errc::arrays_too_small (== std::errc::invalid_argument) for
//   arrays that cannot take the next line: expected then says what they
//   hold, e.g. "the arrays hold 3 of the 4 points";
// - sphgrid::errc::null_argument or not_started (== invalid_argument);
// - sphgrid::errc::input_expected or input_not_taken (== invalid_argument)
//   for a fed reader stepped while it waits for input, or given more input
//   than its room, or input after its end;
// - std::errc::not_enough_memory.
struct [[nodiscard]] ReadResult {
  std::error_code error;
  long long line = 0;     // the line at fault, from 1; 0 when no line is
  std::string expected;   // what that line should have held, or what is missing
  std::string found;      // that line's first bytes (up to kFoundBytes) as read, without its line feed
};

// The most bytes of the line at fault a ReadResult keeps.
inline constexpr std::size_t kFoundBytes = 64;

// Bytes of the file parsed so far, of its size (0 when not known: a pipe).
using ReadProgress = Progress;

namespace detail {
struct ReaderState;
struct ReaderStateDeleter {
  void operator()(ReaderState* state) const noexcept;
};
}  // namespace detail

// A grid file being read, from any writer of the format, from a path or
// from bytes its caller supplies. Every line is checked: its shape, the
// counts, and that the input ends where N says. Move-only; it closes its
// file when it goes.
struct GridFileReader {
  std::unique_ptr<detail::ReaderState, detail::ReaderStateDeleter> state;
};

// Opens path and reads its two header lines; nothing is allocated for N.
[[nodiscard]] ReadResult begin_grid_file_reader(GridFileReader& reader, const char* path) noexcept;

// A reader whose bytes its caller supplies between steps, from the first
// byte of the file; size is the input's length when the caller knows it
// (so that arrays for all of N may be made at once), 0 otherwise. Its
// header is parsed by the steps: grid_file_side is 0 until then. A loop:
//   while (!grid_file_reader_done(reader)) {
//     if (grid_file_wants_input(reader)) {
//       std::size_t room = 0;
//       char* into = grid_file_input(reader, &room);
//       const std::size_t got = fill(into, room);       // 0 at the end
//       error = grid_file_input_added(reader, got, got == 0);
//       continue;
//     }
//     capacity = next_read_capacity(reader, capacity);  // grow the arrays
//     result = grid_file_reader_step(reader, points, 3 * capacity, angles, capacity, progress);
//   }
[[nodiscard]] ReadResult begin_grid_file_reader_fed(GridFileReader& reader, std::uint64_t size) noexcept;

// Where a fed reader's next bytes go: up to *room bytes at the returned
// address, inside the reader's block (room is most of a block when the
// reader wants input). nullptr with *room 0 for a reader of a path, or
// one whose input has ended.
[[nodiscard]] char* grid_file_input(GridFileReader& reader, std::size_t* room) noexcept;

// count bytes were put at grid_file_input's address; end_of_input when no
// more follow (count may be 0). A count past the room, or input after the
// end, is input_not_taken.
[[nodiscard]] std::error_code grid_file_input_added(GridFileReader& reader, std::size_t count,
                                                    bool end_of_input) noexcept;

// True when a fed reader's last step stopped, with success, because the
// next line may go past the bytes it has: give it more before the next step.
[[nodiscard]] bool grid_file_wants_input(const GridFileReader& reader) noexcept;

// N from the header of an open reader, 0 when none is open or its header
// is not yet read.
[[nodiscard]] std::int32_t grid_file_side(const GridFileReader& reader) noexcept;

// True when the file is regular and its size, backed by its blocks, can
// hold N's lines (for a fed reader: when the size it was given can), so
// that arrays for all of N may be made at once. Otherwise (a pipe, a sparse
// file, an unknown size, or a header that claims more than the file holds)
// arrays grow as lines arrive (next_read_capacity), and the file fails
// where its text ends.
[[nodiscard]] bool file_can_hold_side(const GridFileReader& reader) noexcept;

// How many points (and as many angles) the arrays should hold before the
// next grid_file_reader_step, given that they hold current_points now: all
// N*N when file_can_hold_side, otherwise current_points until the lines
// have filled them, then twice that (at least 65536), never past N*N.
// Never less than current_points, and current_points until the header is
// read. A caller grows its arrays to this before every step:
//   capacity = next_read_capacity(reader, capacity);  // grow to 3*capacity and capacity
//   result = grid_file_reader_step(reader, points, 3 * capacity, angles, capacity, progress);
[[nodiscard]] std::size_t next_read_capacity(const GridFileReader& reader, std::size_t current_points) noexcept;

// Parses about one block of lines into points (x, y, z of point k = i*N + j
// at 3k) and angles (angle k at k), which hold point_count and angle_count
// doubles. Lines go only where there is room: a caller may grow the arrays
// between steps, and a step that has no room for the next line fails with
// arrays_too_small. progress says how far the file is read. The body is
// read and checked to the end when grid_file_reader_done(reader); a step after
// that is not_started, as for a reader never opened. A fed reader's
// step stops where its bytes end (grid_file_wants_input), and one stepped
// while it wants input fails with input_expected. A step of a path's reader
// that a signal interrupts fails with std::errc::interrupted and may be
// tried again: no byte is lost. After a step fails on a malformed line, the
// arrays hold the lines before it; what they hold from it on is unspecified
// (a step parses several lines at once).
[[nodiscard]] ReadResult grid_file_reader_step(GridFileReader& reader, double* points, std::size_t point_count,
                                               double* angles, std::size_t angle_count,
                                               ReadProgress& progress) noexcept;

// True once the whole body is read and the end of the file checked.
[[nodiscard]] bool grid_file_reader_done(const GridFileReader& reader) noexcept;

// Reads the whole body into arrays of 3*N*N and N*N doubles; not_started
// for a reader not open or already done.
[[nodiscard]] ReadResult read_grid_file_body(GridFileReader& reader, double* points, std::size_t point_count,
                                             double* angles, std::size_t angle_count) noexcept;

// Doubles from malloc, not zero-filled: a reader writes each once. A plain
// move-only value that frees its storage when it goes; indexed, iterated
// and compared with a std::vector<double> like one.
struct DoubleBuffer {
  std::unique_ptr<double[], FreeDeleter> values;  // null when count is 0
  std::size_t count = 0;

  double* data() noexcept { return values.get(); }
  const double* data() const noexcept { return values.get(); }
  std::size_t size() const noexcept { return count; }
  [[nodiscard]] bool empty() const noexcept { return count == 0; }
  double& operator[](std::size_t k) noexcept { return values[k]; }
  const double& operator[](std::size_t k) const noexcept { return values[k]; }
  double* begin() noexcept { return data(); }
  double* end() noexcept { return data() + count; }
  const double* begin() const noexcept { return data(); }
  const double* end() const noexcept { return data() + count; }

  friend bool operator==(const DoubleBuffer& a, const DoubleBuffer& b) noexcept {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const DoubleBuffer& a, const std::vector<double>& b) noexcept {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const std::vector<double>& a, const DoubleBuffer& b) noexcept { return b == a; }
};

// A whole grid file in memory.
struct GridFileContents {
  std::int32_t N = 0;
  DoubleBuffer points;  // 3*N*N: x, y, z of point k = i*N + j at 3k
  DoubleBuffer angles;  // N*N
};

// Reads and checks the whole file at path in one call; on failure contents
// is left empty. Its peak memory is the arrays and one block of text.
[[nodiscard]] ReadResult read_grid_file(const char* path, GridFileContents& contents) noexcept;

// "PATH: line L: expected ..." or "cannot read \"PATH\": REASON", one line;
// empty for a success, or when there is no memory for the text.
[[nodiscard]] std::string read_failure_message(const ReadResult& result, const char* path) noexcept;

// The names of 1.0, kept for the code written against them.
[[deprecated("use begin_grid_file_reader")]] [[nodiscard]] inline ReadResult open_grid_file_reader(
    const char* path, GridFileReader& reader) noexcept {
  return begin_grid_file_reader(reader, path);
}
[[deprecated("use begin_grid_file_reader_fed")]] [[nodiscard]] inline ReadResult open_grid_file_reader_fed(
    GridFileReader& reader, std::uint64_t size) noexcept {
  return begin_grid_file_reader_fed(reader, size);
}
[[deprecated("use grid_file_reader_step")]] [[nodiscard]] inline ReadResult read_grid_file_step(
    GridFileReader& reader, double* points, std::size_t point_count, double* angles, std::size_t angle_count,
    ReadProgress& progress) noexcept {
  return grid_file_reader_step(reader, points, point_count, angles, angle_count, progress);
}
[[deprecated("use grid_file_reader_done")]] [[nodiscard]] inline bool grid_file_done(
    const GridFileReader& reader) noexcept {
  return grid_file_reader_done(reader);
}

}  // namespace sphgrid
