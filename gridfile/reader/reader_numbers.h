// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The grid file's numbers, "-?D+.DDDDDD" with at most 9 integer digits, in
// two parsers that give the same double for the same text: a general one
// for any number of the format, and a word-wide one for the shape nearly
// every number has, "-?d.dddddd" followed by a given byte. Whole point
// lines, and runs of four angle lines, of that shape are parsed at once,
// four numbers' digits side by side in SSE2 lanes where the machine has
// them (every x86-64 does), the same steps otherwise.
//
// Both give millionths / 1e6. The millionths stay below 10^15 < 2^53, so
// both are exact doubles and one correctly rounded division gives the
// nearest double to the decimal, as strtod would.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)

// The millionths of four "d.dddddd" texts, the 8 bytes of each 64-bit lane
// of ab and cd, as the 32-bit lanes a, b, c, d; ORs a non-zero byte into
// *bad for a text of another shape (its lane then holds garbage). The same
// steps as common_number_value, on 16-bit lanes: each byte less its '0'
// (the '.' less itself, which must leave 0), then multiply-adds of pairs:
// digit d and the '.' to d, the three pairs of fraction digits to 10a + b,
// then pairs of those by 100 and 1, then the halves by 10^4 and 1.
inline __m128i common_millionths(__m128i ab, __m128i cd, __m128i* bad) noexcept {
  const __m128i text_zeros = _mm_set1_epi64x(0x3030303030302E30);
  const __m128i largest = _mm_set1_epi64x(0x0909090909090009);
  ab = _mm_sub_epi8(ab, text_zeros);
  cd = _mm_sub_epi8(cd, text_zeros);
  *bad = _mm_or_si128(*bad, _mm_or_si128(_mm_subs_epu8(ab, largest), _mm_subs_epu8(cd, largest)));
  const __m128i zero = _mm_setzero_si128();
  const __m128i pairs = _mm_set_epi16(1, 10, 1, 10, 1, 10, 0, 1);
  const __m128i ab_pairs = _mm_packs_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(ab, zero), pairs),
                                           _mm_madd_epi16(_mm_unpackhi_epi8(ab, zero), pairs));
  const __m128i cd_pairs = _mm_packs_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(cd, zero), pairs),
                                           _mm_madd_epi16(_mm_unpackhi_epi8(cd, zero), pairs));
  const __m128i by_hundred = _mm_set_epi16(1, 100, 1, 100, 1, 100, 1, 100);
  const __m128i by_ten_thousand = _mm_set_epi16(1, 10000, 1, 10000, 1, 10000, 1, 10000);
  const __m128i quads = _mm_packs_epi32(_mm_madd_epi16(ab_pairs, by_hundred), _mm_madd_epi16(cd_pairs, by_hundred));
  return _mm_madd_epi16(quads, by_ten_thousand);
}

inline __m128i text_at(const char* p) noexcept { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// The 32-bit lanes 0 and 1 of millionths as the doubles millionths / 1e6,
// correctly rounded as in common_number_value, the first negated when
// negative_0 is 1 and the second when negative_1 is.
inline __m128d two_values(__m128i millionths, std::uint64_t negative_0, std::uint64_t negative_1) noexcept {
  const __m128i signs =
      _mm_set_epi64x(static_cast<long long>(negative_1 << 63), static_cast<long long>(negative_0 << 63));
  return _mm_or_pd(_mm_div_pd(_mm_cvtepi32_pd(millionths), _mm_set1_pd(1e6)), _mm_castsi128_pd(signs));
}

inline __m128i upper_half(__m128i lanes) noexcept { return _mm_shuffle_epi32(lanes, 0xEE); }

// Non-zero when any byte of wrong is.
inline std::uint64_t any_byte(__m128i wrong) noexcept {
  return static_cast<std::uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(wrong, _mm_setzero_si128())) ^ 0xFFFF);
}

#endif

