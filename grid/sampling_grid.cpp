// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Grid geometry: angles, points and positions, formed exactly as the file
// format fixes them (multiply before dividing, no accumulated step).
#include <cmath>

#include "sphgrid/grid/grid.h"

namespace sphgrid {

bool is_valid_grid_parameter(std::int64_t B) { return B >= 0 && B <= kMaxGridParameter; }

SamplingGrid make_sampling_grid(std::int32_t B) {
  return SamplingGrid{B, B + B, B << 2};
}

double polar_angle(const SamplingGrid& grid, std::int32_t i) {
  return static_cast<double>(2 * i + 1) * kPolarPi / static_cast<double>(grid.polar_divisor);
}

double azimuth(const SamplingGrid& grid, std::int32_t j) {
  return static_cast<double>(j) * kAzimuthTwoPi / static_cast<double>(grid.N);
}

RowFactors row_factors(const SamplingGrid& grid, std::int32_t i) {
  const double theta = polar_angle(grid, i);
  return RowFactors{std::sin(theta), std::cos(theta)};
}

ColumnFactors column_factors(const SamplingGrid& grid, std::int32_t j) {
  const double phi = azimuth(grid, j);
  return ColumnFactors{std::cos(phi), std::sin(phi)};
}

GridPoint grid_point(const SamplingGrid& grid, std::int32_t i, std::int32_t j) {
  return point_from_factors(row_factors(grid, i), column_factors(grid, j));
}

std::int32_t cell_position(const SamplingGrid& grid, std::int32_t i, std::int32_t j) {
  return (i * grid.B) * 2 + j;
}

}  // namespace sphgrid
