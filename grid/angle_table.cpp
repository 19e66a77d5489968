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

std::error_code create_angle_table(const SamplingGrid& grid, AngleTable& table) {
  table = AngleTable{};
  const std::int32_t count = angle_table_count(grid);
  // An empty table needs no memory, whatever calloc would return for zero bytes.
  if (count <= 0) return {};
  // calloc hands out zeroed pages lazily, so the zero fill costs nothing up front.
  void* entries = std::calloc(static_cast<std::size_t>(count), sizeof(double));
  if (entries == nullptr) return std::make_error_code(std::errc::not_enough_memory);
  table.entries.reset(static_cast<double*>(entries));
  table.count = count;
  return {};
}

bool table_fits_grid(const AngleTable& table, const SamplingGrid& grid) {
  const std::int32_t count = angle_table_count(grid);
  return table.count == (count > 0 ? count : 0) && (table.count == 0 || table.entries != nullptr);
}

void record_row_angles(const SamplingGrid& grid, AngleTable& table, std::int32_t i) {
  assert(table_fits_grid(table, grid) && i >= 0 && i < grid.N);
  std::fill_n(table.entries.get() + cell_position(grid, i, 0), grid.N, polar_angle(grid, i));
}

}  // namespace sphgrid