// Parses the point line "x y z\n" of three common-shape numbers at p,
// reading the 30 bytes p[0..29] whatever they hold; returns the byte after
// the line feed, and ORs a non-zero value into *bad for another shape.
inline const char* parse_common_point_line(const char* p, double* xyz, std::uint64_t* bad) noexcept {
#if defined(__SSE2__)
  // In a line of this shape the bytes where y's sign may lie, p[9] and
  // p[10], hold a '-' only if y has one, and p[18..20] likewise for z: the
  // signs, and so the places of the numbers and of the next line, come from
  // loads at fixed places, none waiting on another. A '-' elsewhere in
  // those bytes lies among a neighbour's digits, '.' and space, which are
  // checked; two of them are refused (they would have skipped a byte).
  const std::uint64_t x_negative = is_minus(p[0]);
  const std::uint64_t y_minus_signs = is_minus(p[9]) + is_minus(p[10]);
  const std::uint64_t z_minus_signs = is_minus(p[18]) + is_minus(p[19]) + is_minus(p[20]);
  *bad |= (y_minus_signs | z_minus_signs) >> 1;
  const std::uint64_t y_negative = y_minus_signs != 0;
  const std::uint64_t z_negative = z_minus_signs != 0;
  const char* x = p + x_negative;
  const char* y = x + 9 + y_negative;
  const char* z = y + 9 + z_negative;
  __m128i wrong = _mm_setzero_si128();
  const __m128i z_text = text_at(z);
  const __m128i millionths =
      common_millionths(_mm_unpacklo_epi64(text_at(x), text_at(y)), _mm_unpacklo_epi64(z_text, z_text), &wrong);
  _mm_storeu_pd(xyz, two_values(millionths, x_negative, y_negative));
  _mm_store_sd(xyz + 2, two_values(upper_half(millionths), z_negative, 0));
  *bad |= any_byte(wrong) | byte_difference(x[8], ' ') | byte_difference(y[8], ' ') | byte_difference(z[8], '\n');
  return z + 9;
#else
  p = parse_common_number(p, ' ', xyz, bad);
  p = parse_common_number(p, ' ', xyz + 1, bad);
  return parse_common_number(p, '\n', xyz + 2, bad);
#endif
}

// Parses four angle lines "a\n" of common-shape numbers at p, reading the
// 40 bytes p[0..39] whatever they hold; returns the byte after the fourth
// line feed, and ORs a non-zero value into *bad for another shape.
inline const char* parse_common_angle_lines(const char* p, double* angles, std::uint64_t* bad) noexcept {
#if defined(__SSE2__)
  // As for point lines: line n's sign may lie only in p[9n .. 9n+n], where
  // any other '-' is among checked bytes, and a second one is refused.
  std::uint64_t negative[4];
  const char* text[4];
  std::uint64_t wrong_bytes = 0;
  for (int n = 0; n < 4; ++n) {
    std::uint64_t minus_signs = 0;
    for (int k = 0; k <= n; ++k) minus_signs += is_minus(p[9 * n + k]);
    wrong_bytes |= minus_signs >> 1;
    negative[n] = minus_signs != 0;
  }
  const char* line = p;
  for (int n = 0; n < 4; ++n) {
    text[n] = line + negative[n];
    wrong_bytes |= byte_difference(text[n][8], '\n');
    line = text[n] + 9;
  }
  __m128i wrong = _mm_setzero_si128();
  const __m128i millionths = common_millionths(_mm_unpacklo_epi64(text_at(text[0]), text_at(text[1])),
                                               _mm_unpacklo_epi64(text_at(text[2]), text_at(text[3])), &wrong);
  _mm_storeu_pd(angles, two_values(millionths, negative[0], negative[1]));
  _mm_storeu_pd(angles + 2, two_values(upper_half(millionths), negative[2], negative[3]));
  *bad |= any_byte(wrong) | wrong_bytes;
  return line;
#else
  for (int n = 0; n < 4; ++n) p = parse_common_number(p, '\n', angles + n, bad);
  return p;
#endif
}

}  // namespace sphgrid
