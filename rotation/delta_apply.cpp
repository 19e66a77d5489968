// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
#include "delta_apply.h"

namespace sphgrid::detail {
namespace {

struct Sums {
  double re, im, alt_re, alt_im;
};

// Four dot products of row with the folded vectors (re, im, and their
// alternating-sign copies), in four lanes each so that the compiler can
// keep them in vector registers; the lanes are added in a fixed order, so
// every instruction set gives the same bits (no fused multiply-adds).
[[gnu::always_inline]] inline Sums dot4(const double* row, const double* re, const double* im, const double* alt_re, const double* alt_im,
          std::size_t n) noexcept {
  double a[4] = {}, b[4] = {}, c[4] = {}, d[4] = {};
  std::size_t j = 0;
  for (; j + 4 <= n; j += 4) {
    for (std::size_t t = 0; t < 4; ++t) {
      a[t] += row[j + t] * re[j + t];
      b[t] += row[j + t] * im[j + t];
      c[t] += row[j + t] * alt_re[j + t];
      d[t] += row[j + t] * alt_im[j + t];
    }
  }
  for (std::size_t t = 0; j < n; ++j, ++t) {
    a[t] += row[j] * re[j];
    b[t] += row[j] * im[j];
    c[t] += row[j] * alt_re[j];
    d[t] += row[j] * alt_im[j];
  }
  return {(a[0] + a[1]) + (a[2] + a[3]), (b[0] + b[1]) + (b[2] + b[3]), (c[0] + c[1]) + (c[2] + c[3]),
          (d[0] + d[1]) + (d[2] + d[3])};
}

[[gnu::always_inline]] inline void apply_delta_body(std::int32_t l, const double* q, const std::complex<double>* x,
                                                    std::complex<double>* y, double* work) noexcept {
  const auto L = static_cast<std::size_t>(l) + 1;
  const auto center = static_cast<std::size_t>(l);
  // [sign][part]: sign 0 is x_j + x_-j, sign 1 is x_j - x_-j; parts re, im, alt re, alt im.
  double* folded[2][4];
  for (int s = 0; s < 2; ++s)
    for (int p = 0; p < 4; ++p) folded[s][p] = work + static_cast<std::size_t>(4 * s + p) * L;
  for (std::size_t j = 0; j < L; ++j) {
    const std::complex<double> a = x[center + j];
    const std::complex<double> b = j == 0 ? std::complex<double>{} : x[center - j];
    const double alt = (j & 1) ? -1.0 : 1.0;
    const double sum_re = j == 0 ? a.real() : a.real() + b.real();
    const double sum_im = j == 0 ? a.imag() : a.imag() + b.imag();
    const double diff_re = j == 0 ? a.real() : a.real() - b.real();
    const double diff_im = j == 0 ? a.imag() : a.imag() - b.imag();
    folded[0][0][j] = sum_re;
    folded[0][1][j] = sum_im;
    folded[0][2][j] = alt * sum_re;
    folded[0][3][j] = alt * sum_im;
    folded[1][0][j] = diff_re;
    folded[1][1][j] = diff_im;
    folded[1][2][j] = alt * diff_re;
    folded[1][3][j] = alt * diff_im;
  }
  const double sign_l = (l & 1) ? -1.0 : 1.0;
  for (std::size_t i = 0; i < L; ++i) {
    double* const* f = folded[(center + i) & 1];
    const Sums s = dot4(q + i * L, f[0], f[1], f[2], f[3], L);
    y[center + i] = {s.re, s.im};
    if (i > 0) y[center - i] = {sign_l * s.alt_re, sign_l * s.alt_im};
  }
}

using ApplyDelta = void (*)(std::int32_t, const double*, const std::complex<double>*, std::complex<double>*, double*);

void apply_delta_baseline(std::int32_t l, const double* q, const std::complex<double>* x, std::complex<double>* y,
                          double* work) noexcept {
  apply_delta_body(l, q, x, y, work);
}

#if defined(__x86_64__)
// The same code with 256-bit vectors where the processor has them.
[[gnu::target("avx2")]] void apply_delta_avx2(std::int32_t l, const double* q, const std::complex<double>* x,
                                              std::complex<double>* y, double* work) noexcept {
  apply_delta_body(l, q, x, y, work);
}
#endif

ApplyDelta best_apply_delta() noexcept {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) return apply_delta_avx2;
#endif
  return apply_delta_baseline;
}

}  // namespace

void apply_delta(std::int32_t l, const double* q, const std::complex<double>* x, std::complex<double>* y,
                 double* work) noexcept {
  static const ApplyDelta chosen = best_apply_delta();
  chosen(l, q, x, y, work);
}

}  // namespace sphgrid::detail
