// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
#include "phases.h"

#include <cmath>
#include <numbers>

namespace sphgrid::detail {

void fill_phases(long double angle, long double shift, std::complex<double>* phase, std::size_t count) noexcept {
  constexpr long double two_pi = 2.0L * std::numbers::pi_v<long double>;
  const long double reduced = std::fmod(angle + shift, two_pi);
  for (std::size_t m = 0; m < count; ++m) {
    const long double turn = std::fmod(static_cast<long double>(m) * reduced, two_pi);
    phase[m] = {static_cast<double>(std::cos(turn)), static_cast<double>(-std::sin(turn))};
  }
}

}  // namespace sphgrid::detail
