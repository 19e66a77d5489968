// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Saving a grid file to a path: whole or not at all.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

#include "sphgrid/grid/grid.h"
#include "sphgrid/gridfile/progress.h"
#include "sphgrid/gridfile/writer.h"
#include "sphgrid/replace/replace.h"

namespace sphgrid {

// Which step of saving a grid file failed.
enum class SaveStep { done, allocate, open, write };

struct SaveResult {
  std::error_code error;  // empty when done
  SaveStep step = SaveStep::done;
};

// A save in progress: a GridFileWriter into an OutputFile. Dropping it
// before finish_save abandons the save: the path keeps its old file and
// nothing is left beside it.
struct GridFileSave {
  GridFileWriter writer;
  OutputFile output;
};

// Allocates, then opens path (as open_output_file does), so that running out
// of memory never costs an existing file.
SaveResult begin_save(GridFileSave& save, const char* path, const SamplingGrid& grid);
SaveResult begin_save(GridFileSave& save, const char* path, const SamplingGrid& grid, AngleTable& table);

// Writes about one block, as write_grid_file_step does.
SaveResult save_step(GridFileSave& save, WriteProgress& progress);

// Sends the rest and puts the file in place (commit_output_file).
SaveResult finish_save(GridFileSave& save);

// The whole save in one call: the path holds its old file or the whole new
// grid, whatever stops the run.
SaveResult save_grid_file(const char* path, std::int32_t B);
SaveResult save_grid_file(const char* path, const SamplingGrid& grid);
SaveResult save_grid_file(const char* path, const SamplingGrid& grid, AngleTable& table);

// "cannot open \"PATH\": REASON" or "cannot write \"PATH\": REASON", with PATH
// shown by escaped_for_message; empty when the save was done.
std::string save_failure_message(const SaveResult& result, const char* path);

// "B must be an integer from 0 to 23170, not \"TEXT\"", TEXT escaped.
std::string grid_parameter_message(const char* text);

}  // namespace sphgrid
