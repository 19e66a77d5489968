// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The recurrence's coefficients and its scaled start, in long double and
// rounded once.
#include "recurrence.h"

#include <cmath>
#include <numbers>

namespace sphgrid::detail {

void recurrence_coefficients(std::int32_t m, std::int32_t l_max, double* alpha, double* beta, double* gamma) noexcept {
  const auto mm = static_cast<long double>(m) * m;
  for (std::int32_t l = m + 1; l <= l_max; ++l) {
    const auto ll = static_cast<long double>(l) * l;
    const auto prev = static_cast<long double>(l - 1) * (l - 1);
    // l > m keeps ll - mm positive. At l = m + 1 the factor prev - mm is zero, so beta vanishes
    // and the first step needs no earlier value: m = 0, l = 1 gives alpha = sqrt(3), beta = 0 and
    // gamma = 0.732.
    const long double ratio = (4 * ll - 1) / (ll - mm);
    const long double a = std::sqrt(ratio);
    const long double b = std::sqrt(ratio * (prev - mm) / (4 * prev - 1));
    alpha[l - m] = static_cast<double>(a);
    beta[l - m] = static_cast<double>(b);
    // For large l, a nears 2 and b nears 1, so the difference cancels; taking it before rounding
    // keeps gamma's digits.
    gamma[l - m] = static_cast<double>(a - b - 1);
  }
}

SectoralValue first_sectoral() noexcept {
  return {1.0L / std::sqrt(4.0L * std::numbers::pi_v<long double>), 0};
}

void next_sectoral(SectoralValue& value, std::int32_t m, long double sin_theta) noexcept {
  const long double factor = std::sqrt(static_cast<long double>(2 * m + 1) / static_cast<long double>(2 * m));
  value.mantissa *= -factor * sin_theta;
  // Keep far from the long double's own underflow (2^-16382).
  if (std::fabs(value.mantissa) < 0x1p-8000L && value.mantissa != 0) {
    value.mantissa *= 0x1p8000L;
    value.exponent -= 8000;
  }
}

ScaledStart scaled_start(const SectoralValue& value) noexcept {
  // The mantissa is zero when sin theta was zero for some m > 0. Such a column is zero throughout,
  // and scale 0 marks its values as usable.
  if (value.mantissa == 0) return {0.0, 0.0};
  int own = 0;
  const long double fraction = std::frexp(value.mantissa, &own);  // in [0.5, 1)
  const std::int64_t exponent = value.exponent + own;
  if (exponent > -300) return {static_cast<double>(std::ldexp(fraction, static_cast<int>(exponent))), 0.0};
  // Rounds up to the fewest steps that bring the exponent to -300 or above: -1000 gives (700 +
  // 599) / 600 = 2 steps, a shifted exponent of 200 and scale -2.
  const std::int64_t steps = (-300 - exponent + kScaleBits - 1) / kScaleBits;
  const auto shifted = static_cast<int>(exponent + steps * kScaleBits);  // in (-300, 300]
  return {static_cast<double>(std::ldexp(fraction, shifted)), -static_cast<double>(steps)};
}

}  // namespace sphgrid::detail
