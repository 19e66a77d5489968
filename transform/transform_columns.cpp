// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The Legendre part of the transforms, one order m at a time over every row
// pair. Synthesis leaves each row's Fourier coefficients in the output rows
// (transform_rows.cpp turns them into samples); analysis reads the rows'
// Fourier sums and writes the coefficients.
//
// Orders go in tasks: kOrdersPerRun consecutive orders whose sectoral
// starts follow one from the other, the first from a fresh power. A
// synthesis whose orders reach B folds several orders onto one azimuthal
// slot; there a task is every order of one slot, in increasing order, so
// that the slot's sum never depends on the worker count.
#include <algorithm>
#include <cmath>

#include "sphgrid/transform/options.h"
#include "transform_work.h"

namespace sphgrid::detail {
namespace {

std::int32_t slots(const TransformWork& w) { return w.B + 1; }

// The orders of fold slot k (0 <= k <= B): m = k, N - k, N + k, 2N - k, ...
// up to mmax, in increasing order; the n-th of them, or -1 past the last.
std::int32_t fold_order(const TransformWork& w, std::int32_t k, std::int32_t n) {
  const std::int64_t N = w.N;
  std::int64_t m = 0;
  if (k == 0 || k == w.B) {
    m = k + n * N;  // k and N - k are one order class
  } else {
    m = (n / 2) * N + (n % 2 == 0 ? k : N - k);
  }
  return m <= w.mmax ? static_cast<std::int32_t>(m) : -1;
}

std::uint64_t order_cost(const TransformWork& w, std::int32_t m) {
  const auto sides = static_cast<std::uint64_t>(w.maps) * static_cast<std::uint64_t>(sides_per_map(w, m));
  return static_cast<std::uint64_t>(w.lmax - m + 1) * static_cast<std::uint64_t>(w.B) * (3 + sides) / 4;
}

// The starts of orders first .. end - 1 (one run), order m's padded * (m -
// first) into the room's starts. The first from the powers of sin theta;
// from m - 1 to m a pair's value is multiplied by -sqrt((2m + 1) / 2m)
// sin theta: both in double-double over vectors of pairs where the
// processor has them, else in long double with kStartLanes pairs together,
// so that their products overlap.
constexpr std::size_t kStartLanes = 4;
static_assert(kMaxBlockPairs % kStartBlock == 0 && kStartBlock % kStartLanes == 0, "pairs are padded to whole blocks");

// The long double value as the double nearest it and the rest.
void split(long double value, double& hi, double& lo) {
  hi = static_cast<double>(value);
  lo = static_cast<double>(value - hi);
}

void run_starts(const TransformWork& w, WorkerRoom& room, std::int32_t first, std::int32_t end) {
  long double factors[kOrdersPerRun];
  double factor_hi[kOrdersPerRun], factor_lo[kOrdersPerRun];
  for (std::int32_t m = first + 1; m < end; ++m) {
    factors[m - first] = -std::sqrt(static_cast<long double>(2 * m + 1) / static_cast<long double>(2 * m));
    split(factors[m - first], factor_hi[m - first], factor_lo[m - first]);
  }
  const auto P = at(w.padded);
  const bool vectors = fma_vectors_run();
  for (std::size_t p0 = 0; p0 < P; p0 += kStartBlock) {
    StartLanes lanes;
#if defined(SPHGRID_X86_KERNELS)
    if (vectors) {
      fresh_starts_fma(w.prefactor[at(first)], first, sine_power_lanes(w), p0, lanes);
      std::copy_n(lanes.hi, kStartBlock, room.start.get() + p0);
      std::copy_n(lanes.scale, kStartBlock, room.scale.get() + p0);
      advance_starts_fma(lanes, kStartBlock, factor_hi + 1, factor_lo + 1, end - first - 1, room.start.get() + P + p0,
                         room.scale.get() + P + p0, P);
      continue;
    }
#endif
    ScaledSectoral s[kStartBlock];
    for (std::size_t j = 0; j < kStartBlock; ++j) {
      const std::size_t p = p0 + j;
      s[j] = scaled_sectoral(sectoral_from_powers(w.prefactor[at(first)], first, w.sine_powers.get() + p * kSinePowers));
      split(s[j].value, lanes.hi[j], lanes.lo[j]);
      lanes.scale[j] = static_cast<double>(s[j].scale);
      split(w.sin_theta[p], lanes.sine_hi[j], lanes.sine_lo[j]);
      room.start[p] = lanes.hi[j];
      room.scale[p] = lanes.scale[j];
    }
    for (std::size_t j0 = 0; j0 < kStartBlock; j0 += kStartLanes) {
      for (std::int32_t m = first + 1; m < end; ++m) {
        double* const start = room.start.get() + at(m - first) * P + p0;
        double* const scale = room.scale.get() + at(m - first) * P + p0;
        for (std::size_t j = j0; j < j0 + kStartLanes; ++j) {
          advance_scaled_sectoral(s[j], factors[m - first] * w.sin_theta[p0 + j]);
          start[j] = static_cast<double>(s[j].value);
          scale[j] = static_cast<double>(s[j].scale);
        }
      }
    }
  }
}

// The starts of the order the room's starts hold at run place o.
PairStarts pair_starts(const TransformWork& w, const WorkerRoom& room, std::int32_t o = 0) {
  const std::size_t offset = at(o) * at(w.padded);
  return {w.x.get(), w.t.get(), room.start.get() + offset, room.scale.get() + offset, w.B, w.padded};
}

Complex flip_sign(Complex a, std::int32_t m) { return (m & 1) ? Complex{-a.real(), -a.imag()} : a; }

// Right-hand side r of order m: its map and whether it is -m.
struct Side {
  std::size_t map;
  bool negative;
};
Side side_of(const TransformWork& w, std::int32_t m, int r) {
  const int per_map = sides_per_map(w, m);
  return {static_cast<std::size_t>(r / per_map), r % per_map == 1};
}

// K sides a recurrence serves together: 8, 4 or 2 as many are left, up to
// the transform's largest group, or the last 1.
int group_size(const TransformWork& w, int left) {
  for (const int K : {8, 4, 2}) {
    if (left >= K && K <= largest_group(w)) return K;
  }
  return 1;
}

// Adds (or in the plain case sets) the order's Fourier coefficient to a
// row of the output, real or complex, folding it onto its slot.
void put_real(const TransformWork& w, double* row, std::int32_t m, Complex g) {
  if (!w.folds) {
    if (m == 0) {
      row[0] = g.real();
      row[1] = 0.0;  // the Nyquist place, unused when no order reaches B
    } else {
      row[2 * m] = g.real();
      row[2 * m + 1] = g.imag();
    }
    return;
  }
  const std::int32_t r = static_cast<std::int32_t>(m % w.N);
  if (m == 0) {
    row[0] += g.real();
  } else if (r == 0) {
    row[0] += 2 * g.real();
  } else if (r == w.B) {
    row[1] += 2 * g.real();  // the Nyquist term, kept in slot 0's unused half
  } else if (r < w.B) {
    row[2 * r] += g.real();
    row[2 * r + 1] += g.imag();
  } else {
    row[2 * (w.N - r)] += g.real();
    row[2 * (w.N - r) + 1] -= g.imag();
  }
}

void put_complex(const TransformWork& w, Complex* row, std::int64_t m, Complex g) {
  const std::int64_t N = w.N;
  const auto slot = static_cast<std::size_t>(((m % N) + N) % N);
  if (w.folds) {
    row[slot] += g;
  } else {
    row[slot] = g;
  }
}

// The output's Fourier coefficient of order m, side r, at pair p, from
// that side's sums (E re, E im, O re, O im, padded apart).
void put_sums(TransformWork& w, std::int32_t m, int r, const double* side_sums, std::int32_t p, std::size_t first_map) {
  const auto N = static_cast<std::size_t>(w.N);
  const auto P = static_cast<std::size_t>(w.padded);
  Side side = side_of(w, m, r);
  side.map += first_map;
  const double* e_re = side_sums;
  const double* e_im = e_re + P;
  const double* o_re = e_im + P;
  const double* o_im = o_re + P;
  const std::size_t north = static_cast<std::size_t>(w.B - 1 - p) * N + side.map * w.cells;
  const std::size_t south = static_cast<std::size_t>(w.B + p) * N + side.map * w.cells;
  const auto q = at(p);
  const Complex n = {e_re[q] + o_re[q], e_im[q] + o_im[q]};
  const Complex s = {e_re[q] - o_re[q], e_im[q] - o_im[q]};
  if (w.real && !w.folds && m > 0) {
    double* to_north = w.real_out + north + 2 * at(m);
    double* to_south = w.real_out + south + 2 * at(m);
    to_north[0] = n.real();
    to_north[1] = n.imag();
    to_south[0] = s.real();
    to_south[1] = s.imag();
  } else if (w.real) {
    put_real(w, w.real_out + north, m, n);
    put_real(w, w.real_out + south, m, s);
  } else {
    const std::int64_t order = side.negative ? -static_cast<std::int64_t>(m) : m;
    put_complex(w, w.complex_out + north, order, n);
    put_complex(w, w.complex_out + south, order, s);
  }
}

// The maps a synthesis serves at once: all, or as many as fill
// kMaxRightHandSides sides when their run of orders is held.
struct MapRange {
  std::size_t first;
  std::size_t count;
};

int side_count(const TransformWork& w, std::int32_t m, const MapRange& maps) {
  return static_cast<int>(maps.count) * sides_per_map(w, m);
}

// Orders first .. first + count - 1, their sums order_stride apart, into
// the output rows: pair by pair, so that the orders of one row are written
// together (a cache line for four real orders).
// The same for real maps whose orders stay below B: each order's place in a
// row is fixed (m = 0 real with the unused Nyquist place cleared), so the
// rows are written straight, without put_sums' general case per value. A
// few pairs at a time go through a small tile: each order's sums are read a
// line at a time, whole (read pair by pair, the many streams a large B puts
// a multiple of 4 KiB apart would evict one another's lines), and each row
// takes its run of orders in one copy.
constexpr std::size_t kTilePairs = 8;

void scatter_real_orders(TransformWork& w, std::int32_t first, std::int32_t count, const double* sums,
                         std::size_t order_stride, const MapRange& maps) {
  const auto P = static_cast<std::size_t>(w.padded);
  const auto N = static_cast<std::size_t>(w.N);
  const auto B = at(w.B);
  const std::size_t width = 2 * at(count);
  double north_tile[kTilePairs][2 * kOrdersPerRun];
  double south_tile[kTilePairs][2 * kOrdersPerRun];
  for (std::size_t map = 0; map < maps.count; ++map) {
    double* const out = w.real_out + (maps.first + map) * w.cells + 2 * at(first);
    for (std::size_t p0 = 0; p0 < B; p0 += kTilePairs) {
      const std::size_t pairs = std::min(kTilePairs, B - p0);
      // The next tile's rows are asked for ahead, to be written: a row apart,
      // they are past what the processor's own prefetching follows.
      for (std::size_t j = p0 + kTilePairs; j < std::min(B, p0 + 2 * kTilePairs); ++j) {
        for (std::size_t x = 0; x < width; x += 8) {
          __builtin_prefetch(out + (B - 1 - j) * N + x, 1);
          __builtin_prefetch(out + (B + j) * N + x, 1);
        }
      }
      for (std::size_t o = 0; o < at(count); ++o) {
        const double* e_re = sums + o * order_stride + 4 * map * P + p0;
        const double* e_im = e_re + P;
        const double* o_re = e_im + P;
        const double* o_im = o_re + P;
        for (std::size_t j = 0; j < pairs; ++j) {
          north_tile[j][2 * o] = e_re[j] + o_re[j];
          south_tile[j][2 * o] = e_re[j] - o_re[j];
          north_tile[j][2 * o + 1] = e_im[j] + o_im[j];
          south_tile[j][2 * o + 1] = e_im[j] - o_im[j];
        }
      }
      for (std::size_t j = 0; j < pairs; ++j) {
        if (first == 0) north_tile[j][1] = south_tile[j][1] = 0.0;
        std::copy(north_tile[j], north_tile[j] + width, out + (B - 1 - p0 - j) * N);
        std::copy(south_tile[j], south_tile[j] + width, out + (B + p0 + j) * N);
      }
    }
  }
}

// The same for complex maps whose orders stay below B: order m goes to
// slot m of a row, -m to slot N - m, through tiles as for real maps.
void scatter_complex_orders(TransformWork& w, std::int32_t first, std::int32_t count, const double* sums,
                            std::size_t order_stride, const MapRange& maps) {
  const auto P = static_cast<std::size_t>(w.padded);
  const auto N = static_cast<std::size_t>(w.N);
  const auto B = at(w.B);
  // [0 north, 1 south][0 m, 1 -m][pair][order]
  Complex tile[2][2][kTilePairs][kOrdersPerRun];
  for (std::size_t map = 0; map < maps.count; ++map) {
    Complex* const out = w.complex_out + (maps.first + map) * w.cells;
    for (std::size_t p0 = 0; p0 < B; p0 += kTilePairs) {
      const std::size_t pairs = std::min(kTilePairs, B - p0);
      for (std::size_t o = 0; o < at(count); ++o) {
        const std::int32_t m = first + static_cast<std::int32_t>(o);
        const int per_map = sides_per_map(w, m);
        for (int side = 0; side < per_map; ++side) {
          const double* e_re = sums + o * order_stride + 4 * (map * at(per_map) + at(side)) * P + p0;
          const double* e_im = e_re + P;
          const double* o_re = e_im + P;
          const double* o_im = o_re + P;
          for (std::size_t j = 0; j < pairs; ++j) {
            tile[0][side][j][o] = {e_re[j] + o_re[j], e_im[j] + o_im[j]};
            tile[1][side][j][o] = {e_re[j] - o_re[j], e_im[j] - o_im[j]};
          }
        }
      }
      for (std::size_t j = 0; j < pairs; ++j) {
        for (int half = 0; half < 2; ++half) {
          Complex* const row = out + (half == 0 ? B - 1 - p0 - j : B + p0 + j) * N;
          std::copy(tile[half][0][j], tile[half][0][j] + count, row + first);
          for (std::size_t o = first == 0 ? 1 : 0; o < at(count); ++o) row[N - at(first) - o] = tile[half][1][j][o];
        }
      }
    }
  }
}

// A run's held sums into the rows (a synthesis whose orders do not fold).
void scatter_orders(TransformWork& w, std::int32_t first, std::int32_t count, const double* sums,
                    std::size_t order_stride, const MapRange& maps) {
  if (w.real) {
    scatter_real_orders(w, first, count, sums, order_stride, maps);
  } else {
    scatter_complex_orders(w, first, count, sums, order_stride, maps);
  }
}

// The sums of every side of order m: kept in sums (room for all of them,
// 4 padded apart per side), or with now each group scattered as it comes
// into the start of sums.
void synthesise_order(TransformWork& w, WorkerRoom& room, std::int32_t m, const PairStarts& pairs, double* sums,
                      bool now, const MapRange& maps) {
  kernel_coefficients(m, w.lmax, room.A.get(), room.G.get(), room.d.get());
  const LegendreColumn column{m, w.lmax, room.A.get(), room.G.get()};
  const double* d = room.d.get();
  const auto P = static_cast<std::size_t>(w.padded);
  const int sides = side_count(w, m, maps);
  for (int first = 0; first < sides;) {
    const int K = group_size(w, sides - first);
    double* c = room.coefficients.get();
    for (int k = 0; k < K; ++k) {
      const Side side = side_of(w, m, first + k);
      const Complex* alm = w.alm_in + (maps.first + side.map) * w.alm_length;
      double* to = c + at(2 * k);
      const auto step = at(2 * K);
      // The kernel's Q_l = Pbar_l / d_l takes the coefficients times d_l.
      if (w.real) {
        const Complex* from = alm + real_layout_index(w.lmax, m, m);  // a_lm for l = m, m + 1, ... in a row
        for (std::int32_t l = m; l <= w.lmax; ++l, to += step, ++from) {
          to[0] = from->real() * d[l - m];
          to[1] = from->imag() * d[l - m];
        }
      } else {
        for (std::int32_t l = m; l <= w.lmax; ++l, to += step) {
          const std::int64_t centre = static_cast<std::int64_t>(l) * l + l;
          // Pbar_l,-m = (-1)^m Pbar_lm.
          const Complex a = side.negative ? flip_sign(alm[at(centre - m)], m) : alm[at(centre + m)];
          to[0] = a.real() * d[l - m];
          to[1] = a.imag() * d[l - m];
        }
      }
    }
    double* group = now ? sums : sums + at(4 * first) * P;
    w.kernels->synthesise(column, K, c, pairs, group);
    if (now) {
      for (std::int32_t p = 0; p < w.B; ++p)
        for (int k = 0; k < K; ++k) put_sums(w, m, first + k, group + at(4 * k) * P, p, maps.first);
    }
    first += K;
  }
}

void analyse_order(TransformWork& w, WorkerRoom& room, std::int32_t m, const PairStarts& pairs) {
  kernel_coefficients(m, w.lmax, room.A.get(), room.G.get(), room.d.get());
  const LegendreColumn column{m, w.lmax, room.A.get(), room.G.get()};
  const double* d = room.d.get();
  const double* column_sums = w.sums.get() + static_cast<std::size_t>(m) * w.order_stride;
  const int sides = static_cast<int>(w.maps) * sides_per_map(w, m);
  for (int first = 0; first < sides;) {
    const int K = group_size(w, sides - first);
    double* c = room.coefficients.get();
    w.kernels->analyse(column, K, column_sums + at(4 * first * kMaxBlockPairs), w.block_stride, pairs,
                       room.accumulators.get(), c);
    for (int k = 0; k < K; ++k) {
      const Side side = side_of(w, m, first + k);
      Complex* alm = w.alm_out + side.map * w.alm_length;
      // The kernel's sums are of Q_l = Pbar_l / d_l.
      if (w.real) {
        Complex* to = alm + real_layout_index(w.lmax, m, m);
        const double* from = c + at(2 * k);
        for (std::int32_t l = m; l <= w.lmax; ++l, from += 2 * K) *to++ = {from[0] * d[l - m], from[1] * d[l - m]};
        continue;
      }
      for (std::int32_t l = m; l <= w.lmax; ++l) {
        const double* from = c + at(2 * (K * (l - m) + k));
        const Complex a{from[0] * d[l - m], from[1] * d[l - m]};
        if (side.negative) {
          alm[at(static_cast<std::int64_t>(l) * l + l - m)] = flip_sign(a, m);
        } else {
          alm[at(static_cast<std::int64_t>(l) * l + l + m)] = a;
        }
      }
    }
    first += K;
  }
}

std::size_t order_stride(const TransformWork& w) { return held_sides(w) * 4 * at(w.padded); }

}  // namespace

std::int32_t column_task_count(const TransformWork& w) {
  if (w.folds) return slots(w);
  return (w.mmax + kOrdersPerRun) / kOrdersPerRun;
}

std::uint64_t column_task_cost(const TransformWork& w, std::int32_t task) {
  std::uint64_t cost = 0;
  if (w.folds) {
    for (std::int32_t n = 0, m = 0; (m = fold_order(w, task, n)) >= 0; ++n) cost += order_cost(w, m);
    return cost;
  }
  const std::int32_t end = std::min(w.mmax + 1, (task + 1) * kOrdersPerRun);
  for (std::int32_t m = task * kOrdersPerRun; m < end; ++m) cost += order_cost(w, m);
  return cost;
}

void run_column_task(TransformWork& w, WorkerRoom& room, std::int32_t task) {
  const MapRange all{0, w.maps};
  if (w.folds) {
    for (std::int32_t n = 0, m = 0; (m = fold_order(w, task, n)) >= 0; ++n) {
      run_starts(w, room, m, m + 1);
      synthesise_order(w, room, m, pair_starts(w, room), room.sums.get(), true, all);
    }
    return;
  }
  const std::int32_t first = task * kOrdersPerRun;
  const std::int32_t end = std::min(w.mmax + 1, first + kOrdersPerRun);
  run_starts(w, room, first, end);
  if (w.analysis) {
    for (std::int32_t m = first; m < end; ++m) analyse_order(w, room, m, pair_starts(w, room, m - first));
    return;
  }
  // Synthesis: the run once per group of maps, each group's sums held and
  // scattered together, from the run's starts made once.
  for (std::size_t map = 0; map < w.maps; map += maps_held(w)) {
    const MapRange group{map, std::min(maps_held(w), w.maps - map)};
    for (std::int32_t m = first; m < end; ++m)
      synthesise_order(w, room, m, pair_starts(w, room, m - first),
                       room.sums.get() + at(m - first) * order_stride(w), false, group);
    scatter_orders(w, first, end - first, room.sums.get(), order_stride(w), group);
  }
}

}  // namespace sphgrid::detail
