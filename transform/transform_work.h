// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Internal: the state of a transform under way, and the pieces its steps
// share (transform_begin.cpp fills it, transform_columns.cpp and
// transform_rows.cpp do the work, transform.cpp steps it over the workers).
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "sphgrid/transform/transform.h"
#include "kernel_set.h"
#include "recurrence.h"
#include "row_fft.h"

namespace sphgrid::detail {

enum class Stage { clear, columns, rows, done };

// Right-hand sides (maps, or m and -m) whose sums a synthesis holds for a
// run of orders, up to eight to a recurrence; an analysis's go two to one.
inline constexpr int kMaxRightHandSides = 8;
inline constexpr int kMaxAnalysisSides = 2;
// Row pairs one forward FFT batch folds at once.
inline constexpr std::int32_t kRowBatch = 8;
// Pair-degree units (some milliseconds) of one worker's column or row work
// in a step of one worker; more workers take a few times as many a step.
inline constexpr std::uint64_t kStepUnits = std::uint64_t{1} << 25;
// Bytes of fresh memory (an analysis's sums, a synthesis's rows) that one
// worker touches first in a step.
inline constexpr std::size_t kTouchedPerStep = std::size_t{16} << 20;
// Orders that take their sectoral start from a fresh power of sin theta;
// those between follow by one product each. Fixed, so that every order's
// start is the same whichever worker computes it.
inline constexpr std::int32_t kOrdersPerRun = 16;

// What one worker needs of its own.
struct WorkerRoom {
  std::unique_ptr<double[]> A, G, d;             // one order's recurrence (kernel_coefficients), [l - m]
  std::unique_ptr<double[]> coefficients;        // gathered or to be scattered, K per l
  std::unique_ptr<double[]> accumulators;        // the analysis kernel's
  std::unique_ptr<double[]> start, scale;        // a run of orders' starts, padded per order
  std::unique_ptr<double[]> sums;                // synthesis: a run of orders' sums
  std::unique_ptr<Complex[]> rows;               // analysis: kRowBatch pairs of two rows; synthesis: one
  std::unique_ptr<Complex[]> fft_scratch;      // for row_plan
};

struct TransformWork {
  bool analysis = false;
  bool real = false;
  std::int32_t B = 0;
  std::int32_t N = 0;
  std::int32_t lmax = 0;
  std::int32_t mmax = 0;
  std::int32_t workers = 1;
  std::size_t maps = 1;
  std::int32_t padded = 0;      // pairs, rounded up to kMaxBlockPairs
  std::size_t alm_length = 0;   // one map's coefficients
  std::size_t cells = 0;        // one map's samples
  bool folds = false;           // synthesis with orders m >= B: columns add into shared slots
  // The caller's buffers (one input and one output are set).
  const Complex* alm_in = nullptr;
  Complex* alm_out = nullptr;
  // An analysis's samples: double or float (complex or real), read through
  // layout from samples_in.
  const void* samples_in = nullptr;
  SampleLayout layout;
  bool single = false;
  Complex* complex_out = nullptr;
  double* real_out = nullptr;
  const KernelSet* kernels = nullptr;
  FftPlan<double> row_plan;  // length N, read by every worker's row FFTs

  // Per pair, from the equator: cos theta, 1 - cos theta, sin theta; the
  // quadrature weight w pi / B per row.
  std::unique_ptr<double[]> x, t, weight;
  std::unique_ptr<long double[]> sin_theta;
  std::unique_ptr<SectoralValue[]> sine_powers;  // kSinePowers per pair: sin theta^(2^k)
  // Where fma_vectors_run, the same powers in double-double instead
  // (fresh_starts_fma's lanes): hi, lo and exponent kSinePowers * padded
  // apart, then the sines' hi and lo.
  std::unique_ptr<double[]> sine_power_lanes;
  // Per order: sqrt((2m + 1) / (4 pi) prod_k (2k - 1) / 2k).
  std::unique_ptr<SectoralValue[]> prefactor;
  // Analysis: every order's sums, in blocks of kMaxBlockPairs pairs
  // (kernel_set.h): in a block, order m's sides from m * order_stride.
  std::unique_ptr<double[], void (*)(double*)> sums{nullptr, nullptr};
  std::size_t order_stride = 0;
  std::size_t block_stride = 0;
  std::unique_ptr<WorkerRoom[]> room;

