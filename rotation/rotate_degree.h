// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Internal: the rotation of one degree's 2l + 1 coefficients, the engine of
// rotate_coefficients and of correlation_at. With P = diag(i^m),
// E = diag(exp(-i k beta)) and S = diag((-1)^k), d(beta) = P Delta^T E Delta P^-1
// and Delta^T = S Delta S, so
//   D(R) = Z(gamma) P^-1 Delta (E S) Delta P^-1 Z(alpha),
// Z(t) = diag(exp(-i m t)): three diagonal phases and two Delta products,
//   x_n = exp(-i n (alpha + pi/2)) a_n,  y = Delta x,
//   z_k = exp(-i k (beta + pi)) y_k,    w = Delta z,
//   a'_m = exp(-i m (gamma + pi/2)) w_m.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <system_error>

#include "sphgrid/rotation/rotation.h"

namespace sphgrid::detail {

// The three phase tables of one rotation, for orders 0..lmax.
struct RotationPhases {
  std::unique_ptr<std::complex<double>[]> first, middle, last;
};
[[nodiscard]] std::error_code make_rotation_phases(const EulerAngles& rotation, std::int32_t lmax,
                                                   RotationPhases& phases) noexcept;

// One worker's room for degrees up to lmax.
struct DegreeWork {
  std::unique_ptr<double[]> q, delta_work, apply_work;
  std::unique_ptr<std::complex<double>[]> x, y;
};
[[nodiscard]] std::error_code make_degree_work(std::int32_t lmax, DegreeWork& work) noexcept;

// a[n + l] (n = -l..l) to rotated[m + l], with q = Delta^l (fill_delta).
// a and rotated may be the same array.
void rotate_degree(std::int32_t l, const double* q, const RotationPhases& phases, DegreeWork& work,
                   const std::complex<double>* a, std::complex<double>* rotated) noexcept;

}  // namespace sphgrid::detail
