// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The recurrence's coefficients and its scaled start, in long double and
// rounded once.
#include "recurrence.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace sphgrid::detail {

void recurrence_coefficients(std::int32_t m, std::int32_t l_max, double* alpha, double* beta, double* gamma) noexcept {
  // beta_l = alpha_l / alpha_l-1, since beta_l^2 = alpha_l^2 ((l-1)^2 - m^2) / (4 (l-1)^2 - 1):
  // one square root per degree; beta_m+1 = 0.
  const auto mm = static_cast<long double>(m) * m;
  long double previous = 0.0L;
  for (std::int32_t l = m + 1; l <= l_max; ++l) {
    const auto ll = static_cast<long double>(l) * l;
    const long double a = std::sqrt((4 * ll - 1) / (ll - mm));
    const long double b = l == m + 1 ? 0.0L : a / previous;
    alpha[l - m] = static_cast<double>(a);
    beta[l - m] = static_cast<double>(b);
    gamma[l - m] = static_cast<double>(a - b - 1);
    previous = a;
  }
}

namespace {

// The d_m+1 with which the last even and odd (in l - m) d_l = beta_l d_l-2
// meet, from d_m = 1. With q_l = alpha_l^2 and s_l = +1 for even l - m, -1
// for odd, that ratio is
//   prod over m+1 < l < l_max of q_l^s_l, times sqrt(q_l_max^s_l_max / q_m+1):
// one division per four degrees, no square root but the last. Any value near
// it serves (d_m+1 is whatever this returns); it only keeps the parities close.
double meeting_odd_start(std::int32_t m, std::int32_t l_max) noexcept {
  if (l_max <= m + 1) return 1.0;
  const double mm = static_cast<double>(m) * m;
  const auto q = [mm](double l) { return (4 * l * l - 1) / (l * l - mm); };
  double product = 1.0;
  std::int32_t l = m + 2;
  // Two such fractions as one where four degrees remain (each factor is
  // below 2^32, the products far inside the double range).
  for (; l + 3 < l_max; l += 4) {
    const double even = l, odd = l + 1.0, even_next = l + 2.0, odd_next = l + 3.0;
    product *= ((4 * even * even - 1) * (odd * odd - mm) * (4 * even_next * even_next - 1) * (odd_next * odd_next - mm)) /
               ((even * even - mm) * (4 * odd * odd - 1) * (even_next * even_next - mm) * (4 * odd_next * odd_next - 1));
  }
  for (; l + 1 < l_max; l += 2) {
    const double even = l, odd = l + 1.0;  // q_even / q_odd as one fraction
    product *= ((4 * even * even - 1) * (odd * odd - mm)) / ((even * even - mm) * (4 * odd * odd - 1));
  }
  if (l < l_max) product *= q(l);
  const double last = q(l_max), first = q(m + 1.0);
  return product * (((l_max - m) & 1) ? std::sqrt(1 / (last * first)) : std::sqrt(last / first));
}

}  // namespace

void kernel_coefficients(std::int32_t m, std::int32_t l_max, double* A, double* G, double* d) noexcept {
#if defined(SPHGRID_X86_KERNELS)
  if (l_max > m && fma_vectors_run()) {
    kernel_coefficients_fma(m, l_max, A, G, d);
    return;
  }
#endif
  kernel_coefficients_long_double(m, l_max, A, G, d);
}

