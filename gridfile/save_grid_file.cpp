// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Saving a grid file at a path: allocate, open, write, then put in place.
#include <cerrno>

#include "sphgrid/gridfile/gridfile.h"
#include "gridfile/grid_file_work.h"
#include "gridfile/output_file.h"

namespace sphgrid {

SaveOutcome save_grid_file(const char* path, const SamplingGrid& grid, AngleTable& table) {
  detail::GridFileWork work;
  if (!detail::prepare_grid_file_work(grid, &work)) return SaveOutcome{SaveStep::write, ENOMEM};
  detail::OutputFile output;
  const int open_error = detail::open_output_file(path, &output);
  if (open_error != 0) {
    detail::release_grid_file_work(&work);
    return SaveOutcome{SaveStep::open, open_error};
  }
  int error = detail::write_prepared_grid_file(work, output.stream, grid, table);
  detail::release_grid_file_work(&work);
  if (error == 0) {
    error = detail::commit_output_file(&output);
  } else {
    detail::discard_output_file(&output);
  }
  return error == 0 ? SaveOutcome{SaveStep::done, 0} : SaveOutcome{SaveStep::write, error};
}

}  // namespace sphgrid
