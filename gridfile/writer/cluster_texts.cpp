// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
//
// The quick path is a few passes without branches, which the compiler
// vectorises: on x86-64 for the baseline (SSE2), for AVX2 and for AVX-512,
// in the writer form the scratch was prepared with (writer_forms.h). Its digits come from a table in the baseline form
// and from plain arithmetic in the others, where eight or sixteen
// conversions run side by side. Clusters near a tie are settled exactly,
// one at a time.
#include "cluster_texts.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "fixed6_inline.h"
#include "point_lines.h"
#include "writer_forms.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// g++ 12 warns that the deliberately undefined operands inside the
// unmasked AVX-512 intrinsics may be used uninitialised; they are not.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#define SPHGRID_CLUSTER_TEXTS_X86 1
#else
#define SPHGRID_CLUSTER_TEXTS_X86 0
#endif

namespace sphgrid::detail {
namespace {

std::uint64_t bits_of(double value) { return std::bit_cast<std::uint64_t>(value); }

// The quick rounding of every cluster, in one pass over their smallest
// ends: true when each lies farther than the section's cluster margin from
// a tie, their millionths then recorded. The margin covers the widest
// cluster (see PointScratch), so every member rounds as the smallest does.
// A cluster is settled when the margin - its tie distance is negative, so
// the sign bits of those differences, and-ed together, say whether all are.
[[gnu::always_inline]] inline bool quick_roundings_settle_clusters(const PointScratch& section, double sin_theta) {
  const double* __restrict ends = section.columns.cluster_ends;
  std::uint32_t* __restrict millionths = section.cluster_millionths.get();
  const std::int32_t clusters = section.columns.cluster_count;
  const double margin = section.cluster_margin;
  std::uint64_t all_settled = ~std::uint64_t{0};
  for (std::int32_t c = 0; c < clusters; ++c) {
    const double low = ends[2 * c] * sin_theta * 1e6;
    const double low_shifted = shifted_for_rounding(low);
    all_settled &= bits_of(margin - distance_from_tie(low, low_shifted));
    millionths[c] = rounded_millionths(low_shifted);
  }
  return (all_settled >> 63) != 0;
}

// The same, one cluster at a time, with each end rounded exactly where it
// lies near a tie.
bool exact_roundings_settle_clusters(const PointScratch& section, double sin_theta) {
  const double* ends = section.columns.cluster_ends;
  std::uint32_t* millionths = section.cluster_millionths.get();
  for (std::int32_t c = 0; c < section.columns.cluster_count; ++c) {
    const std::uint32_t first = small_millionths(ends[2 * c] * sin_theta);
    if (small_millionths(ends[2 * c + 1] * sin_theta) != first) return false;
    millionths[c] = first;
  }
  return true;
}

// How a form turns millionths into digits: from a table of three-digit
// strings (the baseline), by arithmetic that the compiler vectorises, or by
// the hand-vectorised AVX-512 VBMI conversion below.
enum class Digits { table, arithmetic, vbmi };

#if SPHGRID_CLUSTER_TEXTS_X86
// 512-bit vectors, which the compilers use for loops only when asked.
#if defined(__clang__)
#define SPHGRID_VBMI_DIGITS_TARGET \
  gnu::target("avx512f,avx512vl,avx512bw,avx512dq,avx512vbmi"), clang::min_vector_width(512)
#else
#define SPHGRID_VBMI_DIGITS_TARGET gnu::target("avx512f,avx512vl,avx512bw,avx512dq,avx512vbmi,prefer-vector-width=512")
#endif

// The byte permutations that put four clusters' digits in their records:
// record j of chunk k holds cluster q = 4k + j, whose digit bytes stand at
// 4q.. in d1 (hundreds and tens of its thousandths and of its last three
// decimals) and at 64 + 4q.. in d2 (their units, the whole digit and the
// point). Bytes 8 to 15 of each record are not stored.
struct DigitPermutations {
  std::uint8_t chunks[4][64];
};

constexpr DigitPermutations kDigitPermutations = [] {
  DigitPermutations permutations{};
  for (int k = 0; k < 4; ++k) {
    for (int j = 0; j < 4; ++j) {
      const int q = 4 * (4 * k + j);
      const int from[8] = {64 + q + 1, 64 + q + 3, q, q + 1, 64 + q, q + 2, q + 3, 64 + q + 2};
      for (int b = 0; b < 8; ++b) permutations.chunks[k][16 * j + b] = static_cast<std::uint8_t>(from[b]);
    }
  }
  return permutations;
}();

// Sixteen clusters at a time: whole = m >= 10^6 (magnitudes are at most 1),
// then the thousandths hi and the last three decimals lo of the rest d;
// hi = trunc(d * 0.001f + 0.0005f) is exact for d < 10^6 (the error stays
// under 2^-13, the offset keeps every quotient 0.0005 inside its integer).
// Each of hi and lo (in 16-bit lanes) splits into hundreds, tens and units
// by multiplying high halves (x * 656 >> 16 is x / 100 below 1000, and
// x * 6554 >> 16 is x / 10 below 100). A tail under sixteen goes one at a
// time.
[[SPHGRID_VBMI_DIGITS_TARGET]] void convert_cluster_digits_vbmi(const PointScratch& section) {
  const std::uint32_t* millionths = section.cluster_millionths.get();
  char* records = section.texts.get() + kTextRecord;
  const std::int32_t clusters = section.columns.cluster_count;
  const __m512i million = _mm512_set1_epi32(1000000);
  constexpr __mmask64 kDigitBytes = 0x00FF00FF00FF00FFull;
  std::int32_t c = 0;
  for (; c + 16 <= clusters; c += 16) {
    const __m512i m = _mm512_loadu_si512(millionths + c);
    const __mmask16 whole = _mm512_cmpge_epu32_mask(m, million);
    const __m512i d = _mm512_mask_sub_epi32(m, whole, m, million);
    const __m512i hi = _mm512_cvttps_epi32(
        _mm512_fmadd_ps(_mm512_cvtepi32_ps(d), _mm512_set1_ps(0.001f), _mm512_set1_ps(0.0005f)));
    const __m512i lo = _mm512_sub_epi32(d, _mm512_mullo_epi32(hi, _mm512_set1_epi32(1000)));
    const __m512i groups = _mm512_or_si512(hi, _mm512_slli_epi32(lo, 16));
    const __m512i hundreds = _mm512_mulhi_epu16(groups, _mm512_set1_epi16(656));
    const __m512i rest = _mm512_sub_epi16(groups, _mm512_mullo_epi16(hundreds, _mm512_set1_epi16(100)));
    const __m512i tens = _mm512_mulhi_epu16(rest, _mm512_set1_epi16(6554));
    const __m512i units = _mm512_sub_epi16(rest, _mm512_mullo_epi16(tens, _mm512_set1_epi16(10)));
    const __m512i d1 = _mm512_add_epi16(_mm512_or_si512(hundreds, _mm512_slli_epi16(tens, 8)), _mm512_set1_epi16(0x3030));
    const __m512i d2 = _mm512_add_epi32(_mm512_add_epi32(units, _mm512_set1_epi32(0x2E303030)),
                                        _mm512_maskz_mov_epi32(whole, _mm512_set1_epi32(0x100)));
    for (int k = 0; k < 4; ++k) {
      const __m512i order = _mm512_loadu_si512(kDigitPermutations.chunks[k]);
      _mm512_mask_storeu_epi8(records + kTextRecord * static_cast<std::size_t>(c + 4 * k), kDigitBytes,
                              _mm512_permutex2var_epi8(d1, order, d2));
    }
  }
  for (; c < clusters; ++c) {
    const std::uint64_t word = one_digit_fixed6_word_arithmetic(millionths[c]);
    std::memcpy(records + kTextRecord * static_cast<std::size_t>(c), &word, sizeof word);
  }
}
#endif

// Each cluster's digits into its record: the records are 16-byte aligned
// (malloc), their digits every other word.
template <Digits kDigits>
[[gnu::always_inline]] inline void convert_cluster_digits(const PointScratch& section) {
  static_assert(kTextRecord == 2 * sizeof(std::uint64_t));
#if SPHGRID_CLUSTER_TEXTS_X86
  if constexpr (kDigits == Digits::vbmi) {
    convert_cluster_digits_vbmi(section);
    return;
  }
#endif
  const std::uint32_t* __restrict millionths = section.cluster_millionths.get();
  auto* __restrict digit_words = reinterpret_cast<std::uint64_t*>(section.texts.get());
  const std::int32_t clusters = section.columns.cluster_count;
  for (std::int32_t c = 0; c < clusters; ++c) {
    digit_words[2 * (c + 1)] = kDigits == Digits::table ? one_digit_fixed6_word(millionths[c])
                                                        : one_digit_fixed6_word_arithmetic(millionths[c]);
  }
}

template <Digits kDigits>
[[gnu::always_inline]] inline bool print_cluster_texts_as(const PointScratch& section, double sin_theta) {
  if (!quick_roundings_settle_clusters(section, sin_theta) && !exact_roundings_settle_clusters(section, sin_theta)) {
    return false;
  }
  convert_cluster_digits<kDigits>(section);
  return true;
}

bool print_cluster_texts_baseline(const PointScratch& section, double sin_theta) {
  return print_cluster_texts_as<Digits::table>(section, sin_theta);
}

void convert_cluster_digits_baseline(const PointScratch& section) { convert_cluster_digits<Digits::table>(section); }

#if SPHGRID_CLUSTER_TEXTS_X86
[[gnu::target("avx2")]] bool print_cluster_texts_avx2(const PointScratch& section, double sin_theta) {
  return print_cluster_texts_as<Digits::arithmetic>(section, sin_theta);
}

[[gnu::target("avx2")]] void convert_cluster_digits_avx2(const PointScratch& section) {
  convert_cluster_digits<Digits::arithmetic>(section);
}

[[SPHGRID_VBMI_DIGITS_TARGET]] bool print_cluster_texts_avx512(const PointScratch& section, double sin_theta) {
  return print_cluster_texts_as<Digits::vbmi>(section, sin_theta);
}
#endif

}  // namespace

void print_cluster_digits(const PointScratch& scratch) noexcept {
#if SPHGRID_CLUSTER_TEXTS_X86
  if (scratch.form == WriterForm::avx512_vbmi) return convert_cluster_digits_vbmi(scratch);
  if (scratch.form == WriterForm::avx2) return convert_cluster_digits_avx2(scratch);
#endif
  convert_cluster_digits_baseline(scratch);
}

bool print_cluster_texts(const PointScratch& scratch, double sin_theta) noexcept {
#if SPHGRID_CLUSTER_TEXTS_X86
  if (scratch.form == WriterForm::avx512_vbmi) return print_cluster_texts_avx512(scratch, sin_theta);
  if (scratch.form == WriterForm::avx2) return print_cluster_texts_avx2(scratch, sin_theta);
#endif
  return print_cluster_texts_baseline(scratch, sin_theta);
}

}  // namespace sphgrid::detail
