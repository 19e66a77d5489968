// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Stockham stages: a stage of radix p on subsequences of length n_s = p * m,
// interleaved s at a time, maps x[q + s (j + r m)] to
// y[q + s (p j + k)] = w^(jk) sum over r of x[...] exp(-2 pi i rk / p),
// w = exp(-2 pi i / n_s); the next stage runs on m with s * p. The output
// comes in natural order. The backward transform conjugates around the
// forward one.
#include "row_fft.h"

#include <cmath>
#include <cstdint>
#include <new>
#include <numbers>
#include <utility>

namespace sphgrid::detail {
namespace {

// exp(-2 pi i k / n), k reduced below n first.
Complex root(std::uint64_t k, std::uint64_t n) {
  // The integer reduction keeps the angle within one turn, so a large k costs no precision.
  const long double angle = -2.0L * std::numbers::pi_v<long double> * static_cast<long double>(k % n) /
                            static_cast<long double>(n);
  return {static_cast<double>(std::cos(angle)), static_cast<double>(std::sin(angle))};
}

// Written out in parts, without the NaN and infinity recovery that the std::complex product may
// carry.
inline Complex mul(Complex a, Complex b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}
inline Complex add(Complex a, Complex b) { return {a.real() + b.real(), a.imag() + b.imag()}; }
inline Complex sub(Complex a, Complex b) { return {a.real() - b.real(), a.imag() - b.imag()}; }
inline Complex scale(Complex a, double f) { return {a.real() * f, a.imag() * f}; }
// -i a
inline Complex minus_i(Complex a) { return {a.imag(), -a.real()}; }

// Needs n >= 1: zero is divisible by everything and the loop would not end. make_row_fft returns
// before calling this for zero.
bool is_smooth(std::size_t n) {
  for (std::size_t p : {std::size_t{2}, std::size_t{3}, std::size_t{5}})
    while (n % p == 0) n /= p;
  return n == 1;
}

// n must have no prime factor above 5, since whatever is left after 4, 2 and 3 is taken as 5. For
// n = 60 the radices are 4, 3, 5.
std::error_code make_factor_plan(FactorPlan& plan, std::size_t n) {
  plan.n = n;
  plan.stage_count = 0;
  std::size_t rest = n;
  while (rest > 1) {
    int p = 0;
    if (rest % 4 == 0) p = 4;
    else if (rest % 2 == 0) p = 2;
    else if (rest % 3 == 0) p = 3;
    else p = 5;
    plan.radices[plan.stage_count++] = p;
    rest /= static_cast<std::size_t>(p);
  }
  // Each stage adds length - length / p, so the sum telescopes to n - 1: for 60 it is 45 + 10 + 4
  // = 59. The extra entry allocated below keeps the array non-empty for n = 1.
  std::size_t twiddle_count = 0;
  std::size_t length = n;
  for (int t = 0; t < plan.stage_count; ++t) {
    const auto p = static_cast<std::size_t>(plan.radices[t]);
    twiddle_count += (p - 1) * (length / p);
    length /= p;
  }
  plan.twiddles.reset(new (std::nothrow) Complex[twiddle_count + 1]);
  plan.work.reset(new (std::nothrow) Complex[n]);
  if (!plan.twiddles || !plan.work) return std::make_error_code(std::errc::not_enough_memory);
  Complex* w = plan.twiddles.get();
  length = n;
  for (int t = 0; t < plan.stage_count; ++t) {
    const auto p = static_cast<std::size_t>(plan.radices[t]);
    const std::size_t m = length / p;
    // Stored in the order stage reads them: p - 1 factors for one j side by side, k from 1,
    // because k = 0 would be 1.
    for (std::size_t j = 0; j < m; ++j)
      for (std::size_t k = 1; k < p; ++k) *w++ = root(j * k, length);
    length = m;
  }
  return {};
}

// x and y must be different arrays, as outputs land where later inputs still lie. For n = 6 with P
// = 2, m = 3 and s = 1, j = 1 reads x[1] and x[4] and writes y[2] and y[3].
template <int P>
void stage(const Complex* x, Complex* y, std::size_t m, std::size_t s, const Complex* tw) {
  constexpr double kSin60 = 0.86602540378443864676;
  constexpr double kC1 = 0.30901699437494742410;   // cos(2 pi / 5)
  constexpr double kC2 = -0.80901699437494742410;  // cos(4 pi / 5)
  constexpr double kS1 = 0.95105651629515357212;   // sin(2 pi / 5)
  constexpr double kS2 = 0.58778525229247312917;   // sin(4 pi / 5)
  for (std::size_t j = 0; j < m; ++j) {
    const Complex* w = tw + j * (P - 1);
    for (std::size_t q = 0; q < s; ++q) {
      Complex a[static_cast<unsigned>(P)];
      for (int r = 0; r < P; ++r) a[r] = x[q + s * (j + static_cast<std::size_t>(r) * m)];
      Complex out[static_cast<unsigned>(P)];
      if constexpr (P == 2) {
        out[0] = add(a[0], a[1]);
        out[1] = sub(a[0], a[1]);
      } else if constexpr (P == 3) {
        const Complex t = add(a[1], a[2]);
        out[0] = add(a[0], t);
        // cos(2 pi / 3) = -1/2 for both inputs, so their sum enters outputs 1 and 2 alike and only
        // the sine part v changes sign.
        const Complex u = sub(a[0], scale(t, 0.5));
        const Complex v = scale(minus_i(sub(a[1], a[2])), kSin60);
        out[1] = add(u, v);
        out[2] = sub(u, v);
      } else if constexpr (P == 4) {
        const Complex t0 = add(a[0], a[2]);
        const Complex t1 = sub(a[0], a[2]);
        const Complex t2 = add(a[1], a[3]);
        const Complex t3 = minus_i(sub(a[1], a[3]));
        out[0] = add(t0, t2);
        out[1] = add(t1, t3);
        out[2] = sub(t0, t2);
        out[3] = sub(t1, t3);
      } else {
        // Inputs 1 and 4, and 2 and 3, meet conjugate roots. Their sums carry the cosines and
        // their differences the sines, so outputs 1 and 4 share u1 and v1, and outputs 2 and 3
        // share u2 and v2.
        const Complex b1 = add(a[1], a[4]);
        const Complex b2 = add(a[2], a[3]);
        const Complex d1 = sub(a[1], a[4]);
        const Complex d2 = sub(a[2], a[3]);
        out[0] = add(a[0], add(b1, b2));
        const Complex u1 = add(a[0], add(scale(b1, kC1), scale(b2, kC2)));
        const Complex u2 = add(a[0], add(scale(b1, kC2), scale(b2, kC1)));
        const Complex v1 = minus_i(add(scale(d1, kS1), scale(d2, kS2)));
        // The second term is subtracted because sin(8 pi / 5) = -sin(2 pi / 5).
        const Complex v2 = minus_i(sub(scale(d1, kS2), scale(d2, kS1)));
        out[1] = add(u1, v1);
        out[4] = sub(u1, v1);
        out[2] = add(u2, v2);
        out[3] = sub(u2, v2);
      }
      Complex* to = y + q + s * P * j;
      to[0] = out[0];
      // All twiddles are 1 for j = 0, so the products are skipped; in the last stage, where m = 1,
      // that covers everything.
      if (j == 0) {
        for (int k = 1; k < P; ++k) to[s * static_cast<std::size_t>(k)] = out[k];
      } else {
        for (int k = 1; k < P; ++k) to[s * static_cast<std::size_t>(k)] = mul(out[k], w[k - 1]);
      }
    }
  }
}

// The stages bounce between data and plan.work. After an odd number of them the result lies in
// work and is copied back, as for 60 with its three stages. Because work is shared scratch, one
// plan cannot run two transforms at the same time.
void run_forward(FactorPlan& plan, Complex* data) {
  Complex* x = data;
  Complex* y = plan.work.get();
  std::size_t length = plan.n;
  std::size_t s = 1;
  const Complex* tw = plan.twiddles.get();
  for (int t = 0; t < plan.stage_count; ++t) {
    const int p = plan.radices[t];
    const std::size_t m = length / static_cast<std::size_t>(p);
    switch (p) {
      case 2: stage<2>(x, y, m, s, tw); break;
      case 3: stage<3>(x, y, m, s, tw); break;
      case 4: stage<4>(x, y, m, s, tw); break;
      default: stage<5>(x, y, m, s, tw); break;
    }
    // Steps over this stage's twiddles, the same count make_factor_plan wrote for it.
    tw += static_cast<std::size_t>(p - 1) * m;
    std::swap(x, y);
    length = m;
    s *= static_cast<std::size_t>(p);
  }
  if (x != data)
    for (std::size_t i = 0; i < plan.n; ++i) data[i] = x[i];
}

void conjugate(Complex* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) data[i] = {data[i].real(), -data[i].imag()};
}

std::size_t smooth_at_least(std::size_t n) {
  while (!is_smooth(n)) ++n;
  return n;
}

}  // namespace

