// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Internal: the spin kernels of spin_kernel.h, compiled once per instruction
// set. The including file defines SPHGRID_SPIN_KERNEL_NAMESPACE,
// SPHGRID_SPIN_KERNEL_LANES (doubles a vector) and SPHGRID_SPIN_KERNEL_VECTORS
// (vectors a block). A block runs both recurrences, plus and minus, in
// vectors of lanes. Everything here has internal linkage and calls no
// library function, so copies built for different instruction sets never mix.
#pragma once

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
  // In the difference form the previous vectors hold mu_l - mu_l-1.
  Vec plus[V], plus_previous[V], plus_scale[V];
  Vec minus[V], minus_previous[V], minus_scale[V];
};

void load_block(Block& s, const SpinLaneStarts& lanes, int first) {
  for (int v = 0; v < V; ++v) {
    const int at = first + v * kLanes;
    s.x[v] = load(lanes.x + at);
    s.t[v] = load(lanes.t + at);
    s.plus[v] = load(lanes.plus + at);
    s.plus_scale[v] = load(lanes.plus_scale + at);
    s.minus[v] = load(lanes.minus + at);
    s.minus_scale[v] = load(lanes.minus_scale + at);
    s.plus_previous[v] = Vec{};
    s.minus_previous[v] = Vec{};
  }
}

