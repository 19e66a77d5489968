// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The checked reader of grid files from any writer of the format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "sphgrid/gridfile/progress.h"

namespace sphgrid {

// Why a read failed: error is the system's errno for a file that cannot be
// opened or read, bad_message for a malformed file (line and expected then
// say where and what), invalid_argument for arrays too small for N.
struct [[nodiscard]] ReadResult {
  std::error_code error;
  long long line = 0;     // the line at fault, from 1; 0 when no line is
  std::string expected;   // what that line should have held
};

// Bytes of the file parsed so far, of its size (0 when not known: a pipe).
using ReadProgress = Progress;

namespace detail {
struct ReaderState;
struct ReaderStateDeleter {
  void operator()(ReaderState* state) const;
};
}  // namespace detail

// A grid file being read, from any writer of the format. Every line is
// checked: its shape, the counts, and that the file ends where N says.
// Move-only; it closes the file when it goes.
struct GridFileReader {
  std::unique_ptr<detail::ReaderState, detail::ReaderStateDeleter> state;
};

// Opens path and reads its two header lines; nothing is allocated for N.
[[nodiscard]] ReadResult open_grid_file_reader(const char* path, GridFileReader& reader);

// N from the header of an open reader, 0 when none is open.
std::int32_t grid_file_side(const GridFileReader& reader);

// True when the file is regular and its size can hold N's lines, so that
// arrays for all of N may be made at once. Otherwise (a pipe, or a header
// that claims more than the file holds) a caller grows its arrays as lines
// arrive, as read_grid_file does, and the file fails where its text ends.
bool file_can_hold_side(const GridFileReader& reader);

// Parses about one block of lines into points (x, y, z of point k = i*N + j
// at 3k) and angles (angle k at k), which hold point_count and angle_count
// doubles. Lines go only where there is room: a caller may grow the arrays
// between steps. progress says how far the file is read; the body is read
// and checked to the end when progress.done == progress.total for a
// regular file, or when the last angle line and the end of the file came.
[[nodiscard]] ReadResult read_grid_file_step(GridFileReader& reader, double* points, std::size_t point_count,
                                             double* angles, std::size_t angle_count, ReadProgress& progress);

// True once the whole body is read and the end of the file checked.
bool grid_file_read(const GridFileReader& reader);

// Reads the whole body into arrays of 3*N*N and N*N doubles.
[[nodiscard]] ReadResult read_grid_file_body(GridFileReader& reader, double* points, std::size_t point_count,
                                             double* angles, std::size_t angle_count);

// A whole grid file in memory.
struct GridFileContents {
  std::int32_t N = 0;
  std::vector<double> points;  // 3*N*N: x, y, z of point k = i*N + j at 3k
  std::vector<double> angles;  // N*N
};

// Reads and checks the whole file at path in one call.
[[nodiscard]] ReadResult read_grid_file(const char* path, GridFileContents& contents);

// "PATH: line L: expected ..." or "cannot read \"PATH\": REASON", one line.
[[nodiscard]] std::string read_failure_message(const ReadResult& result, const char* path);

}  // namespace sphgrid
