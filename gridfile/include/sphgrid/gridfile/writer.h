// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The writer of a grid file into a stream, whole or a block at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <system_error>
#include <utility>

#include "sphgrid/grid/grid.h"
#include "sphgrid/gridfile/progress.h"

namespace sphgrid {

// Bytes of a grid file written so far, of the file's exact size.
using WriteProgress = Progress;

namespace detail {
struct WriterState;
struct WriterStateDeleter {
  void operator()(WriterState* state) const noexcept;
};
}  // namespace detail

// The exact size in bytes of the grid file of grid (it depends on the signs
// of the printed values, not on N alone); 0 for a grid that
// check_sampling_grid refuses.
[[nodiscard]] std::uint64_t grid_file_size(const SamplingGrid& grid) noexcept;

// The writer of one grid file, a block at a time: begin, steps until done,
// finish. Without a table the angle section is printed from each row's
// polar angle; with one, the writer owns the table while it writes, fills
// it on the way, as the tool's run does, and hands it back at finish.
// Move-only; dropping it mid-way stops the writing and frees the table.
struct GridFileWriter {
  std::unique_ptr<detail::WriterState, detail::WriterStateDeleter> state;
};

// Checks the arguments, allocates everything the writing needs (a few MiB
// for any B) and attaches stream, which must stay open until finish or
// until the writer is dropped: the writer keeps the FILE*, and a step
// after the stream is closed writes into freed memory.
// progress is set to {0, the file's size}. Errors: already_begun for a
// writer under way (finished or dropped, it can be begun again; the writer
// is left as it was), null_argument for a null stream, the grid's own
// (check_sampling_grid), table_for_another_grid when table was not created
// for grid, not_enough_memory. The table is moved into the writer on
// success only; on failure it stays with the caller.
[[nodiscard]] std::error_code begin_grid_file_writer(GridFileWriter& writer, std::FILE* stream,
                                                     const SamplingGrid& grid, WriteProgress& progress) noexcept;
[[nodiscard]] std::error_code begin_grid_file_writer(GridFileWriter& writer, std::FILE* stream,
                                                     const SamplingGrid& grid, AngleTable&& table,
                                                     WriteProgress& progress) noexcept;

// Writes about one 1 MiB block and updates progress; every byte has gone to
// the stream once progress.done == progress.total. Returns the first write
// error, not_started for a writer that was not begun and already_written
// once everything has gone: a step never succeeds without progress.
[[nodiscard]] std::error_code grid_file_writer_step(GridFileWriter& writer, WriteProgress& progress) noexcept;

// True once every byte of the file has gone to the stream: the steps are
// over and finish_grid_file_writer is next.
[[nodiscard]] bool grid_file_writer_done(const GridFileWriter& writer) noexcept;

// Sends what is still staged and flushes the stream (fflush), returning its
// error; the stream stays open. not_started for a writer that was not
// begun, not_finished (the writer left as it was) while steps remain.
// Otherwise the writer ends: it is empty afterwards, and its table goes to
// table, or is freed with it by the form without one.
[[nodiscard]] std::error_code finish_grid_file_writer(GridFileWriter& writer) noexcept;
[[nodiscard]] std::error_code finish_grid_file_writer(GridFileWriter& writer, AngleTable& table) noexcept;

// The whole file into stream in one call, flushed at the end. The table
// (created for grid) is lent for the call: it comes back filled, or as far
// as the writing went, whatever the result.
[[nodiscard]] std::error_code write_grid_file(std::FILE* stream, const SamplingGrid& grid) noexcept;
[[nodiscard]] std::error_code write_grid_file(std::FILE* stream, const SamplingGrid& grid,
                                              AngleTable& table) noexcept;

// The names of 1.0, kept for the code written against them.
[[deprecated("use begin_grid_file_writer")]] [[nodiscard]] inline std::error_code begin_grid_file(
    GridFileWriter& writer, std::FILE* stream, const SamplingGrid& grid, WriteProgress& progress) noexcept {
  return begin_grid_file_writer(writer, stream, grid, progress);
}
[[deprecated("use begin_grid_file_writer")]] [[nodiscard]] inline std::error_code begin_grid_file(
    GridFileWriter& writer, std::FILE* stream, const SamplingGrid& grid, AngleTable&& table,
    WriteProgress& progress) noexcept {
  return begin_grid_file_writer(writer, stream, grid, std::move(table), progress);
}
[[deprecated("use grid_file_writer_step")]] [[nodiscard]] inline std::error_code write_grid_file_step(
    GridFileWriter& writer, WriteProgress& progress) noexcept {
  return grid_file_writer_step(writer, progress);
}
[[deprecated("use finish_grid_file_writer")]] [[nodiscard]] inline std::error_code finish_grid_file(
    GridFileWriter& writer) noexcept {
  return finish_grid_file_writer(writer);
}
[[deprecated("use finish_grid_file_writer")]] [[nodiscard]] inline std::error_code finish_grid_file(
    GridFileWriter& writer, AngleTable& table) noexcept {
  return finish_grid_file_writer(writer, table);
}

}  // namespace sphgrid
