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

// False when the memory cannot be had; scratch is then empty.
bool prepare_writer_scratch(const SamplingGrid& grid, WriterScratch& scratch) noexcept;

// The first half of begin_grid_file_writer: the grid and the table (null for none)
// checked, the scratch allocated. On success the table is moved into the
// writer; on failure it is left as it was. A save does this before it opens
// its output.
[[nodiscard]] std::error_code prepare_grid_file_writer(GridFileWriter& writer, const SamplingGrid& grid,
                                                       AngleTable* table) noexcept;

// The second half: attaches stream, stages the header and sets progress
// to {0, the file's size}.
void start_grid_file(GridFileWriter& writer, std::FILE* stream, WriteProgress& progress) noexcept;

// The same, with the pieces kept in held (allocated) instead of sent:
// write_grid_file_step then leaves them there, and finish_grid_file, which
// flushes a stream, must not be called.
void start_grid_file_in_memory(GridFileWriter& writer, HeldPieces& held, WriteProgress& progress) noexcept;

// Steps until every byte has gone to the stream; the first error. The loop
// of every whole-file call.
[[nodiscard]] std::error_code write_remaining_steps(GridFileWriter& writer) noexcept;

// The table the writer holds (empty when it has none), taken out of it.
[[nodiscard]] AngleTable take_angle_table(GridFileWriter& writer) noexcept;

}  // namespace sphgrid::detail
