// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The angle table: one zero-filled allocation per run.
#include <algorithm>
#include <cstdlib>

#include "sphgrid/grid/grid.h"

namespace sphgrid {

std::int32_t angle_table_count(const SamplingGrid& grid) noexcept {
  // A valid B is at most kMaxGridParameter, so (B*B)*4 fits.
  if (check_sampling_grid(grid)) return 0;
  return (grid.B * grid.B) * 4;
}

std::int64_t angle_table_bytes(const SamplingGrid& grid) noexcept {
  return static_cast<std::int64_t>(angle_table_count(grid)) * static_cast<std::int64_t>(sizeof(double));
}

std::error_code create_angle_table(const SamplingGrid& grid, AngleTable& table) noexcept {
  table = AngleTable{};
  if (const std::error_code error = check_sampling_grid(grid)) return error;
  const std::int32_t count = angle_table_count(grid);
  // An empty table needs no memory, whatever calloc would return for zero bytes.
  if (count == 0) return {};
  // calloc hands out zeroed pages lazily, so the zero fill costs nothing up front.
  void* entries = std::calloc(static_cast<std::size_t>(count), sizeof(double));
  if (entries == nullptr) return std::make_error_code(std::errc::not_enough_memory);
  table.entries.reset(static_cast<double*>(entries));
  table.count = count;
  return {};
}

bool table_fits_grid(const AngleTable& table, const SamplingGrid& grid) noexcept {
  if (check_sampling_grid(grid)) return false;
  return table.count == angle_table_count(grid) && (table.count == 0 || table.entries != nullptr);
}

void record_row_angles(const SamplingGrid& grid, AngleTable& table, std::int32_t i) noexcept {
  if (!table_fits_grid(table, grid) || i < 0 || i >= grid.N) return;
  std::fill_n(table.entries.get() + cell_position(grid, i, 0), grid.N, polar_angle(grid, i));
}

}  // namespace sphgrid
