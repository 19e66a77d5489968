// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// A type-IV sine transform as one cyclic convolution (Bluestein): with
// ki = (k^2 + i^2 - (i-k)^2) / 2 the transform's kernel splits into chirps,
// and the convolution runs through a power-of-two FFT. Phases are whole
// multiples of pi / (4n), reduced modulo a full turn in integers, so no
// large angle is ever passed to a sine.
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <numbers>
#include <utility>

#include "chirp_transform.h"

namespace sphgrid::detail {
namespace {

struct Complex {
  long double re;
  long double im;
};

Complex times(Complex a, Complex b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }

// exp(i pi m / denominator), with m already reduced below 2 * denominator.
Complex turn(std::uint64_t m, std::uint64_t denominator) {
  const long double angle = std::numbers::pi_v<long double> * static_cast<long double>(m) /
                            static_cast<long double>(denominator);
  return {std::cos(angle), std::sin(angle)};
}

// In-place radix-2 FFT of length size (a power of two); inverse without the
// 1/size scaling. roots[j] = exp(-2 pi i j / size) for j < size / 2.
void fft(Complex* data, const Complex* roots, std::size_t size, bool inverse) {
  for (std::size_t i = 1, j = 0; i < size; ++i) {
    std::size_t bit = size >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(data[i], data[j]);
  }
  for (std::size_t half = 1; half < size; half <<= 1) {
    const std::size_t stride = size / (2 * half);
    for (std::size_t start = 0; start < size; start += 2 * half) {
      for (std::size_t k = 0; k < half; ++k) {
        Complex root = roots[k * stride];
        if (inverse) root.im = -root.im;
        const Complex odd = times(data[start + k + half], root);
        const Complex even = data[start + k];
        data[start + k] = {even.re + odd.re, even.im + odd.im};
        data[start + k + half] = {even.re - odd.re, even.im - odd.im};
      }
    }
  }
}

std::size_t power_of_two_at_least(std::size_t n) {
  std::size_t size = 1;
  while (size < n) size <<= 1;
  return size;
}

}  // namespace

std::error_code sine_transform_iv(const long double* in, long double* out, std::size_t n) noexcept {
  if (n == 0) return {};
  const std::size_t size = power_of_two_at_least(2 * n - 1);
  std::unique_ptr<Complex[]> signal(new (std::nothrow) Complex[size]());
  std::unique_ptr<Complex[]> chirp(new (std::nothrow) Complex[size]());
  std::unique_ptr<Complex[]> roots(new (std::nothrow) Complex[size / 2 + 1]);
  if (!signal || !chirp || !roots) return std::make_error_code(std::errc::not_enough_memory);

  for (std::size_t j = 0; j < size / 2; ++j) {
    const Complex root = turn(2 * j, size);
    roots[j] = {root.re, -root.im};
  }
  // The kernel exp(i pi (2k+1)(2i+1) / 4n) = exp(i pi (2k^2 + 2k) / 4n)
  // * exp(i pi (2i^2 + 2i + 1) / 4n) * exp(-i pi 2(i-k)^2 / 4n).
  const std::uint64_t four_n = 4 * static_cast<std::uint64_t>(n);  // phases are multiples of pi / four_n
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint64_t m = k;
    const Complex phase = turn((2 * m * m + 2 * m) % (2 * four_n), four_n);
    signal[k] = {in[k] * phase.re, in[k] * phase.im};
    const Complex back = turn((2 * m * m) % (2 * four_n), four_n);
    chirp[k] = {back.re, -back.im};
    if (k > 0) chirp[size - k] = chirp[k];
  }
  fft(signal.get(), roots.get(), size, false);
  fft(chirp.get(), roots.get(), size, false);
  for (std::size_t j = 0; j < size; ++j) signal[j] = times(signal[j], chirp[j]);
  fft(signal.get(), roots.get(), size, true);

  const long double scale = 1.0L / static_cast<long double>(size);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t m = i;
    const Complex phase = turn((2 * m * m + 2 * m + 1) % (2 * four_n), four_n);
    out[i] = times(signal[i], phase).im * scale;
  }
  return {};
}

}  // namespace sphgrid::detail
