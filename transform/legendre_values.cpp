// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Pbar_lm(x) for one x and a run of l: the transforms' scaled recurrence,
// one lane at a time, in the difference form for |x| >= 1/2 (where 1 - |x|
// is exact) and at |x| with the parity (-1)^(l+m) for x < 0.
#include <cmath>
#include <memory>
#include <new>

#include "sphgrid/transform/transform.h"
#include "recurrence.h"

namespace sphgrid {

std::error_code normalised_legendre(std::int32_t l_max, std::int32_t m, double x, double* values,
                                    std::size_t count) noexcept {
  if (m < 0 || l_max < m || l_max > kMaxTransformDegree || !(std::fabs(x) <= 1.0) ||
      count < static_cast<std::size_t>(l_max - m + 1) || values == nullptr) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  const double u = std::fabs(x);
  const double t = 1.0 - u;  // exact for u >= 1/2
  const bool difference = u >= 0.5;
  const auto ul = static_cast<long double>(u);
  const long double sin_theta = std::sqrt((1.0L - ul) * (1.0L + ul));
  detail::SectoralValue sectoral = detail::first_sectoral();
  for (std::int32_t k = 1; k <= m; ++k) detail::next_sectoral(sectoral, k, sin_theta);
  const detail::ScaledStart start = detail::scaled_start(sectoral);

  const auto length = static_cast<std::size_t>(l_max - m + 1);
  std::unique_ptr<double[]> coefficients(new (std::nothrow) double[3 * length]);
  if (!coefficients) return std::make_error_code(std::errc::not_enough_memory);
  double* const alpha = coefficients.get();  // [l - m], from 1
  double* const beta = alpha + length;
  double* const gamma = beta + length;
  detail::recurrence_coefficients(m, l_max, alpha, beta, gamma);
  double previous = 0.0;  // Pbar_l-1, or Pbar_l - Pbar_l-1 in the difference form
  double current = start.value;
  auto scale = static_cast<int>(start.scale);
  for (std::int32_t l = m;; ++l) {
    const double value = scale == 0 ? current : std::ldexp(current, scale * detail::kLegendreScaleBits);
    values[l - m] = (x < 0 && ((l - m) & 1)) ? -value : value;
    if (l == l_max) break;
    const std::int32_t i = l + 1 - m;
    double next = 0.0;
    if (difference) {
      previous = std::fma(beta[i], previous, std::fma(-alpha[i], t, gamma[i]) * current);
      next = current + previous;
    } else {
      next = std::fma(alpha[i], u * current, -(beta[i] * previous));
      previous = current;
    }
    if (std::fabs(next) > detail::kLegendreRescaleAbove) {
      next *= detail::kLegendreScaleDown;
      previous *= detail::kLegendreScaleDown;
      ++scale;
    }
    current = next;
  }
  return {};
}

}  // namespace sphgrid
