// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Internal: the pieces of the Legendre recurrence shared by the transforms
// and by normalised_legendre.
//
// For a fixed m the values Pbar_lm(x), l = m, m+1, ..., follow
//   Pbar_m+1,m = alpha_m+1 x Pbar_mm,
//   Pbar_lm    = alpha_l x Pbar_l-1,m - beta_l Pbar_l-2,m,
// from the sectoral value Pbar_mm = (-1)^m sqrt((2m+1)/(4 pi) prod_k (2k-1)/(2k)) sin^m theta,
// which is far below the double range for large m near the poles. It is
// kept as a long double with an exponent of its own, and the recurrence
// starts from it as d * 2^(kScaleBits * k), k <= 0: whenever |d| passes
// kRescaleAbove, d and its predecessor are scaled down by 2^kScaleBits and k
// grows. Values are used only once k reaches 0, so every neglected value is
// below 2^(kRescaleAbove - kScaleBits) = 2^-300.
#pragma once

#include <cstdint>

namespace sphgrid::detail {

inline constexpr int kScaleBits = 600;
inline constexpr double kRescaleAbove = 0x1p300;
inline constexpr double kScaleDown = 0x1p-600;

// alpha[l - m], beta[l - m] and gamma[l - m] = alpha - beta - 1 (each
// rounded once) for m < l <= l_max; entry 0 unused. With t = 1 - x and
// d_l = Pbar_l - Pbar_l-1 the recurrence reads
//   d_l+1 = beta_l+1 d_l + (gamma_l+1 - alpha_l+1 t) Pbar_l,  Pbar_l+1 = Pbar_l + d_l+1,
// whose rounding errors stay small where x is near 1 and the plain form
// loses digits in proportion to 1 / sin theta.
void recurrence_coefficients(std::int32_t m, std::int32_t l_max, double* alpha, double* beta, double* gamma) noexcept;

// mantissa * 2^exponent, the mantissa kept within the long double range.
struct SectoralValue {
  long double mantissa;
  std::int64_t exponent;
};

// Pbar_00 = 1 / sqrt(4 pi).
SectoralValue first_sectoral() noexcept;

// Pbar_mm from Pbar_m-1,m-1: times -sqrt((2m+1)/(2m)) sin theta.
void next_sectoral(SectoralValue& value, std::int32_t m, long double sin_theta) noexcept;

// The sectoral value as the recurrence's start d * 2^(kScaleBits * scale).
struct ScaledStart {
  double value;
  double scale;  // an integer <= 0, as a double for the vector lanes
};
ScaledStart scaled_start(const SectoralValue& value) noexcept;

}  // namespace sphgrid::detail
