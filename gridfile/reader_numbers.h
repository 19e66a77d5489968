// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The grid file's numbers, "-?D+.DDDDDD" with at most 9 integer digits, in
// two parsers that give the same double for the same text: a general one
// for any number of the format, and a word-wide one for the shape nearly
// every number has, "-?d.dddddd" followed by a given byte.
//
// Both give millionths / 1e6. The millionths stay below 10^15 < 2^53, so
// both are exact doubles and one correctly rounded division gives the
// nearest double to the decimal, as strtod would.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace sphgrid {

// Integer digits a number may have: its millionths then stay below 2^53.
inline constexpr int kMaxIntegerDigits = 9;

inline bool is_decimal_digit(char c) noexcept { return static_cast<unsigned char>(c - '0') <= 9; }

// Parses "-?D+.DDDDDD" at p, reading no byte at or past end; returns the end
// of the number, or nullptr when the text there is not one.
inline const char* parse_general_number(const char* p, const char* end, double* value) noexcept {
  const bool negative = p < end && *p == '-';
  p += negative;
  const char* digits = p;
  std::uint64_t millionths = 0;
  while (p < end && is_decimal_digit(*p) && p - digits < kMaxIntegerDigits) {
    millionths = millionths * 10 + static_cast<std::uint64_t>(*p++ - '0');
  }
  if (p == digits || end - p < 7 || *p != '.') return nullptr;
  ++p;
  for (int n = 0; n < 6; ++n, ++p) {
    if (!is_decimal_digit(*p)) return nullptr;
    millionths = millionths * 10 + static_cast<std::uint64_t>(*p - '0');
  }
  const double magnitude = static_cast<double>(millionths) / 1e6;
  *value = negative ? -magnitude : magnitude;
  return p;
}

// The 8 bytes at p as a little-endian word: byte 0 of the text is bits 0-7.
inline std::uint64_t load_text_word(const char* p) noexcept {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// The value of "d.dddddd", the 8 bytes of word (load_text_word), negated
// when negative is 1; ORs a non-zero value into *bad when word has another
// shape (*value then holds garbage). Branch-free, one pass:
//   - digits = word - "0.000000" bytewise takes the '.' to 0 and each digit
//     to its value; a byte that was not a digit (or not the '.') has its
//     high bit set in digits or in digits + 0x76 (0x7F for the '.' byte,
//     which must be 0 exactly);
//   - "d0dddddd" with d moved one byte up reads "0ddddddd", the millionths,
//     which the usual eight-digits-in-a-word reduction (pairs, then quads,
//     then the whole) turns into a number with three multiplications.
inline double common_number_value(std::uint64_t word, std::uint64_t negative, std::uint64_t* bad) noexcept {
  std::uint64_t digits = word - 0x3030303030302E30;
  *bad |= (digits | (digits + 0x7676767676767F76)) & 0x8080808080808080;
  digits += (digits & 0xFF) * 0xFF;
  digits = digits * 10 + (digits >> 8);
  digits = (((digits & 0x000000FF000000FF) * (100 + (1000000ULL << 32))) +
            (((digits >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32)))) >> 32;
  const double magnitude = static_cast<double>(static_cast<std::uint32_t>(digits)) / 1e6;
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(magnitude) | (negative << 63));
}

inline std::uint64_t is_minus(char c) noexcept { return static_cast<std::uint64_t>(c == '-'); }

inline std::uint64_t byte_difference(char c, char expected) noexcept {
  return static_cast<std::uint64_t>(static_cast<unsigned char>(c) ^ static_cast<unsigned char>(expected));
}

// Parses "-?d.dddddd" and then the byte terminator at p, reading the 10
// bytes p[0..9] whatever they hold. Returns the byte after the terminator,
// and ORs a non-zero value into *bad when the text has another shape.
inline const char* parse_common_number(const char* p, char terminator, double* value, std::uint64_t* bad) noexcept {
  const std::uint64_t negative = is_minus(*p);
  p += negative;
  *value = common_number_value(load_text_word(p), negative, bad);
  *bad |= byte_difference(p[8], terminator);
  return p + 9;
}

// Parses the point line "x y z\n" of three common-shape numbers at p,
// reading the 30 bytes p[0..29] whatever they hold; returns the byte after
// the line feed, and ORs a non-zero value into *bad for another shape.
inline const char* parse_common_point_line(const char* p, double* xyz, std::uint64_t* bad) noexcept {
  p = parse_common_number(p, ' ', xyz, bad);
  p = parse_common_number(p, ' ', xyz + 1, bad);
  return parse_common_number(p, '\n', xyz + 2, bad);
}

}  // namespace sphgrid
