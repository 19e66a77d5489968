// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Internal: angles as fractions of a turn, and the phases exp(-i m angle).
// An angle is reduced modulo 2 pi exactly, whatever its size (1e15 or
// 1e300 rad too), to a 128-bit fixed-point fraction of a turn; m times it
// is then exact modulo one turn, so the phase of order 4095 is as exact
// as that of order 1 and an angle of 1e15 rad as exact as one of 1.
#pragma once

#include <complex>
#include <cstddef>

namespace sphgrid::detail {

// A fraction of a turn in units of 2^-128 turn; arithmetic wraps modulo one turn.
__extension__ typedef unsigned __int128 Turns;

inline constexpr Turns kQuarterTurn = static_cast<Turns>(1) << 126;
inline constexpr Turns kHalfTurn = static_cast<Turns>(1) << 127;

// angle / (2 pi) modulo 1, to 2^-128 turn (about 1.8e-38 rad) for every
// finite double.
[[nodiscard]] Turns turns_of(double angle) noexcept;

// exp(-i 2 pi t) for a fraction t of a turn.
[[nodiscard]] std::complex<double> phase_of_turns(Turns t) noexcept;

// phase[m] = exp(-i m (angle + shift)) for m = 0..count-1.
void fill_phases(double angle, Turns shift, std::complex<double>* phase, std::size_t count) noexcept;

}  // namespace sphgrid::detail
