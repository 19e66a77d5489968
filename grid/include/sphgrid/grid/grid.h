// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The regular latitude-longitude sampling grid on the unit sphere and the
// table of polar angles that a walk over it records.
//
// Every value here is a pure function of B, i and j. The constants and the
// order of operations are part of the grid file's contract: changing either
// moves printed digits and the sign of printed zeros.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "sphgrid/grid/error.h"

namespace sphgrid {

// Largest B for which the table count (B*B)*4 fits in a 32-bit signed integer.
inline constexpr std::int32_t kMaxGridParameter = 23170;

// Polar angles use this 15-digit literal, 7 ulps below the double nearest pi.
inline constexpr double kPolarPi = 3.14159265358979;
// Azimuths use exactly twice the double nearest pi.
inline constexpr double kAzimuthTwoPi = 6.283185307179586;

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
  void operator()(void* memory) const { std::free(memory); }
};

// N*N polar angles, entry k for the cell at row-major position k. A plain
// value that owns its entries: move-only, freed when it goes.
struct AngleTable {
  std::unique_ptr<double[], FreeDeleter> entries;  // null when count is 0
  std::int32_t count = 0;
};

// True for 0 <= B <= kMaxGridParameter, the values a grid can be made for.
bool is_valid_grid_parameter(std::int64_t B);

// Requires is_valid_grid_parameter(B).
SamplingGrid make_sampling_grid(std::int32_t B);

// theta(i) = (2i + 1) * kPolarPi / (4B), for 0 <= i < N.
double polar_angle(const SamplingGrid& grid, std::int32_t i);

// phi(j) = j * kAzimuthTwoPi / N, for 0 <= j < N.
double azimuth(const SamplingGrid& grid, std::int32_t j);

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

RowFactors row_factors(const SamplingGrid& grid, std::int32_t i);
ColumnFactors column_factors(const SamplingGrid& grid, std::int32_t j);

// (cos phi * sin theta, sin phi * sin theta, cos theta): one multiplication each.
inline GridPoint point_from_factors(RowFactors row, ColumnFactors column) {
  return GridPoint{column.cos_phi * row.sin_theta, column.sin_phi * row.sin_theta, row.cos_theta};
}

// The point of cell (i, j).
GridPoint grid_point(const SamplingGrid& grid, std::int32_t i, std::int32_t j);

// The N quadrature weights of the rows (Fejer's first rule): sum over i of
// w(i) g(t(i)) equals the integral of g(t) sin t over [0, pi] for every
// polynomial g in cos t of degree below 2B, where t(i) = (2i+1) pi / 4B are
// the exact nodes the rows stand for. The sum over all cells of
// w(i) (pi / B) f(i, j) then integrates f over the sphere, exactly for
// every f of degree below B. w(i) = (2/B) sin t(i) sum_{k<B} sin((2k+1) t(i)) / (2k+1),
// computed in O(B log B) and within an ulp or so of the exact value.
// Fills the first N of count values; invalid_argument when count < N,
// not_enough_memory when its work arrays cannot be had.
std::error_code quadrature_weights(const SamplingGrid& grid, double* weights, std::size_t count);

// Row-major position k = (i*B)*2 + j of cell (i, j).
std::int32_t cell_position(const SamplingGrid& grid, std::int32_t i, std::int32_t j);

// (B*B)*4 entries, which equals N*N for every valid B.
std::int32_t angle_table_count(const SamplingGrid& grid);

// Bytes the table needs, computed in 64 bits so that it can be reported.
std::int64_t angle_table_bytes(const SamplingGrid& grid);

// Allocates the zero-filled table into table. not_enough_memory, with table
// left empty, when the memory cannot be had. A grid of B = 0 gets an empty
// table and no error.
std::error_code create_angle_table(const SamplingGrid& grid, AngleTable& table);

// True when table has the grid's count of entries, as the writers require.
bool table_fits_grid(const AngleTable& table, const SamplingGrid& grid);

// Entry k, for 0 <= k < table.count.
inline double angle_at(const AngleTable& table, std::int32_t k) {
  assert(k >= 0 && k < table.count);
  return table.entries[static_cast<std::size_t>(k)];
}

// Records theta(i) in the N entries of row i, as a walk over the row does.
// Requires table_fits_grid(table, grid) and 0 <= i < N.
void record_row_angles(const SamplingGrid& grid, AngleTable& table, std::int32_t i);

}  // namespace sphgrid
