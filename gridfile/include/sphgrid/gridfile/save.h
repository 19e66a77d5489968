// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Saving a grid file to a path: whole or not at all.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include "sphgrid/grid/grid.h"
#include "sphgrid/gridfile/progress.h"
#include "sphgrid/gridfile/writer.h"
#include "sphgrid/replace/replace.h"

namespace sphgrid {

// Which step of saving a grid file failed: check (a null path, a grid that
// cannot exist, a table made for another grid, a begin on a save under way,
// a step or finish of a save not begun or ended), allocate, open, or write
// (the steps, finishing, putting the file in place).
enum class SaveStep { done, allocate, open, write, check };

struct [[nodiscard]] SaveResult {
  std::error_code error;  // empty when done
  SaveStep step = SaveStep::done;
};

namespace detail {
struct SaveState;
struct SaveStateDeleter {
  void operator()(SaveState* state) const noexcept;
};
}  // namespace detail

// A save in progress: a writer into an output file, both the save's own and
// out of the caller's reach, so that nothing can write into the stream
// after the save has closed it. The save owns the table it was begun with
// until finish_save hands it back. Move-only; a save moved from is empty,
// like a new one. Dropping it before finish_save abandons the save: the
// path keeps its old file, nothing is left beside it, and the table is
// freed after the output is closed.
struct GridFileSave {
  std::unique_ptr<detail::SaveState, detail::SaveStateDeleter> state;
};

// Checks the arguments, allocates, then opens path (as open_output_file
// does), so that running out of memory never costs an existing file.
// progress is set to {0, the file's size}. The table is moved into the save
// on success only; on failure it stays with the caller. A save under way is
// already_begun and left as it was: finish or drop it first.
[[nodiscard]] SaveResult begin_save(GridFileSave& save, const char* path, const SamplingGrid& grid,
                                    WriteProgress& progress) noexcept;
[[nodiscard]] SaveResult begin_save(GridFileSave& save, const char* path, const SamplingGrid& grid,
                                    AngleTable&& table, WriteProgress& progress) noexcept;

// Writes about one block, as grid_file_writer_step does (the same errors);
// a failure abandons the save and its table, once the file is closed, goes
// to table (as far as it was filled) or is freed. save_done tells when the
// steps are over.
[[nodiscard]] SaveResult save_step(GridFileSave& save, WriteProgress& progress) noexcept;
[[nodiscard]] SaveResult save_step(GridFileSave& save, WriteProgress& progress, AngleTable& table) noexcept;

// True once every byte of the file has gone to the output: the steps are
// over and finish_save is next. False for a save not begun or ended.
[[nodiscard]] bool save_done(const GridFileSave& save) noexcept;

// Sends the rest and puts the file in place (commit_output_file); the save
// is empty afterwards, whatever the result, and its table, once the file is
// closed, goes to table or is freed. not_finished, with the save abandoned,
// while steps remain.
[[nodiscard]] SaveResult finish_save(GridFileSave& save) noexcept;
[[nodiscard]] SaveResult finish_save(GridFileSave& save, AngleTable& table) noexcept;

// The whole save in one call: the path holds its old file or the whole new
// grid, whatever stops the run. The table (created for grid) is lent for
// the call and comes back filled, or as far as the writing went, after the
// file is closed.
[[nodiscard]] SaveResult save_grid_file(const char* path, std::int32_t B) noexcept;
[[nodiscard]] SaveResult save_grid_file(const char* path, const SamplingGrid& grid) noexcept;
[[nodiscard]] SaveResult save_grid_file(const char* path, const SamplingGrid& grid, AngleTable& table) noexcept;

// "cannot open \"PATH\": REASON" or "cannot write \"PATH\": REASON" (memory
// the writer could not have counts as a failure to write), or for the
// check step "cannot save \"PATH\": REASON"; PATH is shown by
// escaped_for_message, a null one as (null). Empty when the save was
// done, or when the memory for the text cannot be had.
[[nodiscard]] std::string save_failure_message(const SaveResult& result, const char* path) noexcept;

// "B must be an integer from 0 to 23170, not \"TEXT\"", TEXT escaped; empty
// when the memory for the text cannot be had.
[[nodiscard]] std::string grid_parameter_message(const char* text) noexcept;

}  // namespace sphgrid
