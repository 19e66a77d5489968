// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The writer of a grid file into a stream, whole or a block at a time.
#pragma once

#include <cstdio>
#include <memory>
#include <system_error>

#include "sphgrid/grid/grid.h"
#include "sphgrid/gridfile/progress.h"

namespace sphgrid {

// Bytes of a grid file written so far, of the file's exact size.
using WriteProgress = Progress;

namespace detail {
struct WriterState;
struct WriterStateDeleter {
  void operator()(WriterState* state) const;
};
}  // namespace detail

// The writer of one grid file, a block at a time: begin, steps until done,
// finish. Without a table the angle section is printed from each row's
// polar angle; with one, the table is filled on the way, as the tool's
// run does. Move-only; dropping it mid-way stops the writing.
struct GridFileWriter {
  std::unique_ptr<detail::WriterState, detail::WriterStateDeleter> state;
};

// Allocates everything the writing needs (a few MiB for any B) and attaches
// stream, which must stay open until finish. table, when given, must have
// been created for grid: invalid_argument otherwise.
std::error_code begin_grid_file(GridFileWriter& writer, std::FILE* stream, const SamplingGrid& grid);
std::error_code begin_grid_file(GridFileWriter& writer, std::FILE* stream, const SamplingGrid& grid,
                                AngleTable& table);

// Writes about one 1 MiB block and updates progress; the file is written
// when progress.done == progress.total. Returns the first write error.
std::error_code write_grid_file_step(GridFileWriter& writer, WriteProgress& progress);

// Sends what is still staged; the stream is left open and is not flushed.
std::error_code finish_grid_file(GridFileWriter& writer);

// The whole file into stream in one call.
std::error_code write_grid_file(std::FILE* stream, const SamplingGrid& grid);
std::error_code write_grid_file(std::FILE* stream, const SamplingGrid& grid, AngleTable& table);

}  // namespace sphgrid
