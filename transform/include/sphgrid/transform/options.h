// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The shape of a transform call: the degrees and orders its coefficients
// cover, and how many worker threads the call may use.
//
// Layouts for a given lmax and mmax (0 <= mmax <= lmax):
// - complex: a_lm at l*l + l + m for 0 <= l <= lmax and -l <= m <= l, so
//   (lmax + 1)^2 coefficients; orders |m| > mmax are zero in the output of
//   an analysis and must be zero in the input of a synthesis;
// - real (healpy's Alm.getidx(lmax, l, m)): a_lm for 0 <= m <= mmax and
//   m <= l <= lmax at m * (2 lmax + 1 - m) / 2 + l, so
//   (mmax + 1)(2 lmax + 2 - mmax) / 2 coefficients (healpy's Alm.getsize).
#pragma once

#include <cstddef>
#include <cstdint>

namespace sphgrid {

// The most worker threads one transform call starts: a larger count runs
// this many (the results would be the same), a count below 1 runs one.
inline constexpr std::int32_t kMaxTransformWorkers = 256;

struct TransformOptions {
  std::int32_t lmax = -1;    // below 0: B - 1, the largest degree the grid analyses exactly
  std::int32_t mmax = -1;    // below 0: lmax
  std::int32_t workers = 1;  // threads one call may use (1..kMaxTransformWorkers); the same bits for every count
};

// (lmax + 1)^2: the length of the complex layout.
inline std::size_t complex_layout_count(std::int32_t lmax) noexcept {
  const auto L = static_cast<std::size_t>(lmax) + 1;
  return L * L;
}

// (mmax + 1)(2 lmax + 2 - mmax) / 2: the length of the real layout.
inline std::size_t real_layout_count(std::int32_t lmax, std::int32_t mmax) noexcept {
  const auto M = static_cast<std::size_t>(mmax) + 1;
  return M * (2 * static_cast<std::size_t>(lmax) + 2 - static_cast<std::size_t>(mmax)) / 2;
}

// m * (2 lmax + 1 - m) / 2 + l, for 0 <= m <= l <= lmax.
inline std::size_t real_layout_index(std::int32_t lmax, std::int32_t l, std::int32_t m) noexcept {
  const auto mm = static_cast<std::size_t>(m);
  return mm * (2 * static_cast<std::size_t>(lmax) + 1 - mm) / 2 + static_cast<std::size_t>(l);
}

}  // namespace sphgrid
