// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Internal: the discrete sine transform of type IV, of any length, in
// extended precision, for the quadrature weights.
#pragma once

#include <cstddef>
#include <system_error>

namespace sphgrid::detail {

// out[i] = sum over k < n of in[k] sin(pi (2k+1)(2i+1) / (4n)), for i < n.
// O(n log n) for every n (Bluestein's chirp), with every phase reduced in
// integers first, so the error stays near long double rounding.
// not_enough_memory when the work arrays cannot be had.
[[nodiscard]] std::error_code sine_transform_iv(const long double* in, long double* out, std::size_t n) noexcept;

}  // namespace sphgrid::detail
