// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Everything one grid file write needs, allocated up front: the writer's
// block and the point section's scratch. A save prepares it before it opens
// its output, so that running out of memory never costs an existing file.
// Internal to gridfile.
#pragma once

#include "block_writer.h"
#include "point_lines.h"
#include "sphgrid/grid/grid.h"
#include "sphgrid/gridfile/gridfile.h"

namespace sphgrid::detail {

struct WriterScratch {
  BlockWriter block;
  PointScratch points;
};

// False when the memory cannot be had; scratch is then empty. The cluster
// width changes the speed only (tests widen it to split clusters).
bool prepare_writer_scratch(const SamplingGrid& grid, double cluster_width, WriterScratch& scratch);

// The first half of begin_grid_file: the scratch, and the table checked
// against the grid (table may be null). A save does this before it opens
// its output.
std::error_code prepare_grid_file_writer(GridFileWriter& writer, const SamplingGrid& grid, AngleTable* table,
                                         double cluster_width);

// The second half: attaches stream and stages the header.
void start_grid_file(GridFileWriter& writer, std::FILE* stream);

// True once every row of both sections is staged.
bool all_rows_written(const GridFileWriter& writer);

}  // namespace sphgrid::detail
