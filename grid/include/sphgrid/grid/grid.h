// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The regular latitude-longitude sampling grid on the unit sphere and the
// table of polar angles that a walk over it records.
//
// Every value here is a pure function of B, i and j. The constants and the
// order of operations are part of the grid file's contract: changing either
// moves printed digits and the sign of printed zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <system_error>
#include <utility>

#include "sphgrid/grid/error.h"

namespace sphgrid {

// Largest B for which the table count (B*B)*4 fits in a 32-bit signed integer.
inline constexpr std::int32_t kMaxGridParameter = 23170;

// Polar angles use this 15-digit literal, 7 ulps below the double nearest pi.
inline constexpr double kPolarPi = 3.14159265358979;
// Azimuths use exactly twice the double nearest pi.
inline constexpr double kAzimuthTwoPi = 6.283185307179586;

// Made by make_sampling_grid. Every call that returns an error or a count
// checks the grid (check_sampling_grid) and refuses one whose fields
// disagree. The pure functions of a cell (polar_angle, azimuth,
// row_factors, column_factors, grid_point, cell_position) check nothing,
// as the writer calls them for every row and column: they require a grid
// that check_sampling_grid accepts and 0 <= i, j < N, and give meaningless
// values (or overflow) otherwise.
struct SamplingGrid {
  std::int32_t B;
  std::int32_t N;              // B + B: rows, columns and the azimuth divisor
  std::int32_t polar_divisor;  // B << 2: the polar angle divisor
};

struct GridPoint {
  double x;
  double y;
  double z;
};

// Frees what malloc or calloc gave, for std::unique_ptr.
struct FreeDeleter {
  void operator()(void* memory) const noexcept { std::free(memory); }
};

// N*N polar angles, entry k for the cell at row-major position k. A plain
// value that owns its entries: move-only, freed when it goes. A table moved
// from is empty (count 0), like a new one. Its fields are for reading: only
// create_angle_table sets them. A count larger than the allocation (a table
// built by hand) makes record_row_angles and the writers write past it, and
// no check can know an allocation's size.
struct AngleTable {
  std::unique_ptr<double[], FreeDeleter> entries;  // null when count is 0
  std::int32_t count = 0;

  AngleTable() noexcept = default;
  AngleTable(AngleTable&& other) noexcept
      : entries(std::move(other.entries)), count(std::exchange(other.count, 0)) {}
  AngleTable& operator=(AngleTable&& other) noexcept {
    entries = std::move(other.entries);
    count = std::exchange(other.count, 0);
    return *this;
  }
};

// True for 0 <= B <= kMaxGridParameter, the values a grid can be made for.
[[nodiscard]] bool is_valid_grid_parameter(std::int64_t B) noexcept;

// The grid for B. For a B out of range the grid has N = polar_divisor = 0,
// and every call that returns an error refuses it (grid_parameter_out_of_range).
[[nodiscard]] SamplingGrid make_sampling_grid(std::int32_t B) noexcept;

// Empty for a grid make_sampling_grid made for a valid B;
// grid_parameter_out_of_range for a B out of range, not_a_grid for N or
// polar_divisor not those of B.
[[nodiscard]] std::error_code check_sampling_grid(const SamplingGrid& grid) noexcept;

// theta(i) = (2i + 1) * kPolarPi / (4B). Requires a valid grid, 0 <= i < N.
double polar_angle(const SamplingGrid& grid, std::int32_t i) noexcept;

// phi(j) = j * kAzimuthTwoPi / N. Requires a valid grid, 0 <= j < N.
double azimuth(const SamplingGrid& grid, std::int32_t j) noexcept;

// What a point takes from its row and from its column. Every point of the
// grid is built from these, so each sine and cosine is computed once per
// row or column and all users get the same doubles.
struct RowFactors {
  double sin_theta;
  double cos_theta;
};
struct ColumnFactors {
  double cos_phi;
  double sin_phi;
};

// Require a valid grid and 0 <= i < N, 0 <= j < N.
RowFactors row_factors(const SamplingGrid& grid, std::int32_t i) noexcept;
ColumnFactors column_factors(const SamplingGrid& grid, std::int32_t j) noexcept;

// (cos phi * sin theta, sin phi * sin theta, cos theta): one multiplication each.
inline GridPoint point_from_factors(RowFactors row, ColumnFactors column) noexcept {
  return GridPoint{column.cos_phi * row.sin_theta, column.sin_phi * row.sin_theta, row.cos_theta};
}

// The point of cell (i, j). Requires a valid grid, 0 <= i, j < N.
GridPoint grid_point(const SamplingGrid& grid, std::int32_t i, std::int32_t j) noexcept;

// The N quadrature weights of the rows (Fejer's first rule): sum over i of
// w(i) g(t(i)) equals the integral of g(t) sin t over [0, pi] for every
// polynomial g in cos t of degree below 2B, where t(i) = (2i+1) pi / 4B are
// the exact nodes the rows stand for. The sum over all cells of
// w(i) (pi / B) f(i, j) then integrates f over the sphere exactly (to
// rounding) for every f of degree below 2B, so for every product of two
// functions of degree below B: analysis recovers every coefficient of a
// function of degree below B. w(i) = (2/B) sin t(i) sum_{k<B} sin((2k+1) t(i)) / (2k+1),
// computed in O(B log B) and within an ulp or so of the exact value.
// Fills the first N of count values. The grid's own error (see
// check_sampling_grid), buffer_too_small when count < N, null_argument for
// null weights when N > 0, not_enough_memory when its work arrays cannot
// be had.
[[nodiscard]] std::error_code quadrature_weights(const SamplingGrid& grid, double* weights,
                                                 std::size_t count) noexcept;

// Row-major position k = (i*B)*2 + j of cell (i, j). Requires a valid
// grid and 0 <= i, j < N (so that k fits).
std::int32_t cell_position(const SamplingGrid& grid, std::int32_t i, std::int32_t j) noexcept;

// (B*B)*4 entries, which equals N*N for every valid grid; 0 for a grid
// that check_sampling_grid refuses.
[[nodiscard]] std::int32_t angle_table_count(const SamplingGrid& grid) noexcept;

// Bytes the table needs, computed in 64 bits so that it can be reported;
// 0 for a grid that check_sampling_grid refuses.
[[nodiscard]] std::int64_t angle_table_bytes(const SamplingGrid& grid) noexcept;

// Allocates the zero-filled table into table. The grid's own error, or
// not_enough_memory when the memory cannot be had; table is empty then.
// A grid of B = 0 gets an empty table and no error.
[[nodiscard]] std::error_code create_angle_table(const SamplingGrid& grid, AngleTable& table) noexcept;

// True when grid is valid and table has its count of entries, as the
// writers require. It trusts count to be the allocation's (see AngleTable).
[[nodiscard]] bool table_fits_grid(const AngleTable& table, const SamplingGrid& grid) noexcept;

// Entry k, or a quiet NaN for a k that is not in the table (an empty or
// moved-from table has none).
[[nodiscard]] inline double angle_at(const AngleTable& table, std::int32_t k) noexcept {
  if (k < 0 || k >= table.count || table.entries == nullptr) return std::numeric_limits<double>::quiet_NaN();
  return table.entries[static_cast<std::size_t>(k)];
}

// Records theta(i) in the N entries of row i, as a walk over the row does.
// Records nothing unless table_fits_grid(table, grid) and 0 <= i < N.
void record_row_angles(const SamplingGrid& grid, AngleTable& table, std::int32_t i) noexcept;

}  // namespace sphgrid
