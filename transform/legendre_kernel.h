// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Internal: the Legendre kernels, compiled once per instruction set. The
// including file defines SPHGRID_KERNEL_NAMESPACE, SPHGRID_KERNEL_LANES
// (doubles per vector) and SPHGRID_KERNEL_VECTORS (vectors per block).
// Everything here has internal linkage and calls no library function, so
// copies built for different instruction sets never mix.
//
// A block of pairs runs one recurrence lane by lane. Lanes whose value is
// still scaled (scale < 0) contribute nothing; once every lane has reached
// scale 0 the loop drops the checks and alternates E and O by parity.
// Blocks go from the equator to the pole, where the values only shrink: the
// first block with nothing to contribute ends the column.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "kernel_set.h"
#include "recurrence.h"

namespace sphgrid::detail::SPHGRID_KERNEL_NAMESPACE {
namespace {

constexpr int kLanes = SPHGRID_KERNEL_LANES;
constexpr int kVectors = SPHGRID_KERNEL_VECTORS;
constexpr int kBlock = kLanes * kVectors;
static_assert(kBlock <= kMaxBlockPairs && kMaxBlockPairs % kBlock == 0);

#include "kernel_vectors.h"

// The running recurrence of one block. In the difference form (blocks
// away from the equator) previous holds Q_l - Q_l-1 instead of Q_l-1.
struct Lanes {
  Vec x[kVectors];
  Vec t[kVectors];  // 1 - x
  Vec previous[kVectors];
  Vec current[kVectors];
  Vec scale[kVectors];
};

// Q_m-1 = 0, so the difference form starts from D_m = Q_m.
template <bool difference>
inline void load_block(Lanes& s, const PairStarts& pairs, int first) {
  for (int v = 0; v < kVectors; ++v) {
    s.x[v] = load(pairs.x + first + v * kLanes);
    s.t[v] = load(pairs.t + first + v * kLanes);
    s.current[v] = load(pairs.start + first + v * kLanes);
    s.scale[v] = load(pairs.scale + first + v * kLanes);
    s.previous[v] = difference ? s.current[v] : Vec{};
  }
}

// The difference form when a lane's polar angle is below 60 degrees
// (x >= 1/2); lanes run from the equator, so the last has the largest x.
inline bool difference_form(const PairStarts& pairs, int first) {
  return pairs.x[first + kBlock - 1] >= 0.5;
}

// current <- Q at l + 1, from the coefficients of l + 1 (index i = l + 1 - m).
template <bool difference>
inline void advance(Lanes& s, const LegendreColumn& c, int i) {
  const Vec a = broadcast(c.A[i]);
  if constexpr (difference) {
    // D <- D + (G - A t) Q, Q <- Q + D: the rounding errors scale with the
    // small difference, not with Q.
    const Vec g = broadcast(c.G[i]);
#pragma GCC unroll 4
    for (int v = 0; v < kVectors; ++v) {
      s.previous[v] += (g - a * s.t[v]) * s.current[v];
      s.current[v] += s.previous[v];
    }
  } else {
#pragma GCC unroll 4
    for (int v = 0; v < kVectors; ++v) {
      // A x does not wait for the current value: one fused step on the chain.
      const Vec ax = a * s.x[v];
      const Vec next = ax * s.current[v] - s.previous[v];
      s.previous[v] = s.current[v];
      s.current[v] = next;
    }
  }
}

inline void rescale(Lanes& s);

template <bool difference>
inline void advance_scaled(Lanes& s, const LegendreColumn& c, int i) {
  advance<difference>(s, c, i);
  rescale(s);
}

// Scales down the lanes that have grown past the threshold.
inline void rescale(Lanes& s) {
  const Vec threshold = broadcast(kLegendreRescaleAbove);
  const Mask magnitude = ~(Mask)broadcast(-0.0);  // all bits but the sign
  for (int v = 0; v < kVectors; ++v) {
    const Mask big = (Vec)((Mask)s.current[v] & magnitude) > threshold;
    const Vec factor = select(big, broadcast(kLegendreScaleDown), broadcast(1.0));
    s.current[v] *= factor;
    s.previous[v] *= factor;
    s.scale[v] += select(big, broadcast(1.0), Vec{});
  }
}

// Which lanes hold true values, and whether all or any do.
struct Live {
  Mask lanes[kVectors];
  bool all;
  bool any;
};
inline Live live_lanes(const Lanes& s) {
  Live live{};
  live.all = true;
  for (int v = 0; v < kVectors; ++v) {
    live.lanes[v] = s.scale[v] == Vec{};
    live.all = live.all && all_of(live.lanes[v]);
    live.any = live.any || any_of(live.lanes[v]);
  }
  return live;
}

// Synthesis sums of one block: [k][q][v], q = E re, E im, O re, O im.
template <int K>
struct BlockSums {
  Vec s[static_cast<unsigned>(K)][4][kVectors];
};

template <int K, int odd>
inline void add_terms(BlockSums<K>& sums, const Vec* values, const double* coefficient) {
  for (int k = 0; k < K; ++k) {
    const Vec re = broadcast(coefficient[2 * k]);
    const Vec im = broadcast(coefficient[2 * k + 1]);
#pragma GCC unroll 4
    for (int v = 0; v < kVectors; ++v) {
      sums.s[k][2 * odd][v] += re * values[v];
      sums.s[k][2 * odd + 1][v] += im * values[v];
    }
  }
}

template <int odd>
using Parity = std::integral_constant<int, odd>;

// Runs the block's recurrence from l = m to l_max, handing each l's values
// to use(values, l, Parity<(l - m) % 2>). False when no lane ever held a
// true value. Lanes still scaled are checked every kQuietRun steps: the
// bound on what they leave out is recurrence.h's.
inline constexpr int kQuietRun = kLegendreQuietRun;

// Hands the live lanes' values at l to use, the others as zeros.
template <class Use>
inline void use_live(const Lanes& s, const Live& live, int l, int m, Use&& use) {
  Vec masked[kVectors];
  for (int v = 0; v < kVectors; ++v) masked[v] = (Vec)((Mask)s.current[v] & live.lanes[v]);
  if ((l - m) & 1) {
    use(masked, l, Parity<1>{});
  } else {
    use(masked, l, Parity<0>{});
  }
}

template <bool difference, class Use>
inline bool run_block_in(const LegendreColumn& c, Lanes& s, Use&& use) {
  const int m = c.m;
  const int L = c.l_max;
  int l = m;
  bool any = false;
  for (;; ++l) {
    const Live live = live_lanes(s);
    if (live.all) break;
    if (!live.any && l + kQuietRun <= L) {
      // No lane holds a true value: kQuietRun steps, then one rescale. They
      // grow a value by less than 2^kQuietGrowthBits: nothing overflows, and
      // a lane rescaled late was still below 2^kNeglectedExponent.
      for (int k = 1; k <= kQuietRun; ++k) advance<difference>(s, c, l + k - m);
      l += kQuietRun - 1;
      rescale(s);
      continue;
    }
    if (live.any && l + kQuietRun <= L) {
      // Some lanes hold true values: kQuietRun steps with this mask, then one
      // rescale. A true value never needs one; a lane that comes into range
      // meanwhile joins at the next check, its values until then below
      // 2^kNeglectedExponent as above.
      any = true;
      for (int k = 0; k < kQuietRun; ++k, ++l) {
        use_live(s, live, l, m, use);
        advance<difference>(s, c, l + 1 - m);
      }
      --l;
      rescale(s);
      continue;
    }
    if (live.any) {
      any = true;
      use_live(s, live, l, m, use);
    }
    if (l == L) return any;
    advance_scaled<difference>(s, c, l + 1 - m);
  }
  if ((l - m) & 1) {
    use(s.current, l, Parity<1>{});
    if (l == L) return true;
    ++l;
    advance<difference>(s, c, l - m);
  }
  for (;;) {
    use(s.current, l, Parity<0>{});
    if (l == L) break;
    ++l;
    advance<difference>(s, c, l - m);
    use(s.current, l, Parity<1>{});
    if (l == L) break;
    ++l;
    advance<difference>(s, c, l - m);
  }
  return true;
}

template <class Use>
inline bool run_block(const LegendreColumn& c, const PairStarts& pairs, int first, Use&& use) {
  Lanes s;
  if (difference_form(pairs, first)) {
    load_block<true>(s, pairs, first);
    return run_block_in<true>(c, s, use);
  }
  load_block<false>(s, pairs, first);
  return run_block_in<false>(c, s, use);
}

// Stores one block's sums of synthesis.
template <int K>
inline void store_sums(const BlockSums<K>& block, double* sums, int P, int first) {
  for (int k = 0; k < K; ++k)
    for (int q = 0; q < 4; ++q)
      for (int v = 0; v < kVectors; ++v) store(sums + (k * 4 + q) * P + first + v * kLanes, block.s[k][q][v]);
}

template <int K>
inline void clear_sums_from(double* sums, int P, int first) {
  for (int k = 0; k < K; ++k)
    for (int q = 0; q < 4; ++q)
      for (int p = first; p < P; ++p) sums[(k * 4 + q) * P + p] = 0.0;
}

// Many right-hand sides: the recurrence's values wait in a buffer, even
// and odd l - m apart, and each two sides in turn take them from there with
// their sums held in registers, so that the recurrence is shared by all K
// and a side costs only its own products. Each sum still adds its terms in
// increasing l, as with the sums in registers.
inline constexpr int kWaitingValues = 16;

// The recurrence's values waiting for the sides, even and odd l - m apart,
// each in increasing l.
struct Waiting {
  Vec values[2][kWaitingValues][kVectors];
  int l[2][kWaitingValues];
  int count[2];
};

template <int odd>
inline void wait(Waiting& w, const Vec* values, int l) {
  int& n = w.count[odd];
  for (int v = 0; v < kVectors; ++v) w.values[odd][n][v] = values[v];
  w.l[odd][n] = l;
  ++n;
}

template <int K, int odd>
inline void take_waiting(Waiting& w, BlockSums<K>& sums, const double* coefficients, int m) {
  static_assert(K % 2 == 0);
  const int n = w.count[odd];
  for (int k = 0; k < K; k += 2) {
    Vec re0[kVectors], im0[kVectors], re1[kVectors], im1[kVectors];
    for (int v = 0; v < kVectors; ++v) {
      re0[v] = sums.s[k][2 * odd][v];
      im0[v] = sums.s[k][2 * odd + 1][v];
      re1[v] = sums.s[k + 1][2 * odd][v];
      im1[v] = sums.s[k + 1][2 * odd + 1][v];
    }
    for (int e = 0; e < n; ++e) {
      const double* c = coefficients + 2 * K * (w.l[odd][e] - m) + 2 * k;
      const Vec c0 = broadcast(c[0]), c1 = broadcast(c[1]), c2 = broadcast(c[2]), c3 = broadcast(c[3]);
      const Vec* values = w.values[odd][e];
#pragma GCC unroll 4
      for (int v = 0; v < kVectors; ++v) {
        re0[v] += c0 * values[v];
        im0[v] += c1 * values[v];
        re1[v] += c2 * values[v];
        im1[v] += c3 * values[v];
      }
    }
    for (int v = 0; v < kVectors; ++v) {
      sums.s[k][2 * odd][v] = re0[v];
      sums.s[k][2 * odd + 1][v] = im0[v];
      sums.s[k + 1][2 * odd][v] = re1[v];
      sums.s[k + 1][2 * odd + 1][v] = im1[v];
    }
  }
  w.count[odd] = 0;
}

template <int K>
void synthesise_column_k(const LegendreColumn& c, const double* coefficients, const PairStarts& pairs,
                         double* sums) {
  const int m = c.m;
  const int P = pairs.padded;
  int first = 0;
  for (; first < pairs.count; first += kBlock) {
    bool any = false;
    if constexpr (K <= 2) {
      BlockSums<K> block{};
      any = run_block(c, pairs, first, [&](const Vec* values, int l, auto odd) {
        add_terms<K, decltype(odd)::value>(block, values, coefficients + 2 * K * (l - m));
      });
      if (any) store_sums<K>(block, sums, P, first);
    } else {
      BlockSums<K> block{};
      Waiting waiting;
      waiting.count[0] = waiting.count[1] = 0;
      any = run_block(c, pairs, first, [&](const Vec* values, int l, auto parity) {
        constexpr int odd = decltype(parity)::value;
        wait<odd>(waiting, values, l);
        if (waiting.count[odd] == kWaitingValues) take_waiting<K, odd>(waiting, block, coefficients, m);
      });
      take_waiting<K, 0>(waiting, block, coefficients, m);
      take_waiting<K, 1>(waiting, block, coefficients, m);
      if (any) store_sums<K>(block, sums, P, first);
    }
    if (!any) break;
  }
  clear_sums_from<K>(sums, P, first);
}

// The analysis sums of the pairs from first, in kernel_set.h's blocks.
inline const double* block_sums(const double* sums, std::size_t block_stride, int first) {
  return sums + static_cast<std::size_t>(first / kMaxBlockPairs) * block_stride +
         static_cast<std::size_t>(first % kMaxBlockPairs);
}

template <int K>
void analyse_column_k(const LegendreColumn& c, const double* sums, std::size_t block_stride, const PairStarts& pairs,
                      double* accumulators, double* coefficients) {
  const int m = c.m;
  const int length = c.l_max - m + 1;
  for (int i = 0; i < length * K * 2 * kLanes; ++i) accumulators[i] = 0.0;
  for (int first = 0; first < pairs.count; first += kBlock) {
    Vec in[static_cast<unsigned>(K)][4][kVectors];
    const double* block = block_sums(sums, block_stride, first);
    for (int k = 0; k < K; ++k)
      for (int q = 0; q < 4; ++q)
        for (int v = 0; v < kVectors; ++v) in[k][q][v] = load(block + (k * 4 + q) * kMaxBlockPairs + v * kLanes);
    // The next block's sums lie a whole block of orders away, where no
    // hardware prefetcher looks: asked for now, they come while this
    // block's recurrence runs.
    if (first + kBlock < pairs.count) {
      const double* ahead = block_sums(sums, block_stride, first + kBlock);
      for (int k = 0; k < K; ++k)
        for (int q = 0; q < 4; ++q)
          for (int v = 0; v < kBlock; v += 8) __builtin_prefetch(ahead + (k * 4 + q) * kMaxBlockPairs + v);
    }
    const bool any = run_block(c, pairs, first, [&](const Vec* values, int l, auto parity) {
      constexpr int odd = decltype(parity)::value;
      double* acc = accumulators + (l - m) * K * 2 * kLanes;
      for (int k = 0; k < K; ++k) {
        Vec re = load(acc + (2 * k) * kLanes);
        Vec im = load(acc + (2 * k + 1) * kLanes);
#pragma GCC unroll 4
        for (int v = 0; v < kVectors; ++v) {
          re += values[v] * in[k][2 * odd][v];
          im += values[v] * in[k][2 * odd + 1][v];
        }
        store(acc + (2 * k) * kLanes, re);
        store(acc + (2 * k + 1) * kLanes, im);
      }
    });
    if (!any) break;
  }
  for (int i = 0; i < length * K * 2; ++i) {
    double total = 0.0;
    for (int lane = 0; lane < kLanes; ++lane) total += accumulators[i * kLanes + lane];
    coefficients[i] = total;
  }
}

void synthesise_column(const LegendreColumn& c, int K, const double* coefficients, const PairStarts& pairs,
                       double* sums) {
  switch (K) {
    case 1: synthesise_column_k<1>(c, coefficients, pairs, sums); break;
    case 2: synthesise_column_k<2>(c, coefficients, pairs, sums); break;
    case 4: synthesise_column_k<4>(c, coefficients, pairs, sums); break;
    default: synthesise_column_k<8>(c, coefficients, pairs, sums); break;
  }
}

void analyse_column(const LegendreColumn& c, int K, const double* sums, std::size_t block_stride,
                    const PairStarts& pairs, double* accumulators, double* coefficients) {
  if (K == 1) {
    analyse_column_k<1>(c, sums, block_stride, pairs, accumulators, coefficients);
  } else {
    analyse_column_k<2>(c, sums, block_stride, pairs, accumulators, coefficients);
  }
}

}  // namespace
}  // namespace sphgrid::detail::SPHGRID_KERNEL_NAMESPACE
