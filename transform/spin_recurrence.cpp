// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The spin recurrence's coefficients and starts, in long double and rounded
// once.
#include "spin_recurrence.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace sphgrid::detail {

namespace {

// value 2^log2 (with a sign) as d * 2^(kScaleBits * k), k <= 0, |d| < 2^300.
// log2 is split into a double and the long double's rest, so that the work
// is in doubles: hi + 600 k is exact (both are multiples of hi's last
// place and the sum is smaller), and 2^f with |f| < 1 carries the rest.
ScaledStart scaled(long double log2, bool negative) {
  if (std::isinf(log2)) return {0.0, 0.0};
  const auto hi = static_cast<double>(log2);
  const auto lo = static_cast<double>(log2 - hi);
  double steps = 0;
  if (hi < -300) steps = std::ceil((-300 - hi) / kScaleBits);
  const double shifted = hi + steps * kScaleBits;  // in about [-300, 300)
  const double whole = std::floor(shifted);
  // 2^whole built from its bits: whole is in [-300, 300), so the product is
  // exact and the same as ldexp's, without its call.
  const auto power = std::bit_cast<double>(static_cast<std::uint64_t>(static_cast<std::int64_t>(whole) + 1023) << 52);
  const double d = std::exp2((shifted - whole) + lo) * power;
  return {negative ? -d : d, -steps};
}

long double power_term(std::int32_t power, long double log2_value) {
  return power == 0 ? 0.0L : static_cast<long double>(power) * log2_value;
}

// The d_l0+1 with which the last even and odd (in l - l0) d_l = c_l-1 d_l-2
// meet, from d_l0 = 1: the ratio of the two chains' last values with
// d_l0+1 = 1, from the squares c_l^2, which are rational. Any value near it
// serves; it only keeps the parities close, so that Q_l - Q_l-1 stays small
// where x is near 1 and the difference form keeps its accuracy there.
double meeting_odd_start(std::int32_t m, std::int32_t s, std::int32_t l0, std::int32_t l_max) noexcept {
  if (l_max <= l0 + 1) return 1.0;
  const double mm = static_cast<double>(m) * m, ss = static_cast<double>(s) * s;
  const auto r2 = [mm, ss](double l) { return (l * l - mm) * (l * l - ss); };
  double even = 1.0, odd = 1.0;
  double r2_here = r2(l0 + 1.0);
  for (std::int32_t l = l0 + 1; l < l_max; ++l) {
    const double L = l, r2_next = r2(L + 1);
    const double c2 = (2 * L + 3) * (L + 1) * (L + 1) * r2_here / ((2 * L - 1) * L * L * r2_next);
    if (((l + 1 - l0) & 1) == 0) {
      even *= c2;
    } else {
      odd *= c2;
    }
    r2_here = r2_next;
  }
  return std::sqrt(even / odd);
}

}  // namespace

void spin_recurrence_coefficients(std::int32_t m, std::int32_t s, std::int32_t l_max, double* A, double* B,
                                  double* gamma_plus, double* gamma_minus, double* d) noexcept {
  const std::int32_t l0 = spin_start_degree(m, s);
  const long double odd_start = meeting_odd_start(m, s, l0, l_max);
  long double d_before = 0.0L, d_here = 1.0L;  // d_l-1, d_l
  // With q_l = sqrt((2l + 3)(2l + 1)) / R_l+1: a_l = (l + 1) q_l,
  // b_l = a_l m s / (l (l + 1)) and c_l = (l + 1) q_l / (l q_l-1); q_l-1
  // carried. The quotient m s / (l (l + 1)) <= 1 in doubles, the faster
  // division: one more rounding in B, which is at most A.
  long double q_before = 0.0L;
  const long double ms = static_cast<long double>(m) * s;
  const auto mm = static_cast<long double>(m) * m, ss = static_cast<long double>(s) * s;
  d[0] = 1.0;
  for (std::int32_t l = l0; l < l_max; ++l) {
    const auto next = static_cast<long double>(l) + 1;
    const long double q = std::sqrt((2 * next + 1) * (2 * next - 1) / ((next * next - mm) * (next * next - ss)));
    const auto i = static_cast<std::size_t>(l - l0);
    const long double al = q * next;
    const long double d_next = l == l0 ? odd_start : al * d_before / (l * q_before);
    const long double ratio = d_here / d_next;
    const long double a_scaled = al * ratio;
    const long double b_scaled =
        ms == 0 ? 0.0L : a_scaled * (static_cast<double>(ms) / (static_cast<double>(l) * static_cast<double>(l + 1)));
    A[i] = static_cast<double>(a_scaled);
    B[i] = static_cast<double>(b_scaled);
    gamma_plus[i] = static_cast<double>(a_scaled - b_scaled - 2);
    gamma_minus[i] = static_cast<double>(a_scaled + b_scaled - 2);
    d[i + 1] = static_cast<double>(d_next);
    d_before = d_here;
    d_here = d_next;
    q_before = q;
  }
}