void kernel_coefficients_long_double(std::int32_t m, std::int32_t l_max, double* A, double* G, double* d) noexcept {
  // d_m+1 is free: chosen so that the two parities' d meet at l_max. Then
  // d_l / d_l-1 tends to 1, Q_l - Q_l-1 stays small where x is near 1, and
  // the difference form keeps its accuracy there; with d_m+1 = 1 the
  // parities settle some 10 % apart (for m = 0), the differences are that
  // large, and their rounding grows as in the plain form.
  //
  // With D_l = d_l^2 and q_l = alpha_l^2 = (4l^2 - 1) / (l^2 - m^2):
  // d_l = beta_l d_l-2 gives D_l = (q_l / q_l-1) D_l-2, and alpha_l / (d_l-1 d_l)
  // is the same for every l (it is beta_l times itself at l - 1), so
  // A_l = alpha_l d_l-1 / d_l = c D_l-1 with c = alpha_m+1 / d_m+1. One
  // division and one square root a degree, neither on the chain of products.
  d[0] = 1.0;
  if (l_max <= m) return;
  const long double odd_start = meeting_odd_start(m, l_max);
  const std::int64_t mm = static_cast<std::int64_t>(m) * m;
  const auto odd = static_cast<std::int64_t>(m) + 1;
  std::int64_t numerator_before = 4 * odd * odd - 1, denominator_before = odd * odd - mm;  // of q_l-1
  const long double c =
      std::sqrt(static_cast<long double>(numerator_before) / static_cast<long double>(denominator_before)) / odd_start;
  long double D_before = 1.0L, D_last = odd_start * odd_start;  // D_l-2, D_l-1
  A[1] = static_cast<double>(c);
  G[1] = static_cast<double>(c - 2);
  d[1] = static_cast<double>(odd_start);
  for (std::int32_t l = m + 2; l <= l_max; ++l) {
    const std::int64_t ll = static_cast<std::int64_t>(l) * l;
    const std::int64_t numerator = 4 * ll - 1, denominator = ll - mm;
    // Below 2^62, exact as integers and as long doubles.
    const long double ratio = static_cast<long double>(numerator * denominator_before) /
                              static_cast<long double>(denominator * numerator_before);
    const long double D = ratio * D_before;
    const long double a = c * D_last;
    A[l - m] = static_cast<double>(a);
    G[l - m] = static_cast<double>(a - 2);
    d[l - m] = static_cast<double>(std::sqrt(D));
    D_before = D_last;
    D_last = D;
    numerator_before = numerator;
    denominator_before = denominator;
  }
}

SectoralValue first_sectoral() noexcept {
  return {1.0L / std::sqrt(4.0L * std::numbers::pi_v<long double>), 0};
}

void next_sectoral(SectoralValue& value, std::int32_t m, long double sin_theta) noexcept {
  const long double factor = std::sqrt(static_cast<long double>(2 * m + 1) / static_cast<long double>(2 * m));
  value.mantissa *= -factor * sin_theta;
  // Keep far from the long double's own underflow (2^-16382).
  if (std::fabs(value.mantissa) < 0x1p-8000L && value.mantissa != 0) {
    value.mantissa *= 0x1p8000L;
    value.exponent -= 8000;
  }
}

namespace {

// Keeps the mantissa within 2^-4000 .. 1 by exact powers of two, so that a
// product of two stays far inside the long double range.
void normalise(SectoralValue& value) noexcept {
  const long double magnitude = value.mantissa < 0 ? -value.mantissa : value.mantissa;
  if (magnitude < 0x1p-4000L && value.mantissa != 0) {
    value.mantissa *= 0x1p4000L;
    value.exponent -= 4000;
  }
}

SectoralValue times(const SectoralValue& a, const SectoralValue& b) noexcept {
  SectoralValue product{a.mantissa * b.mantissa, a.exponent + b.exponent};
  normalise(product);
  return product;
}

}  // namespace

void sectoral_prefactors(std::int32_t m_max, SectoralValue* prefactors) noexcept {
  long double product = 1.0L;  // prod (2k - 1) / 2k, about 1 / sqrt(pi m): no range trouble
  const long double four_pi = 4.0L * std::numbers::pi_v<long double>;
  for (std::int32_t m = 0; m <= m_max; ++m) {
    if (m > 0) product *= static_cast<long double>(2 * m - 1) / static_cast<long double>(2 * m);
    SectoralValue value{std::sqrt(static_cast<long double>(2 * m + 1) / four_pi * product), 0};
    normalise(value);
    prefactors[m] = value;
  }
}