std::error_code make_row_fft(RowFft& fft, std::size_t n) noexcept {
  fft = RowFft{};
  fft.n = n;
  if (n == 0) return {};
  if (is_smooth(n)) return make_factor_plan(fft.plan, n);
  // Differences k - j run from -(n - 1) to n - 1, so a cyclic length of 2n - 1 or more keeps them
  // from wrapping onto each other. n = 7 needs 13 and gets 15.
  const std::size_t size = smooth_at_least(2 * n - 1);
  if (std::error_code error = make_factor_plan(fft.plan, size)) return error;
  fft.chirp.reset(new (std::nothrow) Complex[n]);
  fft.spectrum.reset(new (std::nothrow) Complex[size]);
  fft.buffer.reset(new (std::nothrow) Complex[size]);
  if (!fft.chirp || !fft.spectrum || !fft.buffer) return std::make_error_code(std::errc::not_enough_memory);
  // exp(-i pi k^2 / n) = root(k^2 mod 2n, 2n).
  for (std::size_t k = 0; k < n; ++k) fft.chirp[k] = root((k * k) % (2 * n), 2 * n);
  Complex* kernel = fft.spectrum.get();
  for (std::size_t t = 0; t < size; ++t) kernel[t] = {};
  // Dividing the kernel by the length here spares forward_fft a scaling after its inverse
  // transform.
  const double inverse = 1.0 / static_cast<double>(size);
  // The kernel is the conjugate chirp, which depends on t^2 only, so lag -t holds the same value
  // as lag t and is stored at size - t.
  for (std::size_t t = 0; t < n; ++t) {
    const Complex c = {fft.chirp[t].real() * inverse, -fft.chirp[t].imag() * inverse};
    kernel[t] = c;
    if (t > 0) kernel[size - t] = c;
  }
  run_forward(fft.plan, kernel);
  return {};
}

