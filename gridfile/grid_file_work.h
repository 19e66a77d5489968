// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Everything one grid file write needs, allocated up front: the writer's
// block and the point section's tables. A run prepares it before it opens
// its output, so that running out of memory never costs an existing file.
// Internal to gridfile.
#pragma once

#include <cstdio>

#include "gridfile/grid_file_writer.h"
#include "gridfile/point_lines.h"
#include "sphgrid/grid/grid.h"

namespace sphgrid::detail {

struct GridFileWork {
  GridFileWriter writer;
  PointSection points;
};

// False when the memory cannot be had; *work is then empty.
bool prepare_grid_file_work(const SamplingGrid& grid, GridFileWork* work, double cluster_width = kClusterWidth);

// Writes the whole file into stream; returns 0 or the first write's errno.
int write_prepared_grid_file(GridFileWork& work, std::FILE* stream, const SamplingGrid& grid, AngleTable& table);

void release_grid_file_work(GridFileWork* work);

}  // namespace sphgrid::detail
