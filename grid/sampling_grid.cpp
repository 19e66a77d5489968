// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Grid geometry: angles, points and positions, formed exactly as the file
// format fixes them (multiply before dividing, no accumulated step).
#include <cmath>

#include "sphgrid/grid/grid.h"

namespace sphgrid {

// Builds and checks the grid record, then turns row and column indices into angles, points and
// table positions. grid_point joins row_factors and column_factors, which take their sines and
// cosines from polar_angle and azimuth.
bool is_valid_grid_parameter(std::int64_t B) noexcept { return B >= 0 && B <= kMaxGridParameter; }

SamplingGrid make_sampling_grid(std::int32_t B) noexcept {
  // B is kept so that check_sampling_grid reports the range error, not not_a_grid.
  if (!is_valid_grid_parameter(B)) return SamplingGrid{B, 0, 0};
  return SamplingGrid{B, B + B, B << 2};
}

std::error_code check_sampling_grid(const SamplingGrid& grid) noexcept {
  if (!is_valid_grid_parameter(grid.B)) return errc::grid_parameter_out_of_range;
  // B is already known to be in range, so neither side overflows: 23170 << 2 is 92680.
  if (grid.N != grid.B + grid.B || grid.polar_divisor != grid.B << 2) return errc::not_a_grid;
  return {};
}

double polar_angle(const SamplingGrid& grid, std::int32_t i) noexcept {
  // With B = 2 the rows lie at 1, 3, 5 and 7 eighths of kPolarPi, so none falls on a pole.
  return static_cast<double>(2 * i + 1) * kPolarPi / static_cast<double>(grid.polar_divisor);
}

double azimuth(const SamplingGrid& grid, std::int32_t j) noexcept {
  return static_cast<double>(j) * kAzimuthTwoPi / static_cast<double>(grid.N);
}

RowFactors row_factors(const SamplingGrid& grid, std::int32_t i) noexcept {
  const double theta = polar_angle(grid, i);
  return RowFactors{std::sin(theta), std::cos(theta)};
}

ColumnFactors column_factors(const SamplingGrid& grid, std::int32_t j) noexcept {
  const double phi = azimuth(grid, j);
  return ColumnFactors{std::cos(phi), std::sin(phi)};
}

GridPoint grid_point(const SamplingGrid& grid, std::int32_t i, std::int32_t j) noexcept {
  return point_from_factors(row_factors(grid, i), column_factors(grid, j));
}

std::int32_t cell_position(const SamplingGrid& grid, std::int32_t i, std::int32_t j) noexcept {
  // For B = 2, cell (1, 3) gives 2 * 2 + 3 = 7. The largest result, at B = 23170, is 2147395599,
  // which still fits.
  return (i * grid.B) * 2 + j;
}

}  // namespace sphgrid
