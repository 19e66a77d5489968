// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Internal: the quadrature weights of a large grid in parts that several
// threads may make at once: the sine transform's plan, the terms and
// phases of any stretch of rows, then the transform and the weights from
// them. Each value is computed as quadrature_weights computes it, so the
// weights have the same bits however the parts are shared.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <system_error>

#include "grid/fft.h"

namespace sphgrid::detail {

struct WeightParts {
  std::size_t B = 0;
  FftPlan<long double> plan;                           // length 2B
  std::unique_ptr<std::complex<long double>[]> data;   // the transform's 2B entries
  std::unique_ptr<std::complex<long double>[]> phase;  // row i's exp(i pi (2i+1) / 4B)
  std::unique_ptr<long double[]> sine;                 // row i's sin t(i)
  std::unique_ptr<std::complex<long double>[]> scratch;
};

// False for grids small enough that their weights are one direct sum,
// made whole by quadrature_weights.
[[nodiscard]] bool weights_in_parts(std::int32_t B) noexcept;

// The arrays for B's weights; not_enough_memory when they cannot be had.
[[nodiscard]] std::error_code begin_weight_parts(WeightParts& parts, std::int32_t B) noexcept;

// The sine transform's plan and scratch.
[[nodiscard]] std::error_code make_weight_plan(WeightParts& parts) noexcept;

// Rows first .. end - 1 (below B): their terms, phases and sines.
void make_weight_terms(WeightParts& parts, std::size_t first, std::size_t end) noexcept;

// After the plan and every row's terms: weights[0 .. 2B - 1].
void finish_weights(WeightParts& parts, double* weights) noexcept;

}  // namespace sphgrid::detail