void sine_powers(long double sin_theta, SectoralValue* powers) noexcept {
  SectoralValue base{sin_theta, 0};
  for (int k = 0; k < kSinePowers; ++k) {
    powers[k] = base;
    base = times(base, base);
  }
}

SectoralValue sectoral_from_powers(const SectoralValue& prefactor, std::int32_t m,
                                   const SectoralValue* powers) noexcept {
  SectoralValue result = prefactor;
  for (int k = 0; k < kSinePowers; ++k)
    if ((m >> k) & 1) result = times(result, powers[k]);
  if (m & 1) result.mantissa = -result.mantissa;
  return result;
}

std::int64_t scale_steps(std::int64_t exponent) noexcept {
  // |v| in [2^(e-1), 2^e): at least 2^-W from e = 1 - W on, and e + S k
  // in [1 - W, R] for the smallest k that reaches it.
  constexpr std::int64_t lowest = 1 + kLegendreLiveExponent;
  return exponent >= lowest ? 0 : (lowest - exponent + kLegendreScaleBits - 1) / kLegendreScaleBits;
}

ScaledStart scaled_start(const SectoralValue& value) noexcept {
  if (value.mantissa == 0) return {0.0, 0.0};
  int own = 0;
  const long double fraction = std::frexp(value.mantissa, &own);  // in [0.5, 1)
  const std::int64_t exponent = value.exponent + own;
  const std::int64_t steps = scale_steps(exponent);
  const auto shifted = static_cast<int>(exponent + steps * kLegendreScaleBits);
  return {static_cast<double>(std::ldexp(fraction, shifted)), -static_cast<double>(steps)};
}

}  // namespace sphgrid::detail

namespace sphgrid::detail {

bool fma_vectors_run() noexcept {
#if defined(SPHGRID_X86_KERNELS)
  static const bool runs = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return runs;
#else
  return false;
#endif
}

namespace {

// The x86 extended format's fields: a 64-bit significand with its leading
// bit explicit, then the sign and a biased 15-bit exponent. frexpl and
// ldexpl are library calls; on this format they are a field's read and write.
struct ExtendedFields {
  std::uint64_t significand;
  std::uint16_t sign_exponent;
};
constexpr int kExtendedBias = 16383;

// frexp's exponent of a nonzero normal x: |x| = f 2^e with f in [0.5, 1).
int binary_exponent(long double x) noexcept {
  ExtendedFields fields{};
  std::memcpy(&fields, &x, 10);
  return (fields.sign_exponent & 0x7fff) - kExtendedBias + 1;
}

// 2^k, exactly, for k in the normal range.
long double two_to(int k) noexcept {
  const ExtendedFields fields{std::uint64_t{1} << 63, static_cast<std::uint16_t>(k + kExtendedBias)};
  long double x = 0.0L;
  std::memcpy(&x, &fields, 10);
  return x;
}

constexpr bool kExtendedFieldsHold = std::numeric_limits<long double>::digits == 64 &&
                                     std::numeric_limits<long double>::max_exponent == 16384;

}  // namespace

ScaledSectoral scaled_sectoral(const SectoralValue& value) noexcept {
  if (value.mantissa == 0) return {0.0L, 0};
  if constexpr (!kExtendedFieldsHold) {
    int own = 0;
    const long double fraction = std::frexp(value.mantissa, &own);  // in [0.5, 1)
    const std::int64_t exponent = value.exponent + own;
    const std::int64_t steps = scale_steps(exponent);
    return {std::ldexp(fraction, static_cast<int>(exponent + steps * kLegendreScaleBits)), -steps};
  }
  // The mantissa stays within 2^-8000 .. 2^8000 and the shifts below keep
  // the product inside [2^-W, 2^R]: both factors are normal numbers.
  const std::int64_t steps = scale_steps(value.exponent + binary_exponent(value.mantissa));
  const auto shift = static_cast<int>(value.exponent + steps * kLegendreScaleBits);
  return {shift == 0 ? value.mantissa : value.mantissa * two_to(shift), -steps};
}

}  // namespace sphgrid::detail
