// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Internal: the pieces of the Legendre recurrence shared by the transforms
// and by normalised_legendre.
//
// For a fixed m the values Pbar_lm(x), l = m, m+1, ..., follow
//   Pbar_m+1,m = alpha_m+1 x Pbar_mm,
//   Pbar_lm    = alpha_l x Pbar_l-1,m - beta_l Pbar_l-2,m,
// from the sectoral value Pbar_mm = (-1)^m sqrt((2m+1)/(4 pi) prod_k (2k-1)/(2k)) sin^m theta,
// which is far below the double range for large m near the poles. It is
// kept as a long double with an exponent of its own, and the recurrence
// starts from it as d * 2^(kLegendreScaleBits * k), k <= 0 (see below).
#pragma once

#include <cstddef>
#include <cstdint>

namespace sphgrid::detail {

// 2^exponent, exactly, for exponents in the normal range; at compile time.
constexpr double power_of_two(int exponent) noexcept {
  double value = 1.0;
  for (; exponent > 0; --exponent) value *= 2.0;
  for (; exponent < 0; ++exponent) value *= 0.5;
  return value;
}

// The scaled form. The recurrence holds a value v as d * 2^(S k), k <= 0 an
// integer: lanes with k < 0 are checked every few steps, and where |d| has
// passed 2^R, d and its predecessor are scaled down by 2^-S and k grows.
// A lane's values are used only once k reaches 0, that is once |v| has
// passed 2^(R - S) = 2^-W; starts and sectoral values below that are held
// with d in [2^-W, 2^R].
//
// The bound: the kernels check scaled lanes every kLegendreQuietRun steps.
// Their step Q_l = A_l x Q_l-1 - Q_l-2 (Q = Pbar / d, d within a few powers
// of two of 1) grows |Q| by at most A_l + 1; over eight steps from any
// l < 2^15 that product stays below 2^58, over four below 2^31 (largest
// from l = m near 2^15), so between two checks of runs of four steps or more
// a value grows by less than 2^kQuietGrowthBits, 8 bits a step. A lane still scaled then holds |d| < 2^(R + kQuietGrowthBits), a
// true value below 2^(R + kQuietGrowthBits - S) = 2^(kQuietGrowthBits - W).
// With W = kQuietGrowthBits + 80 every value left out is below 2^-80
// (relative to Pbar of order 1): it cannot change a sum of unit-variance
// terms in double precision. R leaves room for that growth far inside the
// double range.
inline constexpr int kLegendreQuietRun = 8;
inline constexpr int kQuietGrowthBits = 8 * kLegendreQuietRun;
inline constexpr int kNeglectedExponent = -80;
inline constexpr int kLegendreLiveExponent = kNeglectedExponent - kQuietGrowthBits;  // -W = -144
inline constexpr int kLegendreRescaleExponent = 300;                                 // R
inline constexpr int kLegendreScaleBits = kLegendreRescaleExponent - kLegendreLiveExponent;  // S = 444
inline constexpr double kLegendreRescaleAbove = power_of_two(kLegendreRescaleExponent);
inline constexpr double kLegendreLiveAbove = power_of_two(kLegendreLiveExponent);
inline constexpr double kLegendreScaleDown = power_of_two(-kLegendreScaleBits);
inline constexpr double kLegendreScaleUp = power_of_two(kLegendreScaleBits);
static_assert(kLegendreQuietRun >= 4 && kLegendreRescaleExponent + kQuietGrowthBits < 1000 &&
              kLegendreLiveExponent > -1000);

// The spin recurrence's window (spin_recurrence.h): its steps grow values
// far faster between checks (up to 2^136 over eight), so it keeps the wider
// window 2^+-300 of S = 600.
inline constexpr int kScaleBits = 600;
inline constexpr double kRescaleAbove = 0x1p300;
inline constexpr double kScaleDown = 0x1p-600;

// alpha[l - m], beta[l - m] and gamma[l - m] = alpha - beta - 1 (each
// rounded once) for m < l <= l_max; entry 0 unused. With t = 1 - x and
// d_l = Pbar_l - Pbar_l-1 the recurrence reads
//   d_l+1 = beta_l+1 d_l + (gamma_l+1 - alpha_l+1 t) Pbar_l,  Pbar_l+1 = Pbar_l + d_l+1,
// whose rounding errors stay small where x is near 1 and the plain form
// loses digits in proportion to 1 / sin theta.
void recurrence_coefficients(std::int32_t m, std::int32_t l_max, double* alpha, double* beta, double* gamma) noexcept;

// The recurrence in the kernels' form, one product fewer a step: with
// Pbar_l = d_l Q_l, d_m = 1, d_l = beta_l d_l-2 and d_m+1 such that the last
// two d meet (d_l / d_l-1 near 1, so that Q varies as slowly as Pbar),
//   Q_l = A_l x Q_l-1 - Q_l-2,   A_l = alpha_l d_l-1 / d_l,
// and in the difference form (D_l = Q_l - Q_l-1, t = 1 - x)
//   D_l = D_l-1 + (G_l - A_l t) Q_l-1,   Q_l = Q_l-1 + D_l,   G_l = A_l - 2.
// A[l - m] and G[l - m] for m < l <= l_max, d[l - m] for m <= l <= l_max,
// each computed in long double and rounded once.
// In double-double over vectors of degrees where fma_vectors_run, else in
// long double.
void kernel_coefficients(std::int32_t m, std::int32_t l_max, double* A, double* G, double* d) noexcept;
void kernel_coefficients_long_double(std::int32_t m, std::int32_t l_max, double* A, double* G, double* d) noexcept;
// The vector form, for l_max >= m + 1: it finds the meeting d_m+1 from
// its own chain of products, D_1 = 1 first and the odd places scaled after.
void kernel_coefficients_fma(std::int32_t m, std::int32_t l_max, double* A, double* G, double* d) noexcept;

// mantissa * 2^exponent, the mantissa kept within the long double range.
struct SectoralValue {
  long double mantissa;
  std::int64_t exponent;
};

// Pbar_00 = 1 / sqrt(4 pi).
SectoralValue first_sectoral() noexcept;

// Pbar_mm from Pbar_m-1,m-1: times -sqrt((2m+1)/(2m)) sin theta.
void next_sectoral(SectoralValue& value, std::int32_t m, long double sin_theta) noexcept;

// sqrt((2m + 1) / (4 pi) prod over k = 1..m of (2k - 1) / 2k) for m = 0..m_max,
// one product after the other; the sign (-1)^m is not in it.
void sectoral_prefactors(std::int32_t m_max, SectoralValue* prefactors) noexcept;

// powers[k] = sin_theta^(2^k) for k < kSinePowers, by repeated squaring.
inline constexpr int kSinePowers = 15;  // orders below 2^15
void sine_powers(long double sin_theta, SectoralValue* powers) noexcept;

// (-1)^m prefactor sin_theta^m from the powers of the bits of m (0 <= m <
// 2^kSinePowers): a relative error of a few dozen long double roundings at
// most, and the same value whoever asks.
SectoralValue sectoral_from_powers(const SectoralValue& prefactor, std::int32_t m,
                                   const SectoralValue* powers) noexcept;

// The sectoral value as the recurrence's start d * 2^(kLegendreScaleBits * scale),
// |d| in [2^-W, 2^R] (or 0).
struct ScaledStart {
  double value;
  double scale;  // an integer <= 0, as a double for the vector lanes
};
ScaledStart scaled_start(const SectoralValue& value) noexcept;

// k of the scaled form for a value whose frexp exponent is exponent: -k.
std::int64_t scale_steps(std::int64_t exponent) noexcept;

// The sectoral value in the start's scaled form, value * 2^(kLegendreScaleBits * scale)
// with |value| in [2^-W, 2^R] (or 0), kept in long double while the
// orders advance one product at a time: no frexp or ldexp per step.
struct ScaledSectoral {
  long double value;
  std::int64_t scale;  // <= 0
};
ScaledSectoral scaled_sectoral(const SectoralValue& value) noexcept;

// A block of pairs' sectoral values at the start of a run, as double-double
// values hi + lo with their scales, and their sines the same way.
inline constexpr std::size_t kStartBlock = 32;
struct StartLanes {
  double hi[kStartBlock], lo[kStartBlock], scale[kStartBlock];
  double sine_hi[kStartBlock], sine_lo[kStartBlock];
};

// Whether advance_starts_fma and kernel_coefficients_fma run on this
// processor (x86-64 with AVX2 and FMA).
bool fma_vectors_run() noexcept;

// The next steps orders of the first pairs (a multiple of 8, at most
// kStartBlock) of from: step k multiplies by factor k (hi + lo) and the
// pair's sine, scales as advance_scaled_sectoral does, and writes the
// values' nearest doubles to start[k * stride + p] and their scales to
// scale[k * stride + p].
void advance_starts_fma(const StartLanes& from, std::size_t pairs, const double* factor_hi, const double* factor_lo,
                        std::int32_t steps, double* start, double* scale, std::size_t stride) noexcept;

// The pairs' sine powers for fresh_starts_fma: power k of pair p is
// (hi + lo) 2^exponent at [k * stride + p], hi in [0.5, 1), the exponent
// an integer held as a double; and the sine itself as sine_hi + sine_lo at
// [p]. Squared in double-double from the long double sine, so each keeps
// some 90 bits where the long double ones keep 64 less the squarings'
// doubling of their error.
struct SinePowerLanes {
  double* hi;
  double* lo;
  double* exponent;
  double* sine_hi;
  double* sine_lo;
  std::size_t stride;
};
inline constexpr std::size_t kSinePowerArrays = 3 * kSinePowers + 2;  // per pair
void fill_sine_power_lanes(long double sin_theta, const SinePowerLanes& lanes, std::size_t p) noexcept;

// Pairs p0 .. p0 + kStartBlock - 1's sectoral values of order m (m <
// 2^kSinePowers) in the scaled form into lanes.hi, lo and scale: the
// prefactor times the powers of m's bits, four pairs a vector, then the
// sign and the scale. The same value, within a few 2^-100, as
// scaled_sectoral(sectoral_from_powers(...)) gives to 2^-60; and their
// sines into lanes.sine_hi and sine_lo.
void fresh_starts_fma(const SectoralValue& prefactor, std::int32_t m, const SinePowerLanes& powers, std::size_t p0,
                      StartLanes& lanes) noexcept;

// times factor, scaled up by 2^S once it falls below 2^-W.
inline void advance_scaled_sectoral(ScaledSectoral& s, long double factor) noexcept {
  s.value *= factor;
  const long double magnitude = s.value < 0 ? -s.value : s.value;
  if (magnitude < kLegendreLiveAbove && s.value != 0) {
    s.value *= kLegendreScaleUp;
    s.scale -= 1;
  }
}

}  // namespace sphgrid::detail
