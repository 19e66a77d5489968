// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Saving a grid file at a path: allocate, open, write step by step, then
// put in place.
#include "column_magnitudes.h"
#include "writer_scratch.h"
#include "sphgrid/gridfile/gridfile.h"
#include "sphgrid/replace/replace.h"

namespace sphgrid {
namespace {

SaveResult failed(SaveStep step, std::error_code error) { return SaveResult{error, step}; }

// Memory is settled before the path is touched, so a failure to prepare the writer opens no
// output. A null table means that the caller supplied none.
SaveResult begin_with(GridFileSave& save, const char* path, const SamplingGrid& grid, AngleTable* table) {
  save = GridFileSave{};
  if (const std::error_code error = detail::prepare_grid_file_writer(save.writer, grid, table, detail::kClusterWidth)) {
    // Only a memory shortage counts as the allocate step; another preparation error is reported as
    // write, although no output is open yet.
    return failed(error == std::errc::not_enough_memory ? SaveStep::allocate : SaveStep::write, error);
  }
  if (const std::error_code error = open_output_file(path, save.output)) {
    save = GridFileSave{};
    return failed(SaveStep::open, error);
  }
  // Sized ahead, a file the disk cannot hold fails before its first byte.
  if (const std::error_code error = reserve_output_size(save.output, detail::grid_file_bytes(grid))) {
    save = GridFileSave{};
    return failed(SaveStep::write, error);
  }
  // The writer gets its stream last, once the output is open and sized; save then holds both for
  // the steps that follow.
  detail::start_grid_file(save.writer, output_stream(save.output));
  return {};
}

// Needs a save that has begun. A failed step has already reset save, so the loop returns before it
// looks at the writer again.
SaveResult save_whole(GridFileSave& save) {
  WriteProgress progress;
  do {
    if (SaveResult result = save_step(save, progress); result.error) return result;
  } while (!detail::all_rows_written(save.writer));
  return finish_save(save);
}

}  // namespace

SaveResult begin_save(GridFileSave& save, const char* path, const SamplingGrid& grid) {
  return begin_with(save, path, grid, nullptr);
}

SaveResult begin_save(GridFileSave& save, const char* path, const SamplingGrid& grid, AngleTable& table) {
  return begin_with(save, path, grid, &table);
}

SaveResult save_step(GridFileSave& save, WriteProgress& progress) {
  if (const std::error_code error = write_grid_file_step(save.writer, progress)) {
    save = GridFileSave{};  // abandoned: the old file stays
    return failed(SaveStep::write, error);
  }
  return {};
}

// The commit runs only if the writer finished without error. Save is reset either way, so error is
// kept in a local, and a failed commit is also reported as write.
SaveResult finish_save(GridFileSave& save) {
  std::error_code error = finish_grid_file(save.writer);
  if (!error) error = commit_output_file(save.output);
  save = GridFileSave{};
  return error ? failed(SaveStep::write, error) : SaveResult{};
}

SaveResult save_grid_file(const char* path, const SamplingGrid& grid) {
  GridFileSave save;
  if (SaveResult result = begin_save(save, path, grid); result.error) return result;
  return save_whole(save);
}

SaveResult save_grid_file(const char* path, const SamplingGrid& grid, AngleTable& table) {
  GridFileSave save;
  if (SaveResult result = begin_save(save, path, grid, table); result.error) return result;
  return save_whole(save);
}

SaveResult save_grid_file(const char* path, std::int32_t B) {
  // B is checked before a grid is made from it. A refusal carries the allocate step, so only the
  // code, invalid_argument, tells it from a memory shortage.
  if (!is_valid_grid_parameter(B)) return failed(SaveStep::allocate, std::make_error_code(std::errc::invalid_argument));
  return save_grid_file(path, make_sampling_grid(B));
}

}  // namespace sphgrid
