// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The spin recurrence's coefficients and starts, in long double and rounded
// once.
#include "spin_recurrence.h"

#include <cmath>
#include <numbers>

namespace sphgrid::detail {

namespace {

long double r_of(std::int64_t l, std::int64_t m, std::int64_t s) {
  return std::sqrt(static_cast<long double>(l * l - m * m) * static_cast<long double>(l * l - s * s));
}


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
  const double d = std::ldexp(std::exp2((shifted - whole) + lo), static_cast<int>(whole));
  return {negative ? -d : d, -steps};
}

long double power_term(std::int32_t power, long double log2_value) {
  return power == 0 ? 0.0L : static_cast<long double>(power) * log2_value;
}

}  // namespace

void spin_recurrence_coefficients(std::int32_t m, std::int32_t s, std::int32_t l_max, double* a, double* b,
                                  double* c, double* gamma_plus, double* gamma_minus) noexcept {
  const std::int32_t l0 = spin_start_degree(m, s);
  for (std::int32_t l = l0; l < l_max; ++l) {
    const long double root = std::sqrt(static_cast<long double>(2 * l + 3) * static_cast<long double>(2 * l + 1));
    const long double next = r_of(l + 1, m, s);
    const auto i = static_cast<std::size_t>(l - l0);
    const long double al = root * (l + 1) / next;
    const long double bl = m == 0 || s == 0 ? 0.0L : root * m * s / (l * next);
    const long double cl =
        l == l0 ? 0.0L : std::sqrt(static_cast<long double>(2 * l + 3) / (2 * l - 1)) * (l + 1) * r_of(l, m, s) / (l * next);
    a[i] = static_cast<double>(al);
    b[i] = static_cast<double>(bl);
    c[i] = static_cast<double>(cl);
    gamma_plus[i] = static_cast<double>(al - bl - cl - 1);
    gamma_minus[i] = static_cast<double>(al + bl - cl - 1);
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
  return {std::log2(std::cos(theta / 2)), std::log2(std::sin(theta / 2))};
}

SpinStarts spin_starts(const SpinStartShape& shape, const HalfAngleLogs& logs) noexcept {
  const long double plus =
      shape.log2_factor + power_term(shape.plus_cos, logs.log2_cos) + power_term(shape.plus_sin, logs.log2_sin);
  const long double minus =
      shape.log2_factor + power_term(shape.minus_cos, logs.log2_cos) + power_term(shape.minus_sin, logs.log2_sin);
  return {scaled(plus, shape.plus_negative), scaled(minus, shape.minus_negative)};
}

}  // namespace sphgrid::detail
