// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The rows' quadrature weights, Fejer's first rule on the N = 2B nodes
// t(i) = (2i+1) pi / 4B: w(i) = (2/B) sin t(i) S(t(i)), where
// S(t) = sum over k < B of sin((2k+1) t) / (2k+1). Rows i and N-1-i mirror
// each other at the equator and share S, and S at the first B nodes is one
// type-IV sine transform, so the cost is O(B log B). Up to kDirectUpTo the
// O(B^2) sum itself is cheaper: each sine is sin(pi j / 4B) for an odd j,
// looked up in a table of the 4B odd multiples of pi / 4B. Everything runs in
// long double and is rounded to double once.
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <new>
#include <numbers>

#include "fft.h"
#include "quadrature_parts.h"
#include "sphgrid/grid/grid.h"

namespace sphgrid {
namespace {

using ComplexL = std::complex<long double>;

// exp(i pi m / denominator), m reduced below 2 * denominator first.
ComplexL turn(std::uint64_t m, std::uint64_t denominator) {
  const long double angle = std::numbers::pi_v<long double> * static_cast<long double>(m % (2 * denominator)) /
                            static_cast<long double>(denominator);
  return {std::cos(angle), std::sin(angle)};
}

// Below this B the direct sum takes less time than the sine transform's plan.
constexpr std::size_t kDirectUpTo = 256;

// sines[h] = sin(pi (2h+1) / 4B) for h < 4B, every odd multiple of
// pi / 4B round the circle, from the B first-quadrant values.
void odd_sines(long double* sines, std::size_t B) {
  const long double step = std::numbers::pi_v<long double> / (4.0L * static_cast<long double>(B));
  for (std::size_t h = 0; h < B; ++h) {
    const long double s = std::sin(step * static_cast<long double>(2 * h + 1));
    sines[h] = s;               // j = 2h + 1
    sines[2 * B - 1 - h] = s;   // 4B - j
    sines[2 * B + h] = -s;      // 4B + j
    sines[4 * B - 1 - h] = -s;  // 8B - j
  }
}

// sums[i] = S(t(i)) for i < B, term by term from the smallest terms, in two
// chains (even and odd k) added at the end. kDirectRows rows go together so
// that their chains' additions overlap (the last group's rows past B - 1 are
// row B - 1 again); each row's sum is the same as alone.
constexpr std::size_t kDirectRows = 2;

void direct_sums(const long double* sines, const long double* inverse_odd, long double* sums, std::size_t B) {
  const std::size_t period = 8 * B;
  for (std::size_t i = 0; i < B; i += kDirectRows) {
    std::size_t row[kDirectRows], step[kDirectRows], j[kDirectRows];
    long double odd[kDirectRows] = {}, even[kDirectRows] = {};
    for (std::size_t r = 0; r < kDirectRows; ++r) {
      row[r] = i + r < B ? i + r : B - 1;
      step[r] = 2 * (2 * row[r] + 1) % period;
      j[r] = (2 * B - 1) * (2 * row[r] + 1) % period;  // k = B - 1
    }
    // Row r's term for k, then its place moved on to k - 1.
    const auto term = [&](std::size_t r, std::size_t k) {
      const long double value = sines[j[r] / 2] * inverse_odd[k];
      j[r] = j[r] >= step[r] ? j[r] - step[r] : j[r] + period - step[r];
      return value;
    };
    std::size_t k = B;
    if (k & 1) {
      --k;
      for (std::size_t r = 0; r < kDirectRows; ++r) even[r] += term(r, k);  // k = B - 1 even
    }
    while (k > 0) {
      k -= 2;
      for (std::size_t r = 0; r < kDirectRows; ++r) {
        odd[r] += term(r, k + 1);
        even[r] += term(r, k);
      }
    }
    for (std::size_t r = 0; r < kDirectRows; ++r) sums[row[r]] = odd[r] + even[r];
  }
}

}  // namespace

namespace detail {

bool weights_in_parts(std::int32_t B) noexcept { return B > 0 && static_cast<std::size_t>(B) > kDirectUpTo; }

std::error_code begin_weight_parts(WeightParts& parts, std::int32_t B) noexcept {
  parts = WeightParts{};
  parts.B = static_cast<std::size_t>(B);
  parts.data.reset(new (std::nothrow) ComplexL[2 * parts.B]);
  parts.phase.reset(new (std::nothrow) ComplexL[parts.B]);
  parts.sine.reset(new (std::nothrow) long double[parts.B]);
  if (!parts.data || !parts.phase || !parts.sine) return std::make_error_code(std::errc::not_enough_memory);
  return {};
}

std::error_code make_weight_plan(WeightParts& parts) noexcept {
  if (std::error_code error = make_fft_plan(parts.plan, 2 * parts.B)) return error;
  parts.scratch.reset(new (std::nothrow) ComplexL[parts.plan.scratch_size + 1]);
  if (!parts.scratch) return std::make_error_code(std::errc::not_enough_memory);
  return {};
}

// S at the B first nodes is a type-IV sine transform of 1 / (2k+1):
// out[i] = sum over k < n of in[k] sin(pi (2k+1)(2i+1) / 4n). With
// (2k+1)(2i+1) = 4ki + 2k + 2i + 1 the sum is the imaginary part of
// exp(i pi (2i+1) / 4n) times a backward DFT of length 2n of
// in[k] exp(i pi k / 2n), zero from k = n on.
void make_weight_terms(WeightParts& parts, std::size_t first, std::size_t end) noexcept {
  const std::size_t n = parts.B;
  const long double four_b = 4.0L * static_cast<long double>(n);
  for (std::size_t k = first; k < end; ++k) {
    const long double term = 1.0L / static_cast<long double>(2 * k + 1);
    const ComplexL phase = turn(k, 2 * n);
    parts.data[k] = {term * phase.real(), term * phase.imag()};
    parts.data[n + k] = {};
    parts.phase[k] = turn(2 * k + 1, 4 * n);
    const long double theta = std::numbers::pi_v<long double> * static_cast<long double>(2 * k + 1) / four_b;
    parts.sine[k] = std::sin(theta);
  }
}

void finish_weights(WeightParts& parts, double* weights) noexcept {
  const std::size_t B = parts.B;
  fft_backward(parts.plan, parts.data.get(), parts.scratch.get());
  for (std::size_t i = 0; i < B; ++i) {
    const ComplexL& data = parts.data[i];
    const long double sum = data.real() * parts.phase[i].imag() + data.imag() * parts.phase[i].real();
    const auto weight = static_cast<double>(2.0L / static_cast<long double>(B) * parts.sine[i] * sum);
    weights[i] = weight;
    weights[2 * B - 1 - i] = weight;
  }
}

}  // namespace detail

std::error_code quadrature_weights(const SamplingGrid& grid, double* weights, std::size_t count) noexcept {
  if (const std::error_code error = check_sampling_grid(grid)) return error;
  // B rows in each hemisphere; row N-1-i mirrors row i.
  const auto B = static_cast<std::size_t>(grid.B);
  if (B == 0) return {};
  if (weights == nullptr) return errc::null_argument;
  if (count < 2 * B) return errc::buffer_too_small;
  if (detail::weights_in_parts(grid.B)) {
    detail::WeightParts parts;
    if (std::error_code error = detail::begin_weight_parts(parts, grid.B)) return error;
    if (std::error_code error = detail::make_weight_plan(parts)) return error;
    detail::make_weight_terms(parts, 0, B);
    detail::finish_weights(parts, weights);
    return {};
  }
  std::unique_ptr<long double[]> terms(new (std::nothrow) long double[6 * B]);
  if (!terms) return std::make_error_code(std::errc::not_enough_memory);
  long double* const inverse_odd = terms.get();
  long double* const sums = terms.get() + B;
  long double* const sines = terms.get() + 2 * B;
  for (std::size_t k = 0; k < B; ++k) inverse_odd[k] = 1.0L / static_cast<long double>(2 * k + 1);
  odd_sines(sines, B);
  direct_sums(sines, inverse_odd, sums, B);
  for (std::size_t i = 0; i < B; ++i) {
    const auto weight = static_cast<double>(2.0L / static_cast<long double>(B) * sines[i] * sums[i]);
    weights[i] = weight;
    weights[2 * B - 1 - i] = weight;
  }
  return {};
}

}  // namespace sphgrid
