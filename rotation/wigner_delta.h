// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Internal: Delta^l = d^l(pi/2), the matrix every rotation here is built
// from, through d^l_mn(beta) = i^(m-n) sum over k of Delta_km Delta_kn exp(-i k beta).
// Only the quarter 0 <= k, m <= l is stored; the rest follows from
//   Delta_-k,m = (-1)^(l+m) Delta_km,  Delta_k,-m = (-1)^(l+k) Delta_km,
//   Delta_mk = (-1)^(k-m) Delta_km.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sphgrid::detail {

// (l + 1)^2: the doubles fill_delta writes.
inline std::size_t delta_count(std::int32_t l) noexcept {
  const auto L = static_cast<std::size_t>(l) + 1;
  return L * L;
}

// q[k * (l + 1) + m] = Delta^l_km for 0 <= k, m <= l. work holds 2(l + 1)
// doubles. Each degree on its own, exact to rounding for every l here.
void fill_delta(std::int32_t l, double* q, double* work) noexcept;

// Every degree below B in one table: Delta^l at delta_table_offset(l) =
// l(l + 1)(2l + 1) / 6, delta_table_count(B) doubles in all.
inline std::size_t delta_table_offset(std::int32_t l) noexcept {
  const auto L = static_cast<std::size_t>(l);
  return L * (L + 1) * (2 * L + 1) / 6;
}
inline std::size_t delta_table_count(std::int32_t B) noexcept { return delta_table_offset(B); }

}  // namespace sphgrid::detail
