// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The angle table: one zero-filled allocation per run.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "huge_pages.h"
#include "sphgrid/grid/grid.h"

namespace sphgrid {
namespace {

// The walk faults the table in a chunk at a time, just ahead of the rows it
// records: one call per 512 pages rather than one fault per page on first
// touch, and a run that fails early has touched no more of a large table
// than it reached. Populating pages changes no byte: they stay zero until
// the walk writes them.
constexpr std::size_t kPrefaultChunk = std::size_t{2} << 20;

// Before row i is recorded: when its entries reach a chunk the rows before
// did not, the table is populated from the row's start to the end of that
// chunk (or of the table).
void prefault_ahead_of_row(const AngleTable& table, std::size_t row_start, std::size_t row_length) noexcept {
  const std::size_t begin = row_start * sizeof(double);
  const std::size_t end = (row_start + row_length) * sizeof(double);
  if (begin != 0 && (end - 1) / kPrefaultChunk == (begin - 1) / kPrefaultChunk) return;
  const std::size_t table_end = static_cast<std::size_t>(table.count) * sizeof(double);
  const std::size_t through = std::min(table_end, ((end - 1) / kPrefaultChunk + 1) * kPrefaultChunk);
  detail::populate_for_writing(reinterpret_cast<const char*>(table.entries.get()) + begin, through - begin);
}

// Rows of a table this large are stored around the cache: nothing reads
// them again during the walk, and the text the walk writes between rows
// keeps the cache. A smaller table stays cached for its reader.
constexpr std::size_t kStreamedTableBytes = std::size_t{8} << 20;

// value in the count (even, as N is) doubles from entries, 16-byte aligned
// as every row of a calloc'd table is.
void stream_fill(double* entries, std::size_t count, double value) noexcept {
#if defined(__SSE2__)
  const __m128d pair = _mm_set1_pd(value);
  for (std::size_t k = 0; k < count; k += 2) _mm_stream_pd(entries + k, pair);
  // Orders the streamed stores before whatever follows, as plain ones are.
  _mm_sfence();
#else
  std::fill_n(entries, count, value);
#endif
}

void fill_row(double* entries, std::size_t count, double value, std::size_t table_bytes) noexcept {
  if (table_bytes >= kStreamedTableBytes && count % 2 == 0 && reinterpret_cast<std::uintptr_t>(entries) % 16 == 0) {
    stream_fill(entries, count, value);
  } else {
    std::fill_n(entries, count, value);
  }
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
  table.entries.reset(static_cast<double*>(entries));
  table.count = count;
  // The 2 MiB-aligned stretches of the table may be backed by huge pages:
  // one fault and one page-table entry per 2 MiB, cleared by the kernel at a
  // much higher rate than as 512 pages.
  detail::allow_huge_pages(entries, static_cast<std::size_t>(count) * sizeof(double));
  return {};
}

bool table_fits_grid(const AngleTable& table, const SamplingGrid& grid) noexcept {
  if (check_sampling_grid(grid)) return false;
  return table.count == angle_table_count(grid) && (table.count == 0 || table.entries != nullptr);
}

void record_row_angles(const SamplingGrid& grid, AngleTable& table, std::int32_t i) noexcept {
  if (!table_fits_grid(table, grid) || i < 0 || i >= grid.N) return;
  const auto row_start = static_cast<std::size_t>(cell_position(grid, i, 0));
  prefault_ahead_of_row(table, row_start, static_cast<std::size_t>(grid.N));
  fill_row(table.entries.get() + row_start, static_cast<std::size_t>(grid.N), polar_angle(grid, i),
           static_cast<std::size_t>(table.count) * sizeof(double));
}

}  // namespace sphgrid
