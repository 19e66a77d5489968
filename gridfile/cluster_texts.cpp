// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
//
// The quick path is a few passes without branches, which the compiler
// vectorises: on x86-64 for the baseline (SSE2), for AVX2 and for AVX-512,
// picked at run time. Its digits come from a table in the baseline form
// and from plain arithmetic in the others, where eight or sixteen
// conversions run side by side. Clusters near a tie are settled exactly,
// one at a time.
#include "cluster_texts.h"

#include <bit>
#include <cstdint>

#include "fixed6_inline.h"
#include "point_lines.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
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

// Each cluster's digits into its record: the records are 16-byte aligned
// (malloc), their digits every other word.
template <bool kArithmeticDigits>
[[gnu::always_inline]] inline void convert_cluster_digits(const PointScratch& section) {
  static_assert(kTextRecord == 2 * sizeof(std::uint64_t));
  const std::uint32_t* __restrict millionths = section.cluster_millionths.get();
  auto* __restrict digit_words = reinterpret_cast<std::uint64_t*>(section.texts.get());
  const std::int32_t clusters = section.columns.cluster_count;
  for (std::int32_t c = 0; c < clusters; ++c) {
    digit_words[2 * (c + 1)] = kArithmeticDigits ? one_digit_fixed6_word_arithmetic(millionths[c])
                                                 : one_digit_fixed6_word(millionths[c]);
  }
}

template <bool kArithmeticDigits>
[[gnu::always_inline]] inline bool print_cluster_texts_as(const PointScratch& section, double sin_theta) {
  if (!quick_roundings_settle_clusters(section, sin_theta) && !exact_roundings_settle_clusters(section, sin_theta)) {
    return false;
  }
  convert_cluster_digits<kArithmeticDigits>(section);
  return true;
}

bool print_cluster_texts_baseline(const PointScratch& section, double sin_theta) {
  return print_cluster_texts_as<false>(section, sin_theta);
}

#if SPHGRID_CLUSTER_TEXTS_X86
[[gnu::target("avx2")]] bool print_cluster_texts_avx2(const PointScratch& section, double sin_theta) {
  return print_cluster_texts_as<true>(section, sin_theta);
}

// 512-bit vectors, which the compiler uses only when asked.
[[gnu::target("avx512f,avx512vl,avx512bw,avx512dq,prefer-vector-width=512")]] bool print_cluster_texts_avx512(
    const PointScratch& section, double sin_theta) {
  return print_cluster_texts_as<true>(section, sin_theta);
}
#endif

}  // namespace

ClusterTextsForm best_cluster_texts_form() noexcept {
#if SPHGRID_CLUSTER_TEXTS_X86
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512dq")) {
    return ClusterTextsForm::avx512;
  }
  if (__builtin_cpu_supports("avx2")) return ClusterTextsForm::avx2;
#endif
  return ClusterTextsForm::baseline;
}

bool print_cluster_texts(const PointScratch& scratch, double sin_theta, ClusterTextsForm form) noexcept {
#if SPHGRID_CLUSTER_TEXTS_X86
  if (form == ClusterTextsForm::avx512) return print_cluster_texts_avx512(scratch, sin_theta);
  if (form == ClusterTextsForm::avx2) return print_cluster_texts_avx2(scratch, sin_theta);
#else
  static_cast<void>(form);
#endif
  return print_cluster_texts_baseline(scratch, sin_theta);
}

}  // namespace sphgrid::detail
