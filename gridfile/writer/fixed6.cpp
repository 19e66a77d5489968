// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Exact "%f" (six decimals) without printf.
//
// Magnitudes below 4 (all a grid file holds) round one double product, which
// is exact unless its fraction lies within 2^-30 of one half. There the
// double is taken as m / 2^s with m < 2^53: the scaled value m * 10^6 fits in
// 128 bits and is shifted right by s, rounded half to even on the exact
// remainder. That is the correctly rounded result the C library prints, with
// no locale involved. Larger magnitudes go to std::to_chars.
#include <bit>
#include <charconv>
#include <cstdint>

#include "fixed6_inline.h"
#include "sphgrid/gridfile/gridfile.h"

namespace sphgrid {
namespace detail {
namespace {

// GCC and Clang's 128-bit integer; __extension__ keeps -Wpedantic quiet.
__extension__ using Uint128 = unsigned __int128;

constexpr std::uint64_t kMillion = 1000000;
constexpr int kFractionBits = 52;
constexpr int kExponentBias = 1023;
// With m * 10^6 < 2^73, any shift of 75 or more leaves less than a quarter,
// so the result is 0. Returning early also keeps every shift below 128,
// where shifting the 128-bit product is defined (subnormals reach 1074).
constexpr int kShiftRoundsToZero = 75;
static_assert(kShiftRoundsToZero < 128);

// round(m / 2^shift * 10^6), ties to even, for shift >= 1 and a result below 2^32.
std::uint32_t scaled_millionths(std::uint64_t mantissa, int shift) {
  if (shift >= kShiftRoundsToZero) return 0;
  const Uint128 product = static_cast<Uint128>(mantissa) * kMillion;
  std::uint64_t quotient = static_cast<std::uint64_t>(product >> shift);
  const Uint128 remainder = product & ((static_cast<Uint128>(1) << shift) - 1);
  const Uint128 half = static_cast<Uint128>(1) << (shift - 1);
  if (remainder > half || (remainder == half && (quotient & 1) != 0)) ++quotient;
  return static_cast<std::uint32_t>(quotient);
}

// Magnitudes from kQuickMagnitudeLimit up, infinities and NaNs: to_chars is
// exact and locale-free too. No grid value comes here.
char* append_fixed6_general(char* out, double value) {
  return std::to_chars(out, out + kFixed6MaxLength, value, std::chars_format::fixed, 6).ptr;
}

}  // namespace

std::uint32_t exact_millionths(double magnitude) {
  const auto bits = std::bit_cast<std::uint64_t>(magnitude);
  const auto biased_exponent = static_cast<int>(bits >> kFractionBits);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << kFractionBits) - 1);
  // Subnormals have no hidden bit and the smallest exponent.
  if (biased_exponent == 0) return scaled_millionths(fraction, kExponentBias + kFractionBits - 1);
  return scaled_millionths(fraction | (std::uint64_t{1} << kFractionBits), kExponentBias + kFractionBits - biased_exponent);
}

}  // namespace detail

char* append_fixed6(char* out, double value) noexcept {
  if (std::fabs(value) < detail::kQuickMagnitudeLimit) return detail::append_small_fixed6(out, value);
  return detail::append_fixed6_general(out, value);
}

}  // namespace sphgrid
