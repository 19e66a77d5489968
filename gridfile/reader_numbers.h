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

// Parses "-?d.dddddd" and then the byte terminator at p, reading the 10
// bytes p[0..9] whatever they hold. Returns the byte after the terminator,
// and ORs a non-zero value into *bad when the text has another shape (then
// *value holds garbage). One branch-free pass per number:
//   - the word of 8 bytes after the optional '-' must be "d.dddddd": the
//     '.' byte exactly, and the others 0x30..0x39 (their high nibble 3, and
//     still 3 after adding 6, which takes 0x3A..0x3F to 0x4_);
//   - the byte after it must be the terminator;
//   - the digits "d0dddddd" (the '.' taken to a 0) with d moved one byte up
//     read "0ddddddd", the millionths, which the usual eight-digits-in-a-
//     word reduction (pairs, then quads, then the whole) turns into a number
//     with three multiplications.
inline const char* parse_common_number(const char* p, char terminator, double* value, std::uint64_t* bad) noexcept {
  const auto negative = static_cast<std::uint64_t>(*p == '-');
  p += negative;
  const std::uint64_t word = load_text_word(p);
  constexpr std::uint64_t kNibbleMask = 0xF0F0F0F0F0F0FFF0;   // the '.' byte whole, digits' high nibbles
  constexpr std::uint64_t kNibbleShape = 0x3030303030302E30;  // "0.000000"
  constexpr std::uint64_t kPastNine = 0x0606060606060006;     // 6 added to each digit byte
  constexpr std::uint64_t kDigitNibbles = 0xF0F0F0F0F0F000F0;
  constexpr std::uint64_t kDigitShape = 0x3030303030300030;
  *bad |= ((word & kNibbleMask) ^ kNibbleShape) | (((word + kPastNine) & kDigitNibbles) ^ kDigitShape) |
          (static_cast<std::uint64_t>(static_cast<unsigned char>(p[8]) ^ static_cast<unsigned char>(terminator)));
  std::uint64_t digits = word - kNibbleShape;
  digits = (digits & 0xFFFFFFFFFFFF0000) | ((digits & 0xFF) << 8);
  digits = digits * 10 + (digits >> 8);
  digits = (((digits & 0x000000FF000000FF) * (100 + (1000000ULL << 32))) +
            (((digits >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32)))) >> 32;
  const double magnitude = static_cast<double>(static_cast<std::uint32_t>(digits)) / 1e6;
  *value = std::bit_cast<double>(std::bit_cast<std::uint64_t>(magnitude) | (negative << 63));
  return p + 9;
}

}  // namespace sphgrid
