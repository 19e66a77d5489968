// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The point section of the grid file. Internal to gridfile.
#pragma once

#include "column_magnitudes.h"
#include "fixed6_inline.h"
#include "point_cells.h"
#include "block_writer.h"
#include "cluster_texts.h"
#include "writer_forms.h"
#include "sphgrid/grid/grid.h"

namespace sphgrid::detail {

// Scratch for the point section beyond the writer's block, allocated before
// the output is opened: the column magnitudes and one row's texts.
struct PointScratch {
  ColumnMagnitudes columns;
  // Per cluster, the millionths its ends round to.
  std::unique_ptr<std::uint32_t[], FreeDeleter> cluster_millionths;
  // One row's text records, per magnitude (or cluster), laid out as
  // signed_slot describes; only their digits change from row to row.
  std::unique_ptr<char[], FreeDeleter> texts;
  // The columns in runs of like signs, for the line assembly.
  std::unique_ptr<SignRun[], FreeDeleter> sign_runs;
  std::int32_t sign_run_count = 0;
  // How far from a tie a cluster's smallest product, times 10^6, must lie
  // for the whole cluster to round as it does: the tie margin of one
  // multiplication widened by the widest cluster's span (see
  // cluster_margin in point_lines.cpp).
  double cluster_margin = 0.0;
  // The form of the cluster texts and the lines: writer_form() when the
  // scratch was prepared.
  WriterForm form = WriterForm::baseline;
};

// False when the memory cannot be had; scratch is then empty.
bool prepare_point_scratch(const SamplingGrid& grid, PointScratch& scratch);

// Stages the N point lines of row i and records its polar angle in table
// when there is one (table_fits_grid holds for it).
void write_point_row(BlockWriter& writer, const SamplingGrid& grid, const PointScratch& scratch, AngleTable* table,
                     std::int32_t i);

}  // namespace sphgrid::detail
