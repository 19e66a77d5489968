// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Internal: exp(-i m angle) for m = 0..count-1, with m * angle formed and
// reduced in long double, so that the phase of a high order is as exact as
// that of a low one (a double product would lose 1e-12 rad by m = 2047).
#pragma once

#include <complex>
#include <cstddef>

namespace sphgrid::detail {

// phase[m] = exp(-i m (angle + shift)).
void fill_phases(long double angle, long double shift, std::complex<double>* phase, std::size_t count) noexcept;

}  // namespace sphgrid::detail
