// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The recurrence's set-up in double-double, four lanes a vector, for
// processors with AVX2 and FMA: each product's error is the fused
// multiply-add's remainder, so chains of products keep some 100 bits where
// the long double forms keep 64, and the lanes run side by side. The
// sectoral starts' lanes are pairs; the coefficients' are degrees.
#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "recurrence.h"

namespace sphgrid::detail {
namespace {

// Four doubles, as __m256d without its aliasing attribute (which a template
// argument would drop).
typedef double V4 __attribute__((vector_size(32)));

inline double fused(double a, double b, double c) { return std::fma(a, b, c); }
inline V4 fused(V4 a, V4 b, V4 c) { return _mm256_fmadd_pd(a, b, c); }

// hi + lo with hi the double nearest the sum, in scalars or vectors.
template <class T>
struct Pair {
  T hi, lo;
};

template <class T>
inline Pair<T> fast_two_sum(T big, T small) {
  const T sum = big + small;
  return {sum, small - (sum - big)};
}

template <class T>
inline Pair<T> two_product(T a, T b) {
  const T p = a * b;
  return {p, fused(a, b, -p)};  // exact
}

// a b to about 2^-104 of it.
template <class T>
inline Pair<T> times(Pair<T> a, Pair<T> b) {
  const T p = a.hi * b.hi;
  T e = fused(a.hi, b.hi, -p);
  e = fused(a.hi, b.lo, e);
  e = fused(a.lo, b.hi, e);
  return fast_two_sum(p, e);
}

constexpr int kVectors = 2;  // side by side, so that their chains of products overlap
constexpr int kLanes = 4;

}  // namespace

void advance_starts_fma(const StartLanes& from, std::size_t pairs, const double* factor_hi, const double* factor_lo,
                        std::int32_t steps, double* start, double* scale, std::size_t stride) noexcept {
  const __m256d small = _mm256_set1_pd(kLegendreLiveAbove);
  const __m256d up = _mm256_set1_pd(kLegendreScaleUp);
  const __m256d magnitude_bits = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
  const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
  for (std::size_t p0 = 0; p0 < pairs; p0 += kVectors * kLanes) {
    Pair<V4> value[kVectors], sine[kVectors];
    __m256d scaled[kVectors];
    for (int v = 0; v < kVectors; ++v) {
      const std::size_t p = p0 + static_cast<std::size_t>(v * kLanes);
      value[v] = {_mm256_loadu_pd(from.hi + p), _mm256_loadu_pd(from.lo + p)};
      sine[v] = {_mm256_loadu_pd(from.sine_hi + p), _mm256_loadu_pd(from.sine_lo + p)};
      scaled[v] = _mm256_loadu_pd(from.scale + p);
    }
    for (std::int32_t k = 0; k < steps; ++k) {
      const Pair<V4> factor{_mm256_set1_pd(factor_hi[k]), _mm256_set1_pd(factor_lo[k])};
      for (int v = 0; v < kVectors; ++v) {
        Pair<V4> s = times(value[v], times(factor, sine[v]));
        // Scaled up by 2^S (and the scale less by one) once below 2^-W.
        const __m256d low = _mm256_and_pd(_mm256_cmp_pd(_mm256_and_pd(s.hi, magnitude_bits), small, _CMP_LT_OQ),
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

namespace {

// x as hi 2^exponent, hi in [0.5, 1): x's exponent field, read as frexp's.
inline Pair<double> normalised(Pair<double> x, double& exponent) {
  int own = 0;
  const double fraction = std::frexp(x.hi, &own);
  const double unscale = fraction / x.hi;  // a power of two: exact
  exponent += own;
  return {fraction, x.lo * unscale};
}

// The integer held in each lane's double (|n| < 2^51) as its 64-bit form.
inline __m256i to_integers(__m256d n) {
  const __m256d magic = _mm256_set1_pd(0x1.8p52);
  return _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(n, magic)), _mm256_castpd_si256(magic));
}

// frexp's exponent of each lane's nonzero normal hi, as a double.
inline __m256d exponents_of(__m256d hi) {
  const __m256i field = _mm256_and_si256(_mm256_srli_epi64(_mm256_castpd_si256(hi), 52), _mm256_set1_epi64x(0x7ff));
  const __m256d magic = _mm256_set1_pd(0x1p52);
  const __m256d biased = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(field, _mm256_castpd_si256(magic))), magic);
  return _mm256_sub_pd(biased, _mm256_set1_pd(1022.0));
}

// 2^k for integer-valued k in the normal range.
inline __m256d powers_of_two(__m256d k) {
  return _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_add_epi64(to_integers(k), _mm256_set1_epi64x(1023)), 52));
}

}  // namespace

