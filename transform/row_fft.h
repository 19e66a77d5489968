// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Internal: the complex FFT along a row, of any length n. Lengths of the
// form 2^a 3^b 5^c go through radix 4, 2, 3 and 5 stages (Stockham, so no
// reordering pass); any other length through Bluestein's chirp, as one
// cyclic convolution of such a length. Twiddles come from long double
// angles reduced in integers.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <system_error>

namespace sphgrid::detail {

using Complex = std::complex<double>;

// The stages for a length with no prime factor above 5.
struct FactorPlan {
  std::size_t n = 0;
  int radices[64] = {};
  int stage_count = 0;
  std::unique_ptr<Complex[]> twiddles;  // per stage, (p - 1) * (n_stage / p) entries
  std::unique_ptr<Complex[]> work;      // n entries
};

struct RowFft {
  std::size_t n = 0;
  FactorPlan plan;  // for n itself, or for the convolution's length
  // Bluestein only (chirp is null otherwise): chirp[k] = exp(-i pi k^2 / n),
  // spectrum = the convolution kernel's FFT divided by its length,
  // buffer = room for one convolution.
  std::unique_ptr<Complex[]> chirp;
  std::unique_ptr<Complex[]> spectrum;
  std::unique_ptr<Complex[]> buffer;
};

// not_enough_memory when the arrays cannot be had.
std::error_code make_row_fft(RowFft& fft, std::size_t n) noexcept;

// In place: data[k] <- sum over j of data[j] exp(-2 pi i jk / n).
void forward_fft(RowFft& fft, Complex* data) noexcept;
// In place: data[k] <- sum over j of data[j] exp(+2 pi i jk / n), unscaled.
void backward_fft(RowFft& fft, Complex* data) noexcept;

}  // namespace sphgrid::detail
