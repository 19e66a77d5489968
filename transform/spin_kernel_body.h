// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Internal: the spin kernels of spin_kernel.h, compiled once per instruction
// set. The including file defines SPHGRID_SPIN_KERNEL_NAMESPACE,
// SPHGRID_SPIN_KERNEL_LANES (doubles a vector) and SPHGRID_SPIN_KERNEL_VECTORS
// (vectors a block). A block runs both normalised recurrences, plus and
// minus (Q = mu / d, spin_recurrence.h), in vectors of lanes. Everything here has internal linkage and calls no
// library function, so copies built for different instruction sets never mix.
#pragma once

#include <type_traits>

#include "recurrence.h"
#include "spin_kernel.h"

namespace sphgrid::detail::SPHGRID_SPIN_KERNEL_NAMESPACE {
namespace {

constexpr int kLanes = SPHGRID_SPIN_KERNEL_LANES;
constexpr int V = SPHGRID_SPIN_KERNEL_VECTORS;
constexpr int K = kLanes * V;
static_assert(K <= kSpinLanes && kSpinLanes % K == 0);

#include "kernel_vectors.h"

struct Block {
  Vec x[V], t[V];
  // In the difference form the previous vectors hold Q_l - Q_l-1.
  Vec plus[V], plus_previous[V], plus_scale[V];
  Vec minus[V], minus_previous[V], minus_scale[V];
};

// Q_l0-1 = 0, so the difference form starts from D_l0 = Q_l0.
template <bool difference>
void load_block(Block& s, const SpinLaneStarts& lanes, int first) {
  for (int v = 0; v < V; ++v) {
    const int at = first + v * kLanes;
    s.x[v] = load(lanes.x + at);
    s.t[v] = load(lanes.t + at);
    s.plus[v] = load(lanes.plus + at);
    s.plus_scale[v] = load(lanes.plus_scale + at);
    s.minus[v] = load(lanes.minus + at);
    s.minus_scale[v] = load(lanes.minus_scale + at);
    s.plus_previous[v] = difference ? s.plus[v] : Vec{};
    s.minus_previous[v] = difference ? s.minus[v] : Vec{};
  }
}

// plus, minus <- their values at l + 1.
template <bool difference>
inline void advance(Block& s, const SpinColumn& c, int l) {
  const int i = l - c.l0;
  const Vec a = broadcast(c.A[i]);
  if constexpr (difference) {
    // D <- D + (G - A t) Q, Q <- Q + D.
    const Vec gp = broadcast(c.gamma_plus[i]), gm = broadcast(c.gamma_minus[i]);
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v) {
      const Vec at = a * s.t[v];
      s.plus_previous[v] += (gp - at) * s.plus[v];
      s.minus_previous[v] += (gm - at) * s.minus[v];
      s.plus[v] += s.plus_previous[v];
      s.minus[v] += s.minus_previous[v];
    }
  } else {
    const Vec b = broadcast(c.B[i]);
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v) {
      // A x -+ B does not wait for Q: one fused step on each chain.
      const Vec ax = a * s.x[v];
      const Vec p = (ax - b) * s.plus[v] - s.plus_previous[v];
      const Vec q = (ax + b) * s.minus[v] - s.minus_previous[v];
      s.plus_previous[v] = s.plus[v];
      s.plus[v] = p;
      s.minus_previous[v] = s.minus[v];
      s.minus[v] = q;
    }
  }
}

// Lanes past kRescaleAbove come down by 2^-kScaleBits and their k grows.
inline void rescale(Vec& value, Vec& previous, Vec& scale) {
  const Mask magnitude = ~(Mask)broadcast(-0.0);  // all bits but the sign
  const Mask big = (Vec)((Mask)value & magnitude) > broadcast(kRescaleAbove);
  const Vec factor = select(big, broadcast(kScaleDown), broadcast(1.0));
  value *= factor;
  previous *= factor;
  scale += select(big, broadcast(1.0), Vec{});
}

inline void rescale_block(Block& s) {
  for (int v = 0; v < V; ++v) {
    rescale(s.plus[v], s.plus_previous[v], s.plus_scale[v]);
    rescale(s.minus[v], s.minus_previous[v], s.minus_scale[v]);
  }
}

