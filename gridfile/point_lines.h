// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The point section of the grid file. Internal to gridfile.
#pragma once

#include "gridfile/column_magnitudes.h"
#include "gridfile/fixed6_inline.h"
#include "gridfile/grid_file_writer.h"
#include "sphgrid/grid/grid.h"

namespace sphgrid::detail {

// A coordinate and its space, "d.dddddd " or "-d.dddddd ", in a slot of
// the fixed size that every copy moves.
inline constexpr std::size_t kCoordinateCopy = kCopySlack;
struct CoordinateText {
  char text[kCoordinateCopy];
};

// What the point section needs beyond the writer's block, allocated before
// the output is opened: the column magnitudes and one row's scratch.
struct PointSection {
  ColumnMagnitudes columns;
  double* shifted;        // per cluster end, its scaled product plus 2^52
  double* tie_distance;   // per cluster end, how far its scaled product is from a tie
  CoordinateText* texts;  // per magnitude (or cluster), with and without a minus sign
};

// False when the memory cannot be had; *section is then empty. The cluster
// width changes the speed only (tests widen it to split clusters).
bool prepare_point_section(const SamplingGrid& grid, double cluster_width, PointSection* section);

void release_point_section(PointSection* section);

// Stages the N*N point lines, row by row, and records each row's polar
// angle in table on the way. Stops at the writer's first write error.
void write_point_lines(GridFileWriter& writer, const SamplingGrid& grid, const PointSection& section,
                       AngleTable& table);

}  // namespace sphgrid::detail
