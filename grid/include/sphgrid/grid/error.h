// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The project's own errors. Each names what is wrong in its message and
// compares equal to the std::errc value that callers have always tested:
//   error == sphgrid::errc::grid_parameter_out_of_range  // exact
//   error == std::errc::invalid_argument                 // still true
// System failures stay errno values in std::generic_category().
#pragma once

#include <system_error>
#include <type_traits>

namespace sphgrid {

enum class errc {
  // 1 .. 99 are invalid_argument: a call given what cannot be used.
  grid_parameter_out_of_range = 1,  // "B must be an integer from 0 to 23170"
  not_a_grid,                       // "the grid was not made for a valid B"
  table_for_another_grid,           // "the angle table was made for another grid"
  buffer_too_small,                 // "the buffer is too small for the grid"
  arrays_too_small,                 // "the arrays are too small for the file's lines"
  null_argument,                    // "a null pointer was given for a path, a stream or an array"
  not_started,                      // "nothing was begun, or it has already ended"
  not_finished,                     // "the writing is not finished"
  already_written,                  // "the grid file is already written whole"
  not_finite,                       // "the input holds a NaN or an infinity"
  input_expected,                   // "the reader is waiting for input"
  input_not_taken,                  // "the reader cannot take that input"
  already_begun,                    // "the writing is already under way"
  bad_size,                         // "an array's size does not fit the grid and the coefficients' layout"
  degree_out_of_range,              // "lmax or mmax is out of range for the transform"
  band_limit_too_large,             // "B is above the transforms' largest band limit"
  arrays_overlap,                   // "the input and output arrays overlap"
  // 100 .. are bad_message: a grid file that breaks its format.
  malformed_grid_file = 100,        // "malformed grid file"
  // 200 .. are the output path's: each compares equal to the errno value
  // that the same failure gave before it had a message of its own.
  file_locked = 200,                // "the file is locked by another process" (EAGAIN)
  no_file_beside = 201,             // "its folder takes no new file to replace it" (ENOENT)
};

// The category of sphgrid::errc; name "sphgrid". Its message() never
// throws: it gives an empty string when even that cannot be had. Only the
// values above compare equal to a standard condition; 0 and values that
// name no errc are conditions of this category alone.
[[nodiscard]] const std::error_category& error_category() noexcept;

[[nodiscard]] inline std::error_code make_error_code(errc value) noexcept {
  return {static_cast<int>(value), error_category()};
}

}  // namespace sphgrid

template <>
struct std::is_error_code_enum<sphgrid::errc> : std::true_type {};
