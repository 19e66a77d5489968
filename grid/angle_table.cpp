// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The angle table: one zero-filled allocation per run.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "sphgrid/grid/grid.h"

namespace sphgrid {
namespace {

// Faults the table's pages in with one call, writable and still zero, rather
// than one fault per page on the walk's first touch of each. Where the kernel
// lacks MADV_POPULATE_WRITE (before Linux 5.14) the pages fault in on first
// touch as they always did. The pages around the allocation belong to the
// allocator's own mapping, and populating them changes no byte.
void prefault_entries(void* entries, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(entries) & ~(page - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(entries) + bytes + page - 1) & ~(page - 1);
  (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
  (void)entries;
  (void)bytes;
#endif
}

}  // namespace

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
  if (count <= 0) return {};
  // calloc hands out fresh zeroed pages, so the zero fill costs nothing.
  void* entries = std::calloc(static_cast<std::size_t>(count), sizeof(double));
  if (entries == nullptr) return std::make_error_code(std::errc::not_enough_memory);
  prefault_entries(entries, static_cast<std::size_t>(count) * sizeof(double));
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
