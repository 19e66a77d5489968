// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Internal: the angle of each north row a transform works on in pairs. Pair
// p is row B - 1 - p, theta = (2(B - 1 - p) + 1) pi / 4B; pads past the last
// row copy the last pair. Worked in long double, so both transforms start
// their recurrences from the same bits.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace sphgrid::detail {

struct PairAngle {
  long double theta;
  double x;  // cos theta
  double t;  // 1 - cos theta, as 2 sin^2(theta / 2) so it keeps its digits near the pole
};

inline PairAngle pair_angle(std::size_t B, std::size_t p) noexcept {
  const std::size_t i = B - 1 - std::min(p, B - 1);
  const long double theta =
      std::numbers::pi_v<long double> * static_cast<long double>(2 * i + 1) / static_cast<long double>(4 * B);
  const long double half_sine = std::sin(theta / 2);
  return {theta, static_cast<double>(std::cos(theta)), static_cast<double>(2 * half_sine * half_sine)};
}

}  // namespace sphgrid::detail
