// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Internal: the complex FFT along a row of the grid, of any length n: the
// project's FFT in double, with the plan and the scratch one transform
// needs kept together.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <new>
#include <system_error>

#include "grid/fft.h"

namespace sphgrid::detail {

using Complex = std::complex<double>;

struct RowFft {
  std::size_t n = 0;
  FftPlan<double> plan;
  std::unique_ptr<Complex[]> scratch;
};

// not_enough_memory when the arrays cannot be had.
[[nodiscard]] inline std::error_code make_row_fft(RowFft& fft, std::size_t n) noexcept {
  fft = RowFft{};
  if (std::error_code error = make_fft_plan(fft.plan, n)) return error;
  fft.n = n;
  fft.scratch.reset(new (std::nothrow) Complex[fft.plan.scratch_size + 1]);
  if (!fft.scratch) return std::make_error_code(std::errc::not_enough_memory);
  return {};
}

// In place: data[k] <- sum over j of data[j] exp(-2 pi i jk / n).
inline void forward_fft(RowFft& fft, Complex* data) noexcept { fft_forward(fft.plan, data, fft.scratch.get()); }
// In place: data[k] <- sum over j of data[j] exp(+2 pi i jk / n), unscaled.
inline void backward_fft(RowFft& fft, Complex* data) noexcept { fft_backward(fft.plan, data, fft.scratch.get()); }

}  // namespace sphgrid::detail
