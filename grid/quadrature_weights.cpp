// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The rows' quadrature weights, Fejer's first rule on the N = 2B nodes
// t(i) = (2i+1) pi / 4B: w(i) = (2/B) sin t(i) S(t(i)), where
// S(t) = sum over k < B of sin((2k+1) t) / (2k+1). Rows i and N-1-i mirror
// each other at the equator and share S, and S at the first B nodes is one
// type-IV sine transform, so the cost is O(B log B). Everything runs in
// long double and is rounded to double once.
#include <cmath>
#include <memory>
#include <new>
#include <numbers>

#include "chirp_transform.h"
#include "sphgrid/grid/grid.h"

namespace sphgrid {

std::error_code quadrature_weights(const SamplingGrid& grid, double* weights, std::size_t count) noexcept {
  if (const std::error_code error = check_sampling_grid(grid)) return error;
  // B rows in each hemisphere; row N-1-i mirrors row i.
  const auto B = static_cast<std::size_t>(grid.B);
  if (B == 0) return {};
  if (weights == nullptr) return errc::null_argument;
  if (count < 2 * B) return errc::buffer_too_small;
  std::unique_ptr<long double[]> terms(new (std::nothrow) long double[2 * B]);
  if (!terms) return std::make_error_code(std::errc::not_enough_memory);
  long double* const inverse_odd = terms.get();
  long double* const sums = terms.get() + B;
  for (std::size_t k = 0; k < B; ++k) inverse_odd[k] = 1.0L / static_cast<long double>(2 * k + 1);
  if (std::error_code error = detail::sine_transform_iv(inverse_odd, sums, B)) return error;

  const long double four_b = 4.0L * static_cast<long double>(B);
  for (std::size_t i = 0; i < B; ++i) {
    const long double theta = std::numbers::pi_v<long double> * static_cast<long double>(2 * i + 1) / four_b;
    const auto weight = static_cast<double>(2.0L / static_cast<long double>(B) * std::sin(theta) * sums[i]);
    weights[i] = weight;
    weights[2 * B - 1 - i] = weight;
  }
  return {};
}

}  // namespace sphgrid
