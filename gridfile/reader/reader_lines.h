// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The grid file's lines, parsed from the reader's block of text: the two
// header lines, runs of point and angle lines, and the end of the file.
// Each returns a ReadResult naming the line at fault and what belonged there,
// and stops early, setting reader.wants_input, where the block's text ends
// before the input does.
#pragma once

#include <cstddef>

#include "reader_state.h"

namespace sphgrid {

[[nodiscard]] ReadResult system_failure(int error) noexcept;
[[nodiscard]] ReadResult sphgrid_failure(errc error) noexcept;

// Reads "1" and N, as far as the block goes; fails at line 1 or 2 for
// anything else. Once N is read, sets reader.header_read and holds_side.
[[nodiscard]] ReadResult read_header(detail::ReaderState& reader) noexcept;

// Parses point lines into points (3 doubles from point reader.points_read
// on) until reader.points_read == room or about one block of text is
// parsed; room is at most N*N and more than reader.points_read.
[[nodiscard]] ReadResult read_point_lines(detail::ReaderState& reader, double* points, std::size_t room) noexcept;

// The same for angle lines into angles, from reader.angles_read on.
[[nodiscard]] ReadResult read_angle_lines(detail::ReaderState& reader, double* angles, std::size_t room) noexcept;

// After the last angle line nothing may follow; sets reader.finished once
// the input's end is checked.
[[nodiscard]] ReadResult check_end_of_file(detail::ReaderState& reader) noexcept;

}  // namespace sphgrid
