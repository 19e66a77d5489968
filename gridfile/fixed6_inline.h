// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The "%f" conversion itself, inline so that the writer's inner loop can
// keep it in registers. Internal to gridfile; callers use append_fixed6.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "sphgrid/gridfile/gridfile.h"

namespace sphgrid::detail {

// Two ASCII digits for every value 0..99.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Below this magnitude the value times 10^6 is under 2^22, where one double
// multiplication is off by at most 2^-32.
inline constexpr double kQuickMagnitudeLimit = 4.0;
// A product within this of k + 1/2 may be one a single multiplication
// rounded onto the tie. It cannot have crossed it: below 2^22, k + 1/2 is
// a double and rounding is monotonic. Such products are settled exactly.
inline constexpr double kTieMargin = 0x1p-30;
// Adding 2^52 to a scaled value below 2^22 rounds it to an integer, which
// then stands in the low bits of the sum.
inline constexpr double kRoundingShift = 0x1p52;

// The exact rounding, for a finite magnitude below kQuickMagnitudeLimit.
std::uint32_t exact_millionths(double magnitude);

// The quick rounding of scaled = magnitude * 10^6 is plain double arithmetic,
// so that loops of it vectorise: the shifted sum, how far scaled lies from
// a tie (where one multiplication may not have settled the rounding and
// exact_millionths must), and the millionths the sum holds.
inline double shifted_for_rounding(double scaled) { return scaled + kRoundingShift; }

inline double distance_from_tie(double scaled, double shifted) {
  return std::fabs(std::fabs(scaled - (shifted - kRoundingShift)) - 0.5);
}

inline std::uint32_t rounded_millionths(double shifted) {
  return static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(shifted));
}

inline std::uint64_t digit_pair(std::uint64_t value) {
  std::uint16_t pair;
  std::memcpy(&pair, kDigitPairs + 2 * value, 2);
  return pair;
}

// The eight characters "d.dddddd" of millionths < 10^7, as the little-endian
// word that stores them in order.
inline std::uint64_t one_digit_fixed6_word(std::uint32_t millionths) {
  const std::uint32_t whole = millionths / 1000000;
  const std::uint32_t decimals = millionths - whole * 1000000;
  // decimals / 10^4 in 32.32 fixed point; each step brings up two digits.
  // The constant is 2^32 / 10^4 rounded up, exact for every decimals < 10^6.
  std::uint64_t fixed = std::uint64_t{decimals} * 429497;
  const std::uint64_t first = fixed >> 32;
  fixed = (fixed & 0xFFFFFFFF) * 100;
  const std::uint64_t second = fixed >> 32;
  fixed = (fixed & 0xFFFFFFFF) * 100;
  const std::uint64_t third = fixed >> 32;
  std::uint64_t text = ('0' + whole) | (std::uint64_t{'.'} << 8) | (digit_pair(first) << 16) |
                       (digit_pair(second) << 32) | (digit_pair(third) << 48);
  if constexpr (std::endian::native == std::endian::big) text = __builtin_bswap64(text);
  return text;
}

// Six-decimal rounding of 0 <= magnitude < kQuickMagnitudeLimit.
inline std::uint32_t small_millionths(double magnitude) {
  const double scaled = magnitude * 1e6;
  const double shifted = shifted_for_rounding(scaled);
  if (distance_from_tie(scaled, shifted) <= kTieMargin) return exact_millionths(magnitude);
  return rounded_millionths(shifted);
}

// "d.dddddd" of 0 <= magnitude < kQuickMagnitudeLimit, as a stored word.
inline std::uint64_t small_fixed6_word(double magnitude) {
  return one_digit_fixed6_word(small_millionths(magnitude));
}

// Appends an optional minus sign and a stored eight-character word.
inline char* append_signed_word(char* out, bool negative, std::uint64_t word) {
  *out = '-';
  out += negative;
  std::memcpy(out, &word, 8);
  return out + 8;
}

// "%f" of a value whose magnitude is below kQuickMagnitudeLimit.
inline char* append_small_fixed6(char* out, double value) {
  return append_signed_word(out, std::signbit(value), small_fixed6_word(std::fabs(value)));
}

// Bytes that fixed-size copies may carry past the end of a text: every
// copy of a coordinate or a line moves this many bytes at once.
inline constexpr std::size_t kCopySlack = 16;

// "%f\n" of a number, kept as text to be copied line after line, with
// kCopySlack bytes past the longest line (and its line feed) so that a
// fixed-size copy of it never reads outside the text.
struct NumberLine {
  char text[kFixed6MaxLength + 1 + kCopySlack];
  std::size_t length;
};

inline NumberLine number_line(double value) {
  NumberLine line{};
  char* end = append_fixed6(line.text, value);
  *end++ = '\n';
  line.length = static_cast<std::size_t>(end - line.text);
  return line;
}

}  // namespace sphgrid::detail
