// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Saving a grid file at a path: check, allocate, open, write step by step,
// then put in place.
#include <new>
#include <utility>

#include "column_magnitudes.h"
#include "gridfile/messages.h"
#include "writer_scratch.h"
#include "sphgrid/gridfile/gridfile.h"
#include "sphgrid/replace/replace.h"

namespace sphgrid {

namespace detail {

// The writer and the output of a save. The output is declared last, so
// that it is closed (discarded) before the writer and its table go.
struct SaveState {
  GridFileWriter writer;
  OutputFile output;
};

void SaveStateDeleter::operator()(SaveState* state) const noexcept { delete state; }

}  // namespace detail

namespace {

SaveResult failed(SaveStep step, std::error_code error) noexcept { return SaveResult{error, step}; }

// Abandons the save: the output is discarded (the path keeps its old file)
// and closed before the table leaves the writer, to go to table. The save
// is empty afterwards.
void abandon(GridFileSave& save, AngleTable& table) noexcept {
  if (!save.state) return;
  save.state->output = OutputFile{};
  table = detail::take_angle_table(save.state->writer);
  save.state.reset();
}

SaveResult begin_with(GridFileSave& save, const char* path, const SamplingGrid& grid, AngleTable* table,
                      WriteProgress* progress) noexcept {
  if (save.state) return failed(SaveStep::check, errc::already_begun);
  if (path == nullptr) return failed(SaveStep::check, errc::null_argument);
  GridFileWriter writer;
  if (const std::error_code error = detail::prepare_grid_file_writer(writer, grid, table)) {
    return failed(error == std::errc::not_enough_memory ? SaveStep::allocate : SaveStep::check, error);
  }
  save.state.reset(new (std::nothrow) detail::SaveState);
  if (!save.state) {
    if (table != nullptr) *table = detail::take_angle_table(writer);
    return failed(SaveStep::allocate, std::make_error_code(std::errc::not_enough_memory));
  }
  save.state->writer = std::move(writer);
  const std::string notice = detail::save_wait_notice(path);
  if (const std::error_code error =
          open_output_file(path, save.state->output, notice.empty() ? nullptr : notice.c_str())) {
    AngleTable handed_back;
    abandon(save, handed_back);
    if (table != nullptr) *table = std::move(handed_back);
    // A file others hold locked was found and could be opened, not written.
    return failed(error == errc::file_locked ? SaveStep::write : SaveStep::open, error);
  }
  // Sized ahead, a file the disk cannot hold fails before its first byte.
  if (const std::error_code error = reserve_output_size(save.state->output, grid_file_size(grid))) {
    AngleTable handed_back;
    abandon(save, handed_back);
    if (table != nullptr) *table = std::move(handed_back);
    return failed(SaveStep::write, error);
  }
  WriteProgress unread;
  detail::start_grid_file(save.state->writer, output_stream(save.state->output),
                          progress != nullptr ? *progress : unread);
  return {};
}

// The whole save with a table lent by the caller, who gets it back.
SaveResult save_lending(const char* path, const SamplingGrid& grid, AngleTable* table) noexcept {
  GridFileSave save;
  WriteProgress progress;
  if (SaveResult result = begin_with(save, path, grid, table, &progress); result.error) return result;
  AngleTable handed_back;
  while (!grid_file_writer_done(save.state->writer)) {
    if (const std::error_code error = grid_file_writer_step(save.state->writer, progress)) {
      abandon(save, handed_back);
      if (table != nullptr) *table = std::move(handed_back);
      return failed(SaveStep::write, error);
    }
    note_output_written(save.state->output, progress.done);
  }
  SaveResult result = finish_save(save, handed_back);
  if (table != nullptr) *table = std::move(handed_back);
  return result;
}

}  // namespace

SaveResult begin_save(GridFileSave& save, const char* path, const SamplingGrid& grid,
                      WriteProgress& progress) noexcept {
  return begin_with(save, path, grid, nullptr, &progress);
}

SaveResult begin_save(GridFileSave& save, const char* path, const SamplingGrid& grid, AngleTable&& table,
                      WriteProgress& progress) noexcept {
  return begin_with(save, path, grid, &table, &progress);
}

// A step too many leaves the whole file to be finished; a failed write
// abandons it: the old file stays, and the table goes to table.
SaveResult save_step(GridFileSave& save, WriteProgress& progress, AngleTable& table) noexcept {
  if (!save.state) return failed(SaveStep::check, errc::not_started);
  const std::error_code error = grid_file_writer_step(save.state->writer, progress);
  if (!error) {
    note_output_written(save.state->output, progress.done);
    return {};
  }
  if (error != errc::already_written) abandon(save, table);
  return failed(SaveStep::write, error);
}

SaveResult save_step(GridFileSave& save, WriteProgress& progress) noexcept {
  AngleTable freed_after_close;
  return save_step(save, progress, freed_after_close);
}

bool save_done(const GridFileSave& save) noexcept { return save.state && grid_file_writer_done(save.state->writer); }

SaveResult finish_save(GridFileSave& save, AngleTable& table) noexcept {
  if (!save.state) return failed(SaveStep::check, errc::not_started);
  AngleTable taken;
  std::error_code error = finish_grid_file_writer(save.state->writer, taken);
  const bool ended = !save.state->writer.state;
  if (!error) error = commit_output_file(save.state->output);
  // Whatever happened, the output is closed (committed or discarded)
  // before the table leaves: from the ended writer, or an unfinished one.
  AngleTable unfinished;
  abandon(save, unfinished);
  table = ended ? std::move(taken) : std::move(unfinished);
  return error ? failed(SaveStep::write, error) : SaveResult{};
}

SaveResult finish_save(GridFileSave& save) noexcept {
  AngleTable freed_after_close;
  return finish_save(save, freed_after_close);
}

SaveResult save_grid_file(const char* path, const SamplingGrid& grid) noexcept {
  return save_lending(path, grid, nullptr);
}

SaveResult save_grid_file(const char* path, const SamplingGrid& grid, AngleTable& table) noexcept {
  return save_lending(path, grid, &table);
}

SaveResult save_grid_file(const char* path, std::int32_t B) noexcept {
  if (!is_valid_grid_parameter(B)) return failed(SaveStep::check, errc::grid_parameter_out_of_range);
  return save_grid_file(path, make_sampling_grid(B));
}

}  // namespace sphgrid
