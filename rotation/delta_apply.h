// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Internal: y = Delta^l x for complex vectors over -l..l (x[j + l], y[i + l]),
// from the stored quarter. With u_j = x_j +- x_-j (the sign (-1)^(l+i)
// that Delta_i,-j = (-1)^(l+i) Delta_ij asks for) and u~_j = (-1)^j u_j:
//   y_i = sum over j >= 0 of Delta_ij u_j,  y_-i = (-1)^l sum of Delta_ij u~_j.
// So each of the l + 1 stored rows gives two outputs from four real dot
// products, and every output's sum runs in one fixed order.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>

namespace sphgrid::detail {

// Room for apply_delta's folded vectors: 8(l + 1) doubles.
inline std::size_t apply_work_count(std::int32_t l) noexcept { return 8 * (static_cast<std::size_t>(l) + 1); }

void apply_delta(std::int32_t l, const double* q, const std::complex<double>* x, std::complex<double>* y,
                 double* work) noexcept;

}  // namespace sphgrid::detail