// Which lanes of each run hold true values, and whether all or any do.
struct Live {
  Mask plus[V], minus[V];
  bool all, some;
};
inline Live live_lanes(const Block& s) {
  Live live;
  live.all = true;
  live.some = false;
  for (int v = 0; v < V; ++v) {
    live.plus[v] = s.plus_scale[v] == Vec{};
    live.minus[v] = s.minus_scale[v] == Vec{};
    live.all = live.all && all_of(live.plus[v] & live.minus[v]);
    live.some = live.some || any_of(live.plus[v] | live.minus[v]);
  }
  return live;
}

// (-1)^(l + m) as a type, so that the sums take the mirrored terms with
// their sign in one fused step.
template <int odd>
using Parity = std::integral_constant<int, odd>;

template <class Use>
inline void use_at(const Vec* plus, const Vec* minus, int l, int m, Use&& use) {
  if ((l + m) & 1) {
    use(plus, minus, l, Parity<1>{});
  } else {
    use(plus, minus, l, Parity<0>{});
  }
}

template <class Use>
inline void use_live(const Block& s, const Live& live, int l, int m, Use&& use) {
  Vec p[V], q[V];
  for (int v = 0; v < V; ++v) {
    p[v] = (Vec)((Mask)s.plus[v] & live.plus[v]);
    q[v] = (Vec)((Mask)s.minus[v] & live.minus[v]);
  }
  use_at(p, q, l, m, use);
}

// Steps between the checks of the scaled lanes. Step l grows mu by at most
// |a_l x| + |b_l| + c_l, below 2 (l0 + 1) even at m = s, where it is
// largest, and Q = mu / d with d within a few powers of two of 1; with
// l0 <= 2^15 eight steps grow Q by less than 2^150, so a lane checked at
// most 2^300 never overflows, and a lane that reaches k = 0 between checks
// joins at the next one, its values until then below 2^-140.
inline constexpr int kQuietRun = 8;

// Runs the block from l0 to l_max, handing each l's true values (zero where
// still scaled) to use(plus, minus, l, Parity<(l + m) % 2>). False when no lane ever held one.
template <bool difference, class Use>
bool run_block_in(const SpinColumn& c, Block& s, Use&& use) {
  const int L = c.l_max;
  int l = c.l0;
  bool any = false;
  for (;; ++l) {
    const Live live = live_lanes(s);
    if (live.all) break;
    if (l + kQuietRun <= L) {
      any = any || live.some;
      for (int k = 0; k < kQuietRun; ++k, ++l) {
        if (live.some) use_live(s, live, l, c.m, use);
        advance<difference>(s, c, l);
      }
      --l;
      rescale_block(s);
      continue;
    }
    if (live.some) {
      any = true;
      use_live(s, live, l, c.m, use);
    }
    if (l == L) return any;
    advance<difference>(s, c, l);
    rescale_block(s);
  }
  if ((l + c.m) & 1) {
    use(s.plus, s.minus, l, Parity<1>{});
    if (l == L) return true;
    advance<difference>(s, c, l);
    ++l;
  }
  for (;;) {
    use(s.plus, s.minus, l, Parity<0>{});
    if (l == L) break;
    advance<difference>(s, c, l);
    ++l;
    use(s.plus, s.minus, l, Parity<1>{});
    if (l == L) break;
    advance<difference>(s, c, l);
    ++l;
  }
  return true;
}

// The difference form when a lane's polar angle is below 60 degrees (x >= 1/2).
template <class Use>
bool run_block(const SpinColumn& c, const SpinLaneStarts& lanes, int first, Use&& use) {
  bool near_pole = false;
  for (int k = 0; k < K; ++k) near_pole = near_pole || lanes.x[first + k] >= 0.5;
  Block s;
  if (near_pole) {
    load_block<true>(s, lanes, first);
    return run_block_in<true>(c, s, use);
  }
  load_block<false>(s, lanes, first);
  return run_block_in<false>(c, s, use);
}