void fill_sine_power_lanes(long double sin_theta, const SinePowerLanes& lanes, std::size_t p) noexcept {
  const double hi = static_cast<double>(sin_theta), lo = static_cast<double>(sin_theta - hi);
  lanes.sine_hi[p] = hi;
  lanes.sine_lo[p] = lo;
  double exponent = 0.0;
  Pair<double> base = normalised(Pair<double>{hi, lo}, exponent);
  for (int k = 0; k < kSinePowers; ++k) {
    const std::size_t at = static_cast<std::size_t>(k) * lanes.stride + p;
    lanes.hi[at] = base.hi;
    lanes.lo[at] = base.lo;
    lanes.exponent[at] = exponent;
    exponent *= 2;
    // The square of a fraction in [0.5, 1) lies in [0.25, 1): one doubling
    // at most brings it back.
    base = times(base, base);
    if (base.hi < 0.5) {
      base = {2 * base.hi, 2 * base.lo};
      exponent -= 1;
    }
  }
}

void fresh_starts_fma(const SectoralValue& prefactor, std::int32_t m, const SinePowerLanes& powers, std::size_t p0,
                      StartLanes& lanes) noexcept {
  // The prefactor as a double-double fraction in [0.5, 1) (its 64 bits
  // split exactly) and an exponent.
  int own = 0;
  const long double fraction = std::frexp(prefactor.mantissa, &own);
  const double f_hi = static_cast<double>(fraction);
  const double f_lo = static_cast<double>(fraction - f_hi);
  const auto f_exponent = static_cast<double>(prefactor.exponent + own);
  // Fractions in [0.5, 1): a product of 16 stays above 2^-16, far from
  // underflow, and the exponents add exactly.
  constexpr int kBlockVectors = static_cast<int>(kStartBlock) / kLanes;
  constexpr int kTogether = 4;
  static_assert(kBlockVectors % kTogether == 0);
  const double sign = (m & 1) ? -1.0 : 1.0;
  const __m256d lowest = _mm256_set1_pd(1.0 + kLegendreLiveExponent);
  const __m256d bits = _mm256_set1_pd(static_cast<double>(kLegendreScaleBits));
  const __m256d zero = _mm256_setzero_pd();
  for (int v0 = 0; v0 < kBlockVectors; v0 += kTogether) {
    Pair<V4> value[kTogether];
    __m256d exponent[kTogether];
    for (int v = 0; v < kTogether; ++v) {
      value[v] = {_mm256_set1_pd(sign * f_hi), _mm256_set1_pd(sign * f_lo)};
      exponent[v] = _mm256_set1_pd(f_exponent);
    }
    for (int k = 0; k < kSinePowers; ++k) {
      if (((m >> k) & 1) == 0) continue;
      for (int v = 0; v < kTogether; ++v) {
        const std::size_t at = static_cast<std::size_t>(k) * powers.stride + p0 + static_cast<std::size_t>((v0 + v) * kLanes);
        value[v] = times(value[v], Pair<V4>{_mm256_loadu_pd(powers.hi + at), _mm256_loadu_pd(powers.lo + at)});
        exponent[v] = _mm256_add_pd(exponent[v], _mm256_loadu_pd(powers.exponent + at));
      }
    }
    for (int v = 0; v < kTogether; ++v) {
      // scale_steps of the value's exponent E: the fewest steps of 2^S
      // that bring E to 1 - W or above, floor((lowest - E + S - 1) / S)
      // and none below 0 (an integer quotient: the division cannot round
      // across one).
      const __m256d E = _mm256_add_pd(exponent[v], exponents_of(value[v].hi));
      const __m256d reach = _mm256_sub_pd(_mm256_add_pd(_mm256_sub_pd(lowest, E), bits), _mm256_set1_pd(1.0));
      const __m256d steps = _mm256_max_pd(_mm256_floor_pd(_mm256_div_pd(reach, bits)), zero);
      const __m256d shift = _mm256_fmadd_pd(steps, bits, exponent[v]);
      const __m256d two_to_shift = powers_of_two(shift);
      const std::size_t p = static_cast<std::size_t>((v0 + v) * kLanes);
      _mm256_storeu_pd(lanes.hi + p, _mm256_mul_pd(value[v].hi, two_to_shift));
      _mm256_storeu_pd(lanes.lo + p, _mm256_mul_pd(value[v].lo, two_to_shift));
      _mm256_storeu_pd(lanes.scale + p, _mm256_sub_pd(zero, steps));
      _mm256_storeu_pd(lanes.sine_hi + p, _mm256_loadu_pd(powers.sine_hi + p0 + p));
      _mm256_storeu_pd(lanes.sine_lo + p, _mm256_loadu_pd(powers.sine_lo + p0 + p));
    }
  }
}