void forward_fft(RowFft& fft, Complex* data) noexcept {
  if (fft.n <= 1) return;
  // A null chirp means the plan is for n itself and can run straight on the data.
  if (!fft.chirp) {
    run_forward(fft.plan, data);
    return;
  }
  const std::size_t size = fft.plan.n;
  Complex* b = fft.buffer.get();
  // Since jk = (j^2 + k^2 - (k - j)^2) / 2, the transform is a convolution of data times chirp
  // with the conjugate chirp, multiplied by chirp[k] at the end.
  for (std::size_t j = 0; j < fft.n; ++j) b[j] = mul(data[j], fft.chirp[j]);
  // The buffer still holds the last call's result, so the tail must be cleared each time.
  for (std::size_t j = fft.n; j < size; ++j) b[j] = {};
  run_forward(fft.plan, b);
  for (std::size_t j = 0; j < size; ++j) b[j] = mul(b[j], fft.spectrum[j]);
  // The inverse FFT as the conjugate of the forward one of the conjugate.
  conjugate(b, size);
  run_forward(fft.plan, b);
  for (std::size_t k = 0; k < fft.n; ++k) data[k] = mul({b[k].real(), -b[k].imag()}, fft.chirp[k]);
}

void backward_fft(RowFft& fft, Complex* data) noexcept {
  // Conjugating before and after flips the sign of the exponent, and the same twiddles and chirp
  // serve both directions.
  conjugate(data, fft.n);
  forward_fft(fft, data);
  conjugate(data, fft.n);
}

}  // namespace sphgrid::detail