void spin_start_shapes(std::int32_t s, std::int32_t mmax, SpinStartShape* shapes) noexcept {
  // log2 C(2s, s + m) for m < s, from C(2s, s) = prod over i <= s of (s + i) / i;
  // then log2 C(2m, m - s) for m >= s, from C(2s, 0) = 1.
  long double below = 0;
  for (std::int64_t i = 1; i <= s; ++i) below += std::log2(static_cast<long double>(s + i) / static_cast<long double>(i));
  long double above = 0;
  for (std::int32_t m = 0; m <= mmax; ++m) {
    if (m < s) {
      if (m > 0) below += std::log2(static_cast<long double>(s - m + 1) / static_cast<long double>(s + m));
      shapes[m] = spin_start_shape(m, s, below);
    } else {
      // C(2m, m - s) / C(2m - 2, m - 1 - s) = 2m (2m - 1) / ((m - s)(m + s)).
      if (m > s)
        above += std::log2(static_cast<long double>(2 * m) * (2 * m - 1) /
                           (static_cast<long double>(m - s) * static_cast<long double>(m + s)));
      shapes[m] = spin_start_shape(m, s, above);
    }
  }
}

SpinStartShape spin_start_shape(std::int32_t m, std::int32_t s, long double log2_binomial) noexcept {
  const std::int32_t l0 = spin_start_degree(m, s);
  const long double norm = std::log2(static_cast<long double>(2 * l0 + 1) / (4 * std::numbers::pi_v<long double>));
  SpinStartShape shape{};
  if (m >= s) {
    shape.log2_factor = 0.5L * (norm + log2_binomial);
    shape.plus_cos = m + s;
    shape.plus_sin = m - s;
    shape.minus_cos = m - s;
    shape.minus_sin = m + s;
    shape.plus_negative = shape.minus_negative = ((m + s) & 1) != 0;
  } else {
    shape.log2_factor = 0.5L * (norm + log2_binomial);
    shape.plus_cos = s + m;
    shape.plus_sin = s - m;
    shape.minus_cos = s - m;
    shape.minus_sin = s + m;
    shape.plus_negative = false;
    shape.minus_negative = ((s + m) & 1) != 0;
  }
  return shape;
}

HalfAngleLogs half_angle_logs(long double theta) noexcept {
  const long double c = std::cos(theta / 2), s = std::sin(theta / 2);
  return {std::log2(c), std::log2(s), c * s};
}

double next_start_factor(std::int32_t m, std::int32_t s) noexcept {
  const auto next = static_cast<long double>(m) + 1;
  return static_cast<double>(-std::sqrt((2 * next) * (2 * next + 1) / ((next - s) * (next + s))));
}

SpinStarts spin_starts(const SpinStartShape& shape, const HalfAngleLogs& logs) noexcept {
  const long double plus =
      shape.log2_factor + power_term(shape.plus_cos, logs.log2_cos) + power_term(shape.plus_sin, logs.log2_sin);
  const long double minus =
      shape.log2_factor + power_term(shape.minus_cos, logs.log2_cos) + power_term(shape.minus_sin, logs.log2_sin);
  return {scaled(plus, shape.plus_negative), scaled(minus, shape.minus_negative)};
}

}  // namespace sphgrid::detail