// plus, minus <- their values at l + 1.
template <bool difference>
inline void advance(Block& s, const SpinColumn& c, int l) {
  const int i = l - c.l0;
  const Vec a = broadcast(c.a[i]);
  const Vec cc = broadcast(c.c[i]);
  if constexpr (difference) {
    // d <- c d + (gamma - a t) mu, mu <- mu + d.
    const Vec gp = broadcast(c.gamma_plus[i]), gm = broadcast(c.gamma_minus[i]);
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v) {
      const Vec at = a * s.t[v];
      const Vec dp = cc * s.plus_previous[v] + (gp - at) * s.plus[v];
      const Vec dm = cc * s.minus_previous[v] + (gm - at) * s.minus[v];
      s.plus_previous[v] = dp;
      s.plus[v] += dp;
      s.minus_previous[v] = dm;
      s.minus[v] += dm;
    }
  } else {
    const Vec b = broadcast(c.b[i]);
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v) {
      const Vec ax = a * s.x[v];
      const Vec p = (ax - b) * s.plus[v] - cc * s.plus_previous[v];
      const Vec q = (ax + b) * s.minus[v] - cc * s.minus_previous[v];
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

// Runs the block from l0 to l_max, handing each l's true values (zero where
// still scaled) to use(plus, minus, l). False when no lane ever held one.
template <bool difference, class Use>
bool run_block_in(const SpinColumn& c, Block& s, Use&& use) {
  int l = c.l0;
  bool any = false;
  for (;; ++l) {
    bool all = true;
    bool some = false;
    Mask live_plus[V], live_minus[V];
    for (int v = 0; v < V; ++v) {
      live_plus[v] = s.plus_scale[v] == Vec{};
      live_minus[v] = s.minus_scale[v] == Vec{};
      all = all && all_of(live_plus[v] & live_minus[v]);
      some = some || any_of(live_plus[v] | live_minus[v]);
    }
    if (all) break;
    if (some) {
      any = true;
      Vec p[V], q[V];
      for (int v = 0; v < V; ++v) {
        p[v] = (Vec)((Mask)s.plus[v] & live_plus[v]);
        q[v] = (Vec)((Mask)s.minus[v] & live_minus[v]);
      }
      use(p, q, l);
    }
    if (l == c.l_max) return any;
    advance<difference>(s, c, l);
    for (int v = 0; v < V; ++v) {
      rescale(s.plus[v], s.plus_previous[v], s.plus_scale[v]);
      rescale(s.minus[v], s.minus_previous[v], s.minus_scale[v]);
    }
  }
  for (;;) {
    use(s.plus, s.minus, l);
    if (l == c.l_max) break;
    advance<difference>(s, c, l);
    ++l;
  }
  return true;
}

// The difference form when a lane's polar angle is below 60 degrees (x >= 1/2).
template <class Use>
bool run_block(const SpinColumn& c, Block& s, Use&& use) {
  bool near_pole = false;
  for (int v = 0; v < V; ++v) near_pole = near_pole || any_of(s.x[v] >= broadcast(0.5));
  return near_pole ? run_block_in<true>(c, s, use) : run_block_in<false>(c, s, use);
}

void synthesise(const SpinColumn& column, const SpinLaneStarts& lanes, const SpinComplex* u, const SpinComplex* v,
                bool stop_early, double* out) {
  const int P = lanes.padded;
  int first = 0;
  for (; first < lanes.count; first += K) {
    Block s;
    load_block(s, lanes, first);
    // q = north plus, north minus, south plus, south minus (re, im each).
    Vec sums[8][V] = {};
    const bool any = run_block(column, s, [&](const Vec* plus, const Vec* minus, int l) {
      const int i = l - column.l0;
      const double sign = ((l + column.m) & 1) ? -1.0 : 1.0;
      const Vec ur = broadcast(u[i].real()), ui = broadcast(u[i].imag());
      const Vec vr = broadcast(v[i].real()), vi = broadcast(v[i].imag());
      const Vec sur = broadcast(sign * u[i].real()), sui = broadcast(sign * u[i].imag());
      const Vec svr = broadcast(sign * v[i].real()), svi = broadcast(sign * v[i].imag());
#pragma GCC unroll 4
      for (int w = 0; w < V; ++w) {
        sums[0][w] += ur * plus[w];
        sums[1][w] += ui * plus[w];
        sums[2][w] += vr * minus[w];
        sums[3][w] += vi * minus[w];
        sums[4][w] += sur * minus[w];
        sums[5][w] += sui * minus[w];
        sums[6][w] += svr * plus[w];
        sums[7][w] += svi * plus[w];
      }
    });
    for (int q = 0; q < 8; ++q)
      for (int w = 0; w < V; ++w) store(out + q * P + first + w * kLanes, sums[q][w]);
    if (!any && stop_early) {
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
  for (int first = 0; first < lanes.count; first += K) {
    Vec x[8][V];
    for (int q = 0; q < 8; ++q)
      for (int w = 0; w < V; ++w) x[q][w] = load(in + q * P + first + w * kLanes);
    Block s;
    load_block(s, lanes, first);
    const bool any = run_block(column, s, [&](const Vec* plus, const Vec* minus, int l) {
      const Vec sign = broadcast(((l + column.m) & 1) ? -1.0 : 1.0);
      double* acc = accumulators + static_cast<long>(l - column.l0) * 4 * kLanes;
      Vec a0 = load(acc), a1 = load(acc + kLanes), a2 = load(acc + 2 * kLanes), a3 = load(acc + 3 * kLanes);
#pragma GCC unroll 4
      for (int w = 0; w < V; ++w) {
        const Vec sp = sign * plus[w], sm = sign * minus[w];
        a0 += plus[w] * x[0][w] + sm * x[4][w];
        a1 += plus[w] * x[1][w] + sm * x[5][w];
        a2 += minus[w] * x[2][w] + sp * x[6][w];
        a3 += minus[w] * x[3][w] + sp * x[7][w];
      }
      store(acc, a0);
      store(acc + kLanes, a1);
      store(acc + 2 * kLanes, a2);
      store(acc + 3 * kLanes, a3);
    });
    if (!any && stop_early) break;
  }
  for (int i = 0; i < length; ++i) {
    double total[4] = {0, 0, 0, 0};
    for (int q = 0; q < 4; ++q)
      for (int k = 0; k < kLanes; ++k) total[q] += accumulators[(static_cast<long>(i) * 4 + q) * kLanes + k];
    alpha[i] = {total[0], total[1]};
    beta[i] = {total[2], total[3]};
  }
}

}  // namespace
}  // namespace sphgrid::detail::SPHGRID_SPIN_KERNEL_NAMESPACE
