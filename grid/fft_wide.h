// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Internal: the FFT's stages of radix 2, 3, 4, 5, 7 and 8 in double, on
// vectors of kLanes doubles, kLanes / 2 complex numbers side by side, and
// the form that holds them. Included once by each form's file after it
// defines SPHGRID_FFT_FORM (its name, a bare word) and SPHGRID_FFT_LANES
// (2, 4 or 8).
//
// A stage of radix P maps x[q + s (j + r m)] to y[q + s (P j + k)], the
// outputs k > 0 turned by the twiddle of (j, k) except at j = 0. It runs
// kLanes / 2 neighbours in q at once when s allows, and the first stage
// (s = 1) kLanes / 2 neighbours in j, whose outputs it then spreads. Every
// form does the same arithmetic on each entry, without fused multiply-adds,
// so all give the same bits.
#pragma once

#include <complex>
#include <cstddef>
#include <cstring>

#include "fft_forms.h"

#define SPHGRID_FFT_JOIN2(a, b) a##b
#define SPHGRID_FFT_JOIN(a, b) SPHGRID_FFT_JOIN2(a, b)
#define SPHGRID_FFT_STRING2(a) #a
#define SPHGRID_FFT_STRING(a) SPHGRID_FFT_STRING2(a)

#define SPHGRID_FFT_NAMESPACE SPHGRID_FFT_JOIN(fft_, SPHGRID_FFT_FORM)

