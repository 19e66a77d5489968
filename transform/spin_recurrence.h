// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Internal: the recurrence of the spin-weighted harmonics.
//
// With mu(l, m, k)(theta) = sqrt((2l + 1) / (4 pi)) d^l_{m,k}(theta) (Wigner's
// small d), the spin-s harmonic is sY_lm = (-1)^s mu(l, m, -s) exp(i m phi).
// For m >= 0 and s >= 0 the transforms run two recurrences side by side,
// plus = mu(l, m, s) and minus = mu(l, m, -s), from l0 = max(m, s):
//   mu_l+1 = (a_l x -+ b_l) mu_l - c_l mu_l-1,   x = cos theta,
//   a_l = sqrt((2l+3)(2l+1)) (l+1) / R_l+1,  b_l = sqrt((2l+3)(2l+1)) m s / (l R_l+1),
//   c_l = sqrt((2l+3)/(2l-1)) (l+1) R_l / (l R_l+1),  R_l = sqrt((l^2 - m^2)(l^2 - s^2)),
// with c_l0 = 0 (mu_l0-1 is zero) and b = 0 when m s = 0.
// The starts are closed forms in cos(theta/2) and sin(theta/2):
//   m >= s: d^m_{m,+-s} = (-1)^(m+s) sqrt(C(2m, m-s)) cos^(m+-s) sin^(m-+s),
//   m <  s: d^s_{m,s} = sqrt(C(2s, s+m)) cos^(s+m) sin^(s-m),
//           d^s_{m,-s} = (-1)^(s+m) sqrt(C(2s, s+m)) cos^(s-m) sin^(s+m),
// taken as logarithms, so that nothing underflows however large m is; the
// start is handed to the recurrence as d * 2^(kScaleBits * k), k <= 0, as
// the scalar transforms do (recurrence.h).
// Across the equator: mu(l, m, k)(pi - theta) = (-1)^(l+m) mu(l, m, -k)(theta).
#pragma once

#include <cstdint>

#include "recurrence.h"

namespace sphgrid::detail {

inline std::int32_t spin_start_degree(std::int32_t m, std::int32_t s) noexcept { return m > s ? m : s; }

// The kernels run the recurrence normalised as the scalar one is
// (recurrence.h): with mu_l = d_l Q_l, d_l0 = 1, d_l+1 = c_l d_l-1 and d_l0+1
// free (chosen so that the last two d meet, d_l / d_l+1 near 1),
//   Q_l+1 = (A_l x -+ B_l) Q_l - Q_l-1,   A_l = a_l d_l / d_l+1,  B_l = b_l d_l / d_l+1,
// one product fewer a step; and in the difference form D_l = Q_l - Q_l-1,
// t = 1 - x, D_l0 = Q_l0,
//   D_l+1 = D_l + (G_l - A_l t) Q_l,  Q_l+1 = Q_l + D_l+1,   G = A -+ B - 2.
// A, B, gamma_plus = A - B - 2 and gamma_minus = A + B - 2 at [l - l0] for
// l0 <= l < l_max (the step from l to l + 1), d at [l - l0] for
// l0 <= l <= l_max, each computed in long double and rounded once.
void spin_recurrence_coefficients(std::int32_t m, std::int32_t s, std::int32_t l_max, double* A, double* B,
                                  double* gamma_plus, double* gamma_minus, double* d) noexcept;

// The start at l0 for one m and s, without the angle: the log2 of its
// constant factor, the powers of cos(theta/2) and sin(theta/2) of plus and
// minus, and their signs.
struct SpinStartShape {
  long double log2_factor;
  std::int32_t plus_cos, plus_sin, minus_cos, minus_sin;
  bool plus_negative, minus_negative;
};
// One m's shape, given log2 of its binomial coefficient (C(2m, m - s) for
// m >= s, C(2s, s + m) below).
SpinStartShape spin_start_shape(std::int32_t m, std::int32_t s, long double log2_binomial) noexcept;
// shapes[m] for 0 <= m <= mmax, the binomial coefficients' logarithms
// carried from one m to the next (O(mmax + s) in all).
void spin_start_shapes(std::int32_t s, std::int32_t mmax, SpinStartShape* shapes) noexcept;

// log2 cos(theta/2) and log2 sin(theta/2) of one angle (-inf at zero), and
// cos(theta/2) sin(theta/2) = sin(theta) / 2.
struct HalfAngleLogs {
  long double log2_cos;
  long double log2_sin;
  long double half_sine;
};
HalfAngleLogs half_angle_logs(long double theta) noexcept;

// The scaled starts of plus and minus at one angle.
struct SpinStarts {
  ScaledStart plus;
  ScaledStart minus;
};
SpinStarts spin_starts(const SpinStartShape& shape, const HalfAngleLogs& logs) noexcept;

// From m >= s to m + 1 both starts take the same factor,
//   g_m sin(theta) / 2,   g_m = -sqrt((2m + 2)(2m + 3) / ((m + 1 - s)(m + 1 + s))):
// g_m here, rounded once.
double next_start_factor(std::int32_t m, std::int32_t s) noexcept;

// A scaled start value * 2^(kScaleBits * scale) times factor, brought back
// into [2^-300, 2^300] by a whole step of 2^kScaleBits (factor within a few
// powers of two of 1). Without branches, so that loops over lanes vectorise.
inline void advance_scaled_start(double& value, double& scale, double factor) noexcept {
  const double v = value * factor;
  const double magnitude = v < 0 ? -v : v;
  const bool small = magnitude < 0x1p-300 && v != 0.0;
  const bool large = magnitude > 0x1p300 && scale < 0.0;
  value = v * (small ? 0x1p600 : large ? 0x1p-600 : 1.0);
  scale += small ? -1.0 : large ? 1.0 : 0.0;
}

}  // namespace sphgrid::detail