void synthesise(const SpinColumn& column, const SpinLaneStarts& lanes, const SpinComplex* u, const SpinComplex* v,
                bool stop_early, double* out) {
  const int P = lanes.padded;
  bool seen = false;  // a block before held values
  int first = 0;
  for (; first < lanes.count; first += K) {
    // q = north plus, north minus, south plus, south minus (re, im each).
    Vec sums[8][V] = {};
    const bool any = run_block(column, lanes, first, [&](const Vec* plus, const Vec* minus, int l, auto parity) {
      constexpr bool odd = decltype(parity)::value != 0;
      const int i = l - column.l0;
      const Vec ur = broadcast(u[i].real()), ui = broadcast(u[i].imag());
      const Vec vr = broadcast(v[i].real()), vi = broadcast(v[i].imag());
#pragma GCC unroll 4
      for (int w = 0; w < V; ++w) {
        sums[0][w] += ur * plus[w];
        sums[1][w] += ui * plus[w];
        sums[2][w] += vr * minus[w];
        sums[3][w] += vi * minus[w];
        if constexpr (odd) {
          sums[4][w] -= ur * minus[w];
          sums[5][w] -= ui * minus[w];
          sums[6][w] -= vr * plus[w];
          sums[7][w] -= vi * plus[w];
        } else {
          sums[4][w] += ur * minus[w];
          sums[5][w] += ui * minus[w];
          sums[6][w] += vr * plus[w];
          sums[7][w] += vi * plus[w];
        }
      }
    });
    for (int q = 0; q < 8; ++q)
      for (int w = 0; w < V; ++w) store(out + q * P + first + w * kLanes, sums[q][w]);
    if (any) {
      seen = true;
    } else if (stop_early && seen) {
      first += K;
      break;
    }
  }
  const int written = first < lanes.count ? first : lanes.count;
  for (int q = 0; q < 8; ++q)
    for (int p = written; p < P; ++p) out[q * P + p] = 0.0;
}

void analyse(const SpinColumn& column, const SpinLaneStarts& lanes, const double* in, bool stop_early,
             double* accumulators, SpinComplex* alpha, SpinComplex* beta) {
  const int P = lanes.padded;
  const int length = column.l_max - column.l0 + 1;
  for (long i = 0; i < static_cast<long>(length) * 4 * kLanes; ++i) accumulators[i] = 0.0;
  bool seen = false;  // a block before held values
  for (int first = 0; first < lanes.count; first += K) {
    Vec x[8][V];
    for (int q = 0; q < 8; ++q)
      for (int w = 0; w < V; ++w) x[q][w] = load(in + q * P + first + w * kLanes);
    const bool any = run_block(column, lanes, first, [&](const Vec* plus, const Vec* minus, int l, auto parity) {
      constexpr bool odd = decltype(parity)::value != 0;
      double* acc = accumulators + static_cast<long>(l - column.l0) * 4 * kLanes;
      Vec a0 = load(acc), a1 = load(acc + kLanes), a2 = load(acc + 2 * kLanes), a3 = load(acc + 3 * kLanes);
#pragma GCC unroll 4
      for (int w = 0; w < V; ++w) {
        a0 += plus[w] * x[0][w];
        a1 += plus[w] * x[1][w];
        a2 += minus[w] * x[2][w];
        a3 += minus[w] * x[3][w];
        if constexpr (odd) {
          a0 -= minus[w] * x[4][w];
          a1 -= minus[w] * x[5][w];
          a2 -= plus[w] * x[6][w];
          a3 -= plus[w] * x[7][w];
        } else {
          a0 += minus[w] * x[4][w];
          a1 += minus[w] * x[5][w];
          a2 += plus[w] * x[6][w];
          a3 += plus[w] * x[7][w];
        }
      }
      store(acc, a0);
      store(acc + kLanes, a1);
      store(acc + 2 * kLanes, a2);
      store(acc + 3 * kLanes, a3);
    });
    if (any) {
      seen = true;
    } else if (stop_early && seen) {
      break;
    }
  }
  for (int i = 0; i < length; ++i) {
    double total[4] = {0, 0, 0, 0};
    for (int q = 0; q < 4; ++q)
      for (int k = 0; k < kLanes; ++k) total[q] += accumulators[(static_cast<long>(i) * 4 + q) * kLanes + k];
    // The sums were against Q = mu / d.
    alpha[i] = {total[0] * column.d[i], total[1] * column.d[i]};
    beta[i] = {total[2] * column.d[i], total[3] * column.d[i]};
  }
}

}  // namespace
}  // namespace sphgrid::detail::SPHGRID_SPIN_KERNEL_NAMESPACE
