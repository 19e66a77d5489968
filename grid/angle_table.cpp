// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The angle table: one zero-filled allocation per run.
#include <algorithm>
#include <cstdlib>

#include "sphgrid/grid/grid.h"

namespace sphgrid {

std::int32_t angle_table_count(const SamplingGrid& grid) { return (grid.B * grid.B) * 4; }

std::int64_t angle_table_bytes(const SamplingGrid& grid) {
  return static_cast<std::int64_t>(angle_table_count(grid)) * static_cast<std::int64_t>(sizeof(double));
}

bool create_angle_table(const SamplingGrid& grid, AngleTable* table) {
  *table = AngleTable{nullptr, 0};
  const std::int32_t count = angle_table_count(grid);
  // An empty table needs no memory, whatever calloc would return for zero bytes.
  if (count == 0) return true;
  // calloc hands out zeroed pages lazily, so the zero fill costs nothing up front.
  void* entries = std::calloc(static_cast<std::size_t>(count), sizeof(double));
  if (entries == nullptr) return false;
  *table = AngleTable{static_cast<double*>(entries), count};
  return true;
}

void record_row_angles(const SamplingGrid& grid, AngleTable& table, std::int32_t i) {
  std::fill_n(table.entries + cell_position(grid, i, 0), grid.N, polar_angle(grid, i));
}

void release_angle_table(AngleTable* table) {
  std::free(table->entries);
  *table = AngleTable{nullptr, 0};
}

}  // namespace sphgrid
