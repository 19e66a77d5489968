// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Internal: the state of a transform under way.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "kernel_set.h"
#include "recurrence.h"
#include "row_fft.h"

namespace sphgrid::detail {

enum class Stage { columns, rows, done };

struct TransformWork {
  bool analysis = false;
  bool real = false;
  std::int32_t B = 0;
  std::int32_t N = 0;
  std::int32_t padded = 0;  // pairs, rounded up to kMaxBlockPairs
  int max_k = 1;            // right-hand sides per m: 2 for the complex forms
  // The caller's buffers (one input and one output are set).
  const Complex* alm_in = nullptr;
  Complex* alm_out = nullptr;
  const Complex* complex_in = nullptr;
  const double* real_in = nullptr;
  Complex* complex_out = nullptr;
  double* real_out = nullptr;
  const KernelSet* kernels = nullptr;

  // Per pair, from the equator: cos theta, 1 - cos theta, sin theta, the sectoral value
  // for the current m and its scaled start; the quadrature weight w pi / B.
  std::unique_ptr<double[]> x, t, start, scale, weight;
  std::unique_ptr<long double[]> sin_theta;
  std::unique_ptr<SectoralValue[]> sectoral;
  // Per m: the recurrence coefficients, the coefficients gathered or to be
  // scattered, the kernel's accumulators.
  std::unique_ptr<double[]> alpha, beta, gamma, coefficients, accumulators;
  // Synthesis: one m's sums. Analysis: every m's sums, column_stride apart.
  std::unique_ptr<double[]> sums;
  std::size_t column_stride = 0;
  RowFft fft;
  std::unique_ptr<Complex[]> rows;  // row work room: kRowBatch pairs of two rows

  Stage stage = Stage::columns;
  std::int32_t next_m = 0;     // columns done below it
  std::int32_t next_pair = 0;  // row pairs done below it
  std::uint64_t column_quantum = 1;
  std::int32_t pair_quantum = 1;
};

inline constexpr std::int32_t kRowBatch = 8;

}  // namespace sphgrid::detail
