// The point section of the grid file. Internal to gridfile.
#pragma once

#include "gridfile/column_magnitudes.h"
#include "gridfile/grid_file_writer.h"
#include "grid/grid.h"

namespace sphgrid::detail {

// Stages the N*N point lines, row by row, and fills table with each cell's
// polar angle on the way. Stops at the writer's first write error. The
// cluster width changes the speed only (tests widen it to split clusters).
void write_point_lines(GridFileWriter& writer, const SamplingGrid& grid, AngleTable& table,
                       double cluster_width = kClusterWidth);

}  // namespace sphgrid::detail
