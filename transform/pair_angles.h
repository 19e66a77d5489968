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
  double t;  // 1 - cos theta, as sin^2 theta / (1 + cos theta) so it keeps its digits near the pole
  long double sine;
};

// Row i's angle (2i + 1) pi / 4B.
inline long double row_angle(std::size_t B, std::size_t i) noexcept {
  return std::numbers::pi_v<long double> * static_cast<long double>(2 * i + 1) / static_cast<long double>(4 * B);
}

// sin theta of row i, from an angle of at most pi / 4 (past it, as the cosine
// of the mirror row's angle pi / 2 - theta): the long double sine and cosine
// reduce larger angles by a far slower path.
inline long double row_sine(std::size_t B, std::size_t i) noexcept {
  return 2 * i + 1 <= B ? std::sin(row_angle(B, i)) : std::cos(row_angle(B, B - 1 - i));
}

// The pair's angle from the sines of its row and of the mirror row B - 1 - i,
// whose angle is pi / 2 - theta: cos theta is that row's sine.
inline PairAngle pair_angle_from_sines(std::size_t B, std::size_t p, long double sine, long double mirror_sine) noexcept {
  const std::size_t i = B - 1 - std::min(p, B - 1);
  return {row_angle(B, i), static_cast<double>(mirror_sine), static_cast<double>(sine * sine / (1 + mirror_sine)), sine};
}

inline PairAngle pair_angle(std::size_t B, std::size_t p) noexcept {
  const std::size_t i = B - 1 - std::min(p, B - 1);
  return pair_angle_from_sines(B, p, row_sine(B, i), row_sine(B, B - 1 - i));
}

}  // namespace sphgrid::detail
