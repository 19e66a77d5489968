// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Saving a grid file at a path: allocate, open, write, then put in place.
#include <cerrno>

#include "sphgrid/gridfile/gridfile.h"
#include "sphgrid/replace/replace.h"
#include "gridfile/grid_file_work.h"

namespace sphgrid {

SaveOutcome save_grid_file(const char* path, const SamplingGrid& grid, AngleTable& table) {
  detail::GridFileWork work;
  if (!detail::prepare_grid_file_work(grid, &work)) return SaveOutcome{SaveStep::write, ENOMEM};
  OutputFile output;
  if (const std::error_code error = open_output_file(path, output)) {
    detail::release_grid_file_work(&work);
    return SaveOutcome{SaveStep::open, error.value()};
  }
  int error = detail::write_prepared_grid_file(work, output_stream(output), grid, table);
  detail::release_grid_file_work(&work);
  // An output that is not committed is discarded when it goes out of scope.
  if (error == 0) error = commit_output_file(output).value();
  return error == 0 ? SaveOutcome{SaveStep::done, 0} : SaveOutcome{SaveStep::write, error};
}

}  // namespace sphgrid
