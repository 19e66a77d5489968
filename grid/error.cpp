// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
#include "sphgrid/grid/error.h"

#include <string>

namespace sphgrid {
namespace {

const char* describe(errc value) noexcept {
  switch (value) {
    // The one wording of a B out of range; the tool and the Python module add
    // the text they were given (grid_parameter_message).
    case errc::grid_parameter_out_of_range: return "B must be an integer from 0 to 23170";
    case errc::not_a_grid: return "the grid was not made for a valid B";
    case errc::table_for_another_grid: return "the angle table was made for another grid";
    case errc::buffer_too_small: return "the buffer is too small for the grid";
    case errc::arrays_too_small: return "the arrays are too small for the file's lines";
    case errc::null_argument: return "a null pointer was given for a path, a stream or an array";
    case errc::not_started: return "nothing was begun, or it has already ended";
    case errc::not_finished: return "the writing is not finished";
    case errc::already_written: return "the grid file is already written whole";
    case errc::not_finite: return "the input holds a NaN or an infinity";
    case errc::input_expected: return "the reader is waiting for input";
    case errc::input_not_taken: return "the reader cannot take that input";
    case errc::already_begun: return "the writing is already under way";
    case errc::bad_size: return "an array's size does not fit the grid and the coefficients' layout";
    case errc::degree_out_of_range: return "lmax or mmax is out of range for the transform";
    case errc::band_limit_too_large: return "B is above the transforms' largest band limit";
    case errc::arrays_overlap: return "the input and output arrays overlap";
    case errc::malformed_grid_file: return "malformed grid file";
    case errc::file_locked: return "the file is locked by another process";
    case errc::no_file_beside: return "its folder takes no new file to replace it";
  }
  return "unknown sphgrid error";
}

struct Category final : std::error_category {
  const char* name() const noexcept override { return "sphgrid"; }

  std::string message(int value) const override {
    try {
      // Building the std::string may allocate and so throw, which the catch turns into an empty
      // result.
      return describe(static_cast<errc>(value));
    } catch (...) {
      return {};
    }
  }

  // Every sphgrid error is also the standard condition callers test; 0 and
  // values that name no error are this category's own, so that no code
  // that is false, or unknown, passes for a standard failure.
  std::error_condition default_error_condition(int value) const noexcept override {
    switch (static_cast<errc>(value)) {
      case errc::grid_parameter_out_of_range:
      case errc::not_a_grid:
      case errc::table_for_another_grid:
      case errc::buffer_too_small:
      case errc::arrays_too_small:
      case errc::null_argument:
      case errc::not_started:
      case errc::not_finished:
      case errc::already_written:
      case errc::not_finite:
      case errc::input_expected:
      case errc::input_not_taken:
      case errc::already_begun:
      case errc::bad_size:
      case errc::degree_out_of_range:
      case errc::band_limit_too_large:
      case errc::arrays_overlap: return std::errc::invalid_argument;
      case errc::malformed_grid_file: return std::errc::bad_message;
      case errc::file_locked: return std::errc::resource_unavailable_try_again;
      case errc::no_file_beside: return std::errc::no_such_file_or_directory;
    }
    return {value, *this};
  }
};

}  // namespace

const std::error_category& error_category() noexcept {
  // Built on the first call and shared from then on. Categories compare by address, so a second
  // object would make codes with the same number unequal.
  static const Category category;
  return category;
}

}  // namespace sphgrid