namespace {

// q_l / q_l-1 for q_l = (4l^2 - 1) / (l^2 - m^2), as a ratio of two exact
// double-double products of integers below 2^32 (l < 2^15), divided to
// about 2^-104.
template <class T>
inline Pair<T> degree_ratio(T l, T mm) {
  const T ll = l * l, before = (l - 1) * (l - 1);
  const Pair<T> numerator = two_product(4 * ll - 1, before - mm);
  const Pair<T> denominator = two_product(ll - mm, 4 * before - 1);
  const T inverse = 1 / denominator.hi;
  const T q = numerator.hi * inverse;
  T rest = fused(-q, denominator.hi, numerator.hi) + numerator.lo;
  rest = fused(-q, denominator.lo, rest);
  return fast_two_sum(q, rest * inverse);
}

// The coefficients' outputs of degree place i from D_i: d_i = sqrt(D_i),
// A_i+1 = c D_i, G_i+1 = A_i+1 - 2, each the double nearest its value
// (to about 2^-60 of a unit).
struct Outputs {
  __m256d A, G, d;
};

inline V4 nearest_sqrt(Pair<V4> x) {
  const __m256d s = _mm256_sqrt_pd(x.hi);
  const __m256d e = _mm256_add_pd(_mm256_fnmadd_pd(s, s, x.hi), x.lo);
  // e / 2s needs only a few digits: the float reciprocal and one Newton step.
  __m256d y = _mm256_cvtps_pd(_mm_rcp_ps(_mm256_cvtpd_ps(s)));
  y = _mm256_fmadd_pd(y, _mm256_fnmadd_pd(s, y, _mm256_set1_pd(1.0)), y);
  return _mm256_fmadd_pd(e, _mm256_mul_pd(y, _mm256_set1_pd(0.5)), s);
}

inline double nearest_sqrt(Pair<double> x) {
  const double s = std::sqrt(x.hi);
  return std::fma((std::fma(-s, s, x.hi) + x.lo), 0.5 / s, s);
}

template <class T>
inline T broadcast(double a) {
  if constexpr (sizeof(T) == sizeof(double)) {
    return a;
  } else {
    return _mm256_set1_pd(a);
  }
}

// a - 2 to the double nearest it.
template <class T>
inline T less_two(Pair<T> a) {
  const T two = broadcast<T>(2.0);
  const T s = a.hi - two;
  const T back = s - a.hi;
  const T error = (a.hi - (s - back)) + (-two - back);
  return s + (error + a.lo);
}

// Lanes (even, odd, even, odd) of D from the last two places' values.
inline Pair<V4> last_two(Pair<V4> D) {
  return {_mm256_permute4x64_pd(D.hi, 0xEE), _mm256_permute4x64_pd(D.lo, 0xEE)};
}

constexpr int kSegments = 4;  // stretches of degrees whose chains run side by side

// a / b to about 2^-100 of it.
inline Pair<double> quotient(Pair<double> a, Pair<double> b) {
  const double q = a.hi / b.hi;
  const Pair<double> back = two_product(q, b.hi);
  const double rest = ((a.hi - back.hi) - back.lo + a.lo - q * b.lo) / b.hi;
  return fast_two_sum(q, rest);
}

}  // namespace