namespace sphgrid::detail {
namespace SPHGRID_FFT_NAMESPACE {
namespace {

constexpr int kLanes = SPHGRID_FFT_LANES;
using Cx = std::complex<double>;
typedef double Vec __attribute__((vector_size(8 * kLanes)));
typedef double Pair __attribute__((vector_size(16)));
constexpr std::size_t kSpan = kLanes / 2;

template <class V>
inline V load(const Cx* from) {
  V value;
  std::memcpy(&value, from, sizeof value);
  return value;
}
template <class V>
inline void store(Cx* to, V value) {
  std::memcpy(static_cast<void*>(to), &value, sizeof value);
}

template <class V>
inline V add(V a, V b) {
  return a + b;
}
template <class V>
inline V sub(V a, V b) {
  return a - b;
}
template <class V>
inline V scale(V a, double f) {
  return a * f;
}
// {even, odd, even, odd, ...}
template <class V>
inline V alternate(double even, double odd) {
  V value;
  for (std::size_t i = 0; i < sizeof(V) / sizeof(double); ++i) value[i] = i % 2 == 0 ? even : odd;
  return value;
}
// Of each complex number the parts A and B (0 real, 1 imaginary), in
// that order.
template <int A, int B, class V>
inline V parts(V a) {
  if constexpr (sizeof(V) == 16) {
    return __builtin_shufflevector(a, a, A, B);
  } else if constexpr (sizeof(V) == 32) {
    return __builtin_shufflevector(a, a, A, B, 2 + A, 2 + B);
  } else {
    return __builtin_shufflevector(a, a, A, B, 2 + A, 2 + B, 4 + A, 4 + B, 6 + A, 6 + B);
  }
}
template <class V>
inline V swap_parts(V a) {
  return parts<1, 0>(a);
}
template <class V>
inline V minus_i(V a) {
  return swap_parts(a) * alternate<V>(1.0, -1.0);
}
template <class V>
inline V conjugate(V a) {
  return a * alternate<V>(1.0, -1.0);
}
// a times w, with re = (Re w, Re w) and im = (-Im w, Im w) in every number.
template <class V>
inline V turn(V a, V re, V im) {
  return a * re + swap_parts(a) * im;
}

#include "fft_butterflies.h"

// What a stage conjugates besides: its inputs (the first stage of a
// backward transform), its outputs (the last).
enum Conjugates { kNone = 0, kInputs = 1, kOutputs = 2, kBoth = 3 };

template <int C, class V>
inline V conjugated_if(int which, V a) {
  return (C & which) != 0 ? conjugate(a) : a;
}

// One butterfly of V's width at (j, q); re and im the twiddles of j.
template <int P, int C, class V>
inline void block(const Cx* x, Cx* y, std::size_t m, std::size_t s, std::size_t j, std::size_t q, const V* re,
                  const V* im) {
  V a[static_cast<unsigned>(P)];
  V out[static_cast<unsigned>(P)];
  for (int r = 0; r < P; ++r)
    a[r] = conjugated_if<C>(kInputs, load<V>(x + q + s * (j + static_cast<std::size_t>(r) * m)));
  butterfly<double, P>(a, out);
  Cx* to = y + q + s * static_cast<std::size_t>(P) * j;
  store(to, conjugated_if<C>(kOutputs, out[0]));
  for (int k = 1; k < P; ++k) {
    const V value = j == 0 ? out[k] : turn(out[k], re[k - 1], im[k - 1]);
    store(to + s * static_cast<std::size_t>(k), conjugated_if<C>(kOutputs, value));
  }
}

template <int P, class V>
inline void twiddles_of(const Cx* w, V* re, V* im) {
  for (int k = 0; k < P - 1; ++k) {
    re[k] = alternate<V>(w[k].real(), w[k].real());
    im[k] = alternate<V>(-w[k].imag(), w[k].imag());
  }
}

// v[i] <- the i-th complex number of each of v[0 .. kSpan), in order: a
// kSpan x kSpan transpose of complex numbers.
template <class V>
inline void transpose(V* v) {
  if constexpr (sizeof(V) == 32) {
    const V low = __builtin_shufflevector(v[0], v[1], 0, 1, 4, 5);
    v[1] = __builtin_shufflevector(v[0], v[1], 2, 3, 6, 7);
    v[0] = low;
  } else if constexpr (sizeof(V) == 64) {
    const V t0 = __builtin_shufflevector(v[0], v[1], 0, 1, 8, 9, 2, 3, 10, 11);
    const V t1 = __builtin_shufflevector(v[0], v[1], 4, 5, 12, 13, 6, 7, 14, 15);
    const V t2 = __builtin_shufflevector(v[2], v[3], 0, 1, 8, 9, 2, 3, 10, 11);
    const V t3 = __builtin_shufflevector(v[2], v[3], 4, 5, 12, 13, 6, 7, 14, 15);
    v[0] = __builtin_shufflevector(t0, t2, 0, 1, 2, 3, 8, 9, 10, 11);
    v[1] = __builtin_shufflevector(t0, t2, 4, 5, 6, 7, 12, 13, 14, 15);
    v[2] = __builtin_shufflevector(t1, t3, 0, 1, 2, 3, 8, 9, 10, 11);
    v[3] = __builtin_shufflevector(t1, t3, 4, 5, 6, 7, 12, 13, 14, 15);
  }
}

// The first stage, s = 1, kSpan neighbours in j at once for j < j_end;
// by_j holds its twiddles as [k - 1][j].
template <int P, int C>
void stage_over_j(const Cx* x, Cx* y, std::size_t m, std::size_t j_end, const Cx* by_j) {
  const Vec signs = alternate<Vec>(-1.0, 1.0);
  for (std::size_t j = 0; j < j_end; j += kSpan) {
    Vec a[static_cast<unsigned>(P)];
    Vec out[static_cast<unsigned>(P)];
    for (int r = 0; r < P; ++r) a[r] = conjugated_if<C>(kInputs, load<Vec>(x + j + static_cast<std::size_t>(r) * m));
    butterfly<double, P>(a, out);
    for (int k = 1; k < P; ++k) {
      const Vec w = load<Vec>(by_j + static_cast<std::size_t>(k - 1) * m + j);
      Vec turned = turn(out[k], parts<0, 0>(w), parts<1, 1>(w) * signs);
      if (j == 0) {
        turned[0] = out[k][0];
        turned[1] = out[k][1];
      }
      out[k] = turned;
    }
    for (int k = 0; k < P; ++k) out[k] = conjugated_if<C>(kOutputs, out[k]);
    Cx* to = y + static_cast<std::size_t>(P) * j;
    if constexpr (P % kSpan == 0) {
      // Each kSpan outputs k of the kSpan j, transposed, are kSpan runs of
      // kSpan in y.
      for (std::size_t h = 0; h < P / kSpan; ++h) {
        transpose(out + h * kSpan);
        for (std::size_t i = 0; i < kSpan; ++i) store(to + P * i + h * kSpan, out[h * kSpan + i]);
      }
    } else {
      for (std::size_t i = 0; i < kSpan; ++i)
        for (int k = 0; k < P; ++k)
          store(to + static_cast<std::size_t>(P) * i + static_cast<std::size_t>(k), Pair{out[k][2 * i], out[k][2 * i + 1]});
    }
  }
}

template <int P, int C>
void stage(const Cx* x, Cx* y, std::size_t m, std::size_t s, const Cx* tw, const Cx* by_j) {
  std::size_t j = 0;
  if (kSpan > 1 && s == 1 && m >= kSpan) {
    j = m - m % kSpan;
    stage_over_j<P, C>(x, y, m, j, by_j);
  }
  for (; j < m; ++j) {
    const Cx* w = tw + j * static_cast<std::size_t>(P - 1);
    std::size_t q = 0;
    if (s >= kSpan) {
      Vec re[static_cast<unsigned>(P - 1)];
      Vec im[static_cast<unsigned>(P - 1)];
      twiddles_of<P>(w, re, im);
      for (; q + kSpan <= s; q += kSpan) block<P, C>(x, y, m, s, j, q, re, im);
    }
    if (q < s) {
      Pair re[static_cast<unsigned>(P - 1)];
      Pair im[static_cast<unsigned>(P - 1)];
      twiddles_of<P>(w, re, im);
      for (; q < s; ++q) block<P, C>(x, y, m, s, j, q, re, im);
    }
  }
}

template <int P>
void stage_conjugating(int conjugates, const Cx* x, Cx* y, std::size_t m, std::size_t s, const Cx* tw,
                       const Cx* by_j) {
  switch (conjugates) {
    case kNone: stage<P, kNone>(x, y, m, s, tw, by_j); break;
    case kInputs: stage<P, kInputs>(x, y, m, s, tw, by_j); break;
    case kOutputs: stage<P, kOutputs>(x, y, m, s, tw, by_j); break;
    default: stage<P, kBoth>(x, y, m, s, tw, by_j); break;
  }
}

// The stage of radix p (2, 3, 4, 5, 7 or 8).
inline void smooth_stage(std::size_t p, int conjugates, const Cx* x, Cx* y, std::size_t m, std::size_t s,
                         const Cx* tw, const Cx* by_j) noexcept {
  switch (p) {
    case 2: stage_conjugating<2>(conjugates, x, y, m, s, tw, by_j); break;
    case 3: stage_conjugating<3>(conjugates, x, y, m, s, tw, by_j); break;
    case 4: stage_conjugating<4>(conjugates, x, y, m, s, tw, by_j); break;
    case 5: stage_conjugating<5>(conjugates, x, y, m, s, tw, by_j); break;
    case 7: stage_conjugating<7>(conjugates, x, y, m, s, tw, by_j); break;
    default: stage_conjugating<8>(conjugates, x, y, m, s, tw, by_j); break;
  }
}

// a[i] <- conj(a[i] kernel[i]) for i < n.
template <class V>
inline void multiply_conjugate_one(Cx* a, const Cx* kernel) {
  const V k = load<V>(kernel);
  store(a, conjugate(turn(load<V>(a), parts<0, 0>(k), parts<1, 1>(k) * alternate<V>(-1.0, 1.0))));
}
inline void multiply_conjugate(Cx* a, const Cx* kernel, std::size_t n) noexcept {
  std::size_t i = 0;
  for (; i + kSpan <= n; i += kSpan) multiply_conjugate_one<Vec>(a + i, kernel + i);
  for (; i < n; ++i) multiply_conjugate_one<Pair>(a + i, kernel + i);
}

}  // namespace
}  // namespace SPHGRID_FFT_NAMESPACE

const FftForm SPHGRID_FFT_JOIN(SPHGRID_FFT_FORM, _fft_form) = {SPHGRID_FFT_STRING(SPHGRID_FFT_FORM),
                                                              SPHGRID_FFT_NAMESPACE::smooth_stage,
                                                              SPHGRID_FFT_NAMESPACE::multiply_conjugate};

}  // namespace sphgrid::detail
