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

std::error_code quadrature_weights(const SamplingGrid& grid, double* weights, std::size_t count) {
  if (count < static_cast<std::size_t>(grid.N)) return std::make_error_code(std::errc::invalid_argument);
  for (std::int32_t i = 0; i < grid.N; ++i) {
    const double theta = polar_angle(grid, i);
    double sum = 0.0;
    for (std::int32_t k = 0; k < grid.B; ++k) {
      const double odd = static_cast<double>(2 * k + 1);
      sum += std::sin(odd * theta) / odd;
    }
    weights[i] = 2.0 / static_cast<double>(grid.B) * std::sin(theta) * sum;
  }
  return {};
}

std::int32_t cell_position(const SamplingGrid& grid, std::int32_t i, std::int32_t j) {
  return (i * grid.B) * 2 + j;
}

}  // namespace sphgrid
