// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Internal: the Legendre part of the transforms for one m, over all row
// pairs, built once per instruction set and picked at run time.
//
// A row pair is the north row theta < pi/2 and its mirror pi - theta, where
// Pbar_lm changes by (-1)^(l-m): with E the sum over even l - m and O over
// odd, the north row gets E + O and the south row E - O. Pairs are ordered
// from the equator to the poles, and padded to a multiple of
// kMaxBlockPairs with copies of the last pair.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sphgrid::detail {

inline constexpr std::int32_t kMaxBlockPairs = 32;

// The recurrence for one m, up to l_max. The kernels run Q_l = Pbar_l / d_l
// (recurrence.h): synthesis takes coefficients times d_l, analysis gives
// sums that its caller multiplies by d_l.
struct LegendreColumn {
  std::int32_t m;
  std::int32_t l_max;
  const double* A;  // [l - m], m < l <= l_max: kernel_coefficients' form
  const double* G;  // A - 2, for the difference form
};

// Per pair: x = cos theta of its north row and the scaled start for m.
struct PairStarts {
  const double* x;
  const double* t;  // 1 - x, to full precision
  const double* start;
  const double* scale;
  std::int32_t count;   // real pairs
  std::int32_t padded;  // count rounded up to kMaxBlockPairs
};

// K right-hand sides share one recurrence (maps, m and -m): a synthesis
// takes K = 1, 2, 4 or 8 (past 2 through a buffer of the recurrence's
// values, as the sums of more would not fit the vector registers), an
// analysis 1 or 2 (its accumulators for more outgrow the cache, measured
// slower).
// synthesise: coefficients[((l - m) * K + k) * 2 + (0 re, 1 im)] in,
//   sums[(k * 4 + q) * padded + pair] out, q = E re, E im, O re, O im.
// analyse: sums in, coefficients out (summed over the pairs); the sums in
//   blocks of kMaxBlockPairs pairs, block_stride apart:
//   sums[(pair / kMaxBlockPairs) * block_stride + (k * 4 + q) * kMaxBlockPairs + pair % kMaxBlockPairs];
//   accumulators: (l_max - m + 1) * K * 2 * kMaxBlockPairs doubles of room.
struct KernelSet {
  void (*synthesise)(const LegendreColumn& column, int K, const double* coefficients, const PairStarts& pairs,
                     double* sums);
  void (*analyse)(const LegendreColumn& column, int K, const double* sums, std::size_t block_stride,
                  const PairStarts& pairs, double* accumulators, double* coefficients);
  const char* name;
};

// The widest of the sets runnable() lists (it lists them narrowest first),
// asked once for each kind of set.
template <class Set, int (*runnable)(const Set**, int) noexcept>
const Set& widest_runnable_set() noexcept {
  static const Set* const widest = [] {
    const Set* sets[3];
    const int count = runnable(sets, 3);
    return sets[count - 1];
  }();
  return *widest;
}

// The fastest set this processor runs.
const KernelSet& best_kernel_set() noexcept;
// The set transforms begun now use: the best, unless a caller pinned one.
const KernelSet& chosen_kernel_set() noexcept;

// Every set this build has that this processor runs (for the tests).
int runnable_kernel_sets(const KernelSet** sets, int room) noexcept;

}  // namespace sphgrid::detail