void kernel_coefficients_fma(std::int32_t m, std::int32_t l_max, double* A, double* G, double* d) noexcept {
  const std::int32_t L = l_max - m + 1;  // places i = l - m, 0 <= i < L; here L >= 2
  const double mm = static_cast<double>(m) * m;
  d[0] = 1.0;
  // Vectors of four places from i = 2 on, split into kSegments stretches
  // whose products start from 1 (their parities apart); each stretch is
  // then scaled by the true values before it. The vectors stop short of
  // the last place, so that A_i+1 stays within l_max.
  const std::int32_t vectors = L >= 3 ? (L - 3) / 4 : 0;
  // Stretch s holds vectors first[s] .. first[s + 1] - 1; the last takes the rest.
  std::int32_t first[kSegments + 1];
  for (int s = 0; s < kSegments; ++s) first[s] = s * (vectors / kSegments);
  first[kSegments] = vectors;
  const __m256d mm_lanes = _mm256_set1_pd(mm), one = _mm256_set1_pd(1.0), zero = _mm256_setzero_pd();
  const __m256d lane_offsets = _mm256_setr_pd(0, 1, 2, 3);
  // Vector v's products from the vector before it (or from 1), the chain's
  // step: hi into d, lo into A, at its places.
  const auto step = [&](std::int32_t v, Pair<V4> before) {
    const std::int32_t i = 2 + 4 * v;
    const __m256d l = _mm256_add_pd(_mm256_set1_pd(static_cast<double>(m + i)), lane_offsets);
    const Pair<V4> ratio = degree_ratio<V4>(l, mm_lanes);
    // Within the vector: places i + 2, i + 3 take the ratios of i, i + 1 too.
    const Pair<V4> shifted{_mm256_blend_pd(_mm256_permute4x64_pd(ratio.hi, 0x44), one, 0x3),
                           _mm256_blend_pd(_mm256_permute4x64_pd(ratio.lo, 0x44), zero, 0x3)};
    const Pair<V4> local = times(times(ratio, shifted), last_two(before));
    _mm256_storeu_pd(d + i, local.hi);
    _mm256_storeu_pd(A + i, local.lo);
    return local;
  };
  Pair<V4> previous[kSegments];
  for (int s = 0; s < kSegments; ++s) previous[s] = {one, zero};
  const std::int32_t common = first[1] - first[0];
  for (std::int32_t k = 0; k < common; ++k)
    for (int s = 0; s < kSegments; ++s) previous[s] = step(first[s] + k, previous[s]);
  for (std::int32_t v = first[kSegments - 1] + common; v < vectors; ++v)
    previous[kSegments - 1] = step(v, previous[kSegments - 1]);
  // Each stretch's values before it, as if D_1 were 1 (the odd places'
  // values are D_1 times these): D_0 = 1, D_1 first; after the last, those
  // of the last vector's last two places.
  Pair<double> carry_even{1.0, 0.0}, carry_odd{1.0, 0.0};
  Pair<V4> carries[kSegments];
  for (int s = 0; s < kSegments; ++s) {
    carries[s] = {_mm256_setr_pd(carry_even.hi, carry_odd.hi, carry_even.hi, carry_odd.hi),
                  _mm256_setr_pd(carry_even.lo, carry_odd.lo, carry_even.lo, carry_odd.lo)};
    if (first[s + 1] == first[s]) continue;
    const auto at = static_cast<std::size_t>(2 + 4 * (first[s + 1] - 1));
    carry_even = times(Pair<double>{d[at + 2], A[at + 2]}, carry_even);
    carry_odd = times(Pair<double>{d[at + 3], A[at + 3]}, carry_odd);
  }
  // d_m+1 is free: chosen so that the last two D meet, D_l_max = D_l_max-1
  // (see kernel_coefficients_long_double). The last places' values as if
  // D_1 were 1 give it: the ratio of the last even one to the last odd one.
  Pair<double> unit_before = carry_even, unit_last = carry_odd;  // of places i - 2, i - 1
  const std::int32_t tail = 2 + 4 * vectors;
  for (std::int32_t i = tail; i < L; ++i) {
    const Pair<double> D = times(degree_ratio(static_cast<double>(m + i), mm), unit_before);
    unit_before = unit_last;
    unit_last = D;
  }
  const bool last_is_odd = ((L - 1) & 1) != 0;
  const Pair<double> meeting = last_is_odd ? quotient(unit_before, unit_last) : quotient(unit_last, unit_before);
  const double odd_start = L >= 3 ? nearest_sqrt(meeting) : 1.0;
  // c = alpha_m+1 / d_m+1, alpha_m+1^2 = 2m + 3.
  const double root = std::sqrt(2.0 * m + 3);
  const Pair<double> alpha{root, std::fma(-root, root, 2.0 * m + 3) / (2 * root)};
  const double c_hi = alpha.hi / odd_start;
  const Pair<double> c = fast_two_sum(c_hi, (std::fma(-c_hi, odd_start, alpha.hi) + alpha.lo) / odd_start);
  const Pair<double> D1 = two_product(odd_start, odd_start);
  d[1] = odd_start;
  A[1] = c.hi;
  G[1] = less_two(c);
  const Pair<V4> odd_times{_mm256_setr_pd(1.0, D1.hi, 1.0, D1.hi), _mm256_setr_pd(0.0, D1.lo, 0.0, D1.lo)};
  // The true D, in order of place: each vector's stored products read
  // before the one before it writes A and G one place on.
  Pair<V4> next{};
  if (vectors > 0) next = {_mm256_loadu_pd(d + 2), _mm256_loadu_pd(A + 2)};
  const Pair<V4> c_lanes{_mm256_set1_pd(c.hi), _mm256_set1_pd(c.lo)};
  for (int s = 0; s < kSegments; ++s) {
    const Pair<V4> carry = times(carries[s], odd_times);
    for (std::int32_t v = first[s]; v < first[s + 1]; ++v) {
      const std::int32_t i = 2 + 4 * v;
      const Pair<V4> local = next;
      if (v + 1 < vectors) next = {_mm256_loadu_pd(d + i + 4), _mm256_loadu_pd(A + i + 4)};
      const Pair<V4> D = times(local, carry);
      const Pair<V4> a = times(c_lanes, D);
      _mm256_storeu_pd(d + i, nearest_sqrt(D));
      _mm256_storeu_pd(A + i + 1, a.hi);
      _mm256_storeu_pd(G + i + 1, less_two(a));
    }
  }
  // The last places one at a time, from the true values before them: D of
  // the last vector's last two places, or D_0 and D_1.
  Pair<double> D_before = carry_even, D_last = times(carry_odd, D1);  // D_i-2, D_i-1
  for (std::int32_t i = tail; i < L; ++i) {
    const Pair<double> D = times(degree_ratio(static_cast<double>(m + i), mm), D_before);
    d[i] = nearest_sqrt(D);
    if (i + 1 < L) {
      const Pair<double> a = times(c, D);
      A[i + 1] = a.hi;
      G[i + 1] = less_two(a);
    }
    D_before = D_last;
    D_last = D;
  }
  if (L >= 3) {
    const Pair<double> a = times(c, D1);  // A_2 = c D_1
    A[2] = a.hi;
    G[2] = less_two(a);
  }
}

}  // namespace sphgrid::detail
