// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The sectoral starts' order-by-order products in double-double, four pairs
// a vector, for processors with AVX2 and FMA: each product's error is the
// fused multiply-add's remainder, so a run keeps some 100 bits where the
// long double form keeps 64, and the lanes run side by side.
#include <immintrin.h>

#include "recurrence.h"

namespace sphgrid::detail {
namespace {

struct Pair {
  __m256d hi, lo;
};

// a b to about 2^-104 of it, renormalised so that hi is the double nearest the sum.
inline Pair times(Pair a, Pair b) {
  const __m256d p = _mm256_mul_pd(a.hi, b.hi);
  __m256d e = _mm256_fmsub_pd(a.hi, b.hi, p);  // exact
  e = _mm256_fmadd_pd(a.hi, b.lo, e);
  e = _mm256_fmadd_pd(a.lo, b.hi, e);
  const __m256d hi = _mm256_add_pd(p, e);
  return {hi, _mm256_sub_pd(e, _mm256_sub_pd(hi, p))};
}

constexpr int kVectors = 2;  // side by side, so that their chains of products overlap
constexpr int kLanes = 4;

}  // namespace

void advance_starts_fma(const StartLanes& from, std::size_t pairs, const double* factor_hi, const double* factor_lo,
                        std::int32_t steps, double* start, double* scale, std::size_t stride) noexcept {
  const __m256d small = _mm256_set1_pd(0x1p-300);
  const __m256d up = _mm256_set1_pd(0x1p600);
  const __m256d magnitude_bits = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
  const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
  for (std::size_t p0 = 0; p0 < pairs; p0 += kVectors * kLanes) {
    Pair value[kVectors], sine[kVectors];
    __m256d scaled[kVectors];
    for (int v = 0; v < kVectors; ++v) {
      const std::size_t p = p0 + static_cast<std::size_t>(v * kLanes);
      value[v] = {_mm256_loadu_pd(from.hi + p), _mm256_loadu_pd(from.lo + p)};
      sine[v] = {_mm256_loadu_pd(from.sine_hi + p), _mm256_loadu_pd(from.sine_lo + p)};
      scaled[v] = _mm256_loadu_pd(from.scale + p);
    }
    for (std::int32_t k = 0; k < steps; ++k) {
      const Pair factor{_mm256_set1_pd(factor_hi[k]), _mm256_set1_pd(factor_lo[k])};
      for (int v = 0; v < kVectors; ++v) {
        Pair s = times(value[v], times(factor, sine[v]));
        // Scaled up by 2^600 (and the scale less by one) once at or below 2^-300.
        const __m256d low = _mm256_and_pd(_mm256_cmp_pd(_mm256_and_pd(s.hi, magnitude_bits), small, _CMP_LE_OQ),
                                          _mm256_cmp_pd(s.hi, zero, _CMP_NEQ_OQ));
        if (_mm256_movemask_pd(low) != 0) {
          s.hi = _mm256_blendv_pd(s.hi, _mm256_mul_pd(s.hi, up), low);
          s.lo = _mm256_blendv_pd(s.lo, _mm256_mul_pd(s.lo, up), low);
          scaled[v] = _mm256_sub_pd(scaled[v], _mm256_and_pd(low, one));
        }
        value[v] = s;
        const std::size_t at = static_cast<std::size_t>(k) * stride + p0 + static_cast<std::size_t>(v * kLanes);
        _mm256_storeu_pd(start + at, s.hi);
        _mm256_storeu_pd(scale + at, scaled[v]);
      }
    }
  }
}

}  // namespace sphgrid::detail
