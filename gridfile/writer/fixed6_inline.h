// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The "%f" conversion itself, inline so that the writer's inner loop can
// keep it in registers. Internal to gridfile; callers use append_fixed6.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "sphgrid/gridfile/gridfile.h"

namespace sphgrid::detail {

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

// The shifted sum is an integer in [2^52, 2^52 + 2^22), so the subtraction
// is exact and the conversion takes the millionths as they stand.
inline std::uint32_t rounded_millionths(double shifted) {
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(shifted - kRoundingShift));
}

// The three ASCII digits of every value below 1000, as the low three
// bytes of the little-endian word that stores them in order.
inline constexpr std::array<std::uint32_t, 1000> kDigitTriples = [] {
  std::array<std::uint32_t, 1000> triples{};
  for (std::uint32_t value = 0; value < 1000; ++value) {
    triples[value] = ('0' + value / 100) | (('0' + value / 10 % 10) << 8) | (('0' + value % 10) << 16);
  }
  return triples;
}();

// The eight characters "d.dddddd" of millionths < 10^7, as the little-endian
// word that stores them in order: the whole digit, the point, then the
// thousandths and the last three decimals, one table entry each.
inline std::uint64_t one_digit_fixed6_word(std::uint32_t millionths) {
  const std::uint32_t thousandths = millionths / 1000;
  const std::uint32_t whole = thousandths / 1000;
  std::uint64_t text = ('0' + whole) | (std::uint64_t{'.'} << 8) |
                       (std::uint64_t{kDigitTriples[thousandths - 1000 * whole]} << 16) |
                       (std::uint64_t{kDigitTriples[millionths - 1000 * thousandths]} << 40);
  if constexpr (std::endian::native == std::endian::big) text = __builtin_bswap64(text);
  return text;
}

// The same word by plain arithmetic, without the table, for loops that
// vectorise: two digits at a time, value * 103 >> 10 being value / 10 for
// every value below 179.
inline std::uint32_t two_digits(std::uint32_t value) {
  const std::uint32_t tens = (value * 103) >> 10;
  return 0x3030 + tens + ((value - 10 * tens) << 8);
}

inline std::uint64_t one_digit_fixed6_word_arithmetic(std::uint32_t millionths) {
  const std::uint32_t whole = millionths / 1000000;
  const std::uint32_t decimals = millionths - whole * 1000000;
  const std::uint32_t first = decimals / 10000;
  const std::uint32_t last_four = decimals - first * 10000;
  const std::uint32_t second = last_four / 100;
  const std::uint32_t low = ('0' + whole) | (std::uint32_t{'.'} << 8) | (two_digits(first) << 16);
  const std::uint32_t high = two_digits(second) | (two_digits(last_four - second * 100) << 16);
  std::uint64_t text = low | (std::uint64_t{high} << 32);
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
