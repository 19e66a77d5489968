// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Pbar_lm(x) for one x and a run of l: the transforms' scaled recurrence,
// one lane at a time.
#include <cmath>

#include "sphgrid/transform/transform.h"
#include "transform/recurrence.h"

namespace sphgrid {

std::error_code normalised_legendre(std::int32_t l_max, std::int32_t m, double x, double* values,
                                    std::size_t count) noexcept {
  if (m < 0 || l_max < m || l_max >= kMaxTransformBandLimit || !(std::fabs(x) <= 1.0) ||
      count < static_cast<std::size_t>(l_max - m + 1) || values == nullptr) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  const auto xl = static_cast<long double>(x);
  const long double sin_theta = std::sqrt((1.0L - xl) * (1.0L + xl));
  detail::SectoralValue sectoral = detail::first_sectoral();
  for (std::int32_t k = 1; k <= m; ++k) detail::next_sectoral(sectoral, k, sin_theta);
  const detail::ScaledStart start = detail::scaled_start(sectoral);

  double alpha[kMaxTransformBandLimit + 1];
  double beta[kMaxTransformBandLimit + 1];
  detail::recurrence_coefficients(m, l_max, alpha, beta);
  double previous = 0.0;
  double current = start.value;
  auto scale = static_cast<int>(start.scale);
  for (std::int32_t l = m;; ++l) {
    values[l - m] = scale == 0 ? current : std::ldexp(current, scale * detail::kScaleBits);
    if (l == l_max) break;
    double next = std::fma(alpha[l + 1 - m], x * current, -(beta[l + 1 - m] * previous));
    if (std::fabs(next) > detail::kRescaleAbove) {
      next *= detail::kScaleDown;
      current *= detail::kScaleDown;
      ++scale;
    }
    previous = current;
    current = next;
  }
  return {};
}

}  // namespace sphgrid