  Stage stage = Stage::columns;
  std::int32_t next_task = 0;  // column tasks done below it
  std::int32_t task_count = 0;
  std::int32_t next_pair = 0;  // row pairs done below it (also for clear)
  std::uint64_t column_budget = 1;  // per worker and step, in pair-degree units
  std::int32_t pair_quantum = 1;    // per worker and step
  std::uint64_t pair_units = 1;     // one pair's rows, in the same units
  std::uint64_t done_units = 0;
  std::uint64_t total_units = 0;
};

// An index as the arrays take it.
inline std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

// Right-hand sides per map for order m: m and -m for complex maps.
// The double-double sine powers' three arrays (sine_power_lanes set).
inline SinePowerLanes sine_power_lanes(const TransformWork& w) {
  const std::size_t stride = at(w.padded), each = stride * kSinePowers;
  double* const base = w.sine_power_lanes.get();
  if (base == nullptr) return {nullptr, nullptr, nullptr, nullptr, nullptr, stride};
  return {base, base + each, base + 2 * each, base + 3 * each, base + 3 * each + stride, stride};
}

inline int sides_per_map(const TransformWork& w, std::int32_t m) { return (!w.real && m > 0) ? 2 : 1; }

// Maps whose sides fill kMaxRightHandSides, and those sides: a synthesis
// holds their run of orders' sums and writes them into the rows together.
inline std::size_t maps_held(const TransformWork& w) { return at(kMaxRightHandSides / (w.real ? 1 : 2)); }
// The most sides one recurrence serves in this transform.
inline int largest_group(const TransformWork& w) {
  const std::size_t sides = w.maps * (w.real ? 1 : 2);
  const int most = w.analysis ? kMaxAnalysisSides : kMaxRightHandSides;
  return sides < at(most) ? static_cast<int>(sides) : most;
}
inline std::size_t held_sides(const TransformWork& w) {
  return (w.maps < maps_held(w) ? w.maps : maps_held(w)) * (w.real ? 1 : 2);
}

// Columns (transform_columns.cpp): a task is kOrdersPerRun orders, or in a
// folding synthesis the orders that share a slot.
std::int32_t column_task_count(const TransformWork& w);
std::uint64_t column_task_cost(const TransformWork& w, std::int32_t task);
void run_column_task(TransformWork& w, WorkerRoom& room, std::int32_t task);

// Rows (transform_rows.cpp).
void clear_pair(TransformWork& w, std::int32_t p);
// The backward FFTs of count pairs from first.
void synthesise_pairs(TransformWork& w, WorkerRoom& room, std::int32_t first, std::int32_t count);
// False, with nothing done, when the pairs' samples hold a NaN or an infinity.
[[nodiscard]] bool analyse_pairs(TransformWork& w, WorkerRoom& room, std::int32_t first, std::int32_t count);

// True when every value is finite. A NaN or an infinity would reach only the
// outputs whose harmonics are not negligible at its sample, so input that
// holds one is refused whole.
inline bool all_finite(const double* values, std::size_t count) {
  // value * 0 is NaN for a NaN or an infinity, else zero; summed in many
  // lanes at once, so that the additions do not wait one on the other.
  constexpr std::size_t kLanes = 32;
  double lanes[kLanes] = {};
  std::size_t k = 0;
  for (; k + kLanes <= count; k += kLanes) {
    for (std::size_t j = 0; j < kLanes; ++j) lanes[j] += values[k + j] * 0.0;
  }
  double sum = 0.0;
  for (; k < count; ++k) sum += values[k] * 0.0;
  for (const double lane : lanes) sum += lane;
  return sum == 0.0;
}

}  // namespace sphgrid::detail
