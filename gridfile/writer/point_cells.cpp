// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
#include "point_cells.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define SPHGRID_POINT_LINES_VBMI 1
#else
#define SPHGRID_POINT_LINES_VBMI 0
#endif

namespace sphgrid::detail {
namespace {

// A coordinate text ("-d.dddddd ", 10 bytes, from one byte before its record)
// and z's line ("-d.dddddd\n") each fit in the one copy that moves them, and
// a copy from a record's start reads at most to the next record's start.
static_assert(10 <= kCopySize && kCopySize == kTextRecord && sizeof(NumberLine::text) >= kCopySize);

std::uint32_t sign_pattern(const ColumnSlot& slot) { return (slot.x & 1) | ((slot.y & 1) << 1); }

#if defined(__SSE2__)

__m128i load16(const char* text) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(text)); }

// Lines of one run, whose x and y texts are kX and kY bytes long (9, or 10
// with a minus sign). A line's first 16 bytes are x's text and y's first
// 16 - kX bytes; the next 16 are the rest of y's text and then z's line.
// Both stores reach past the line's end (at most 30 bytes), into room the
// next line overwrites.
struct Sse2Lines {
  template <int kX, int kY>
  static char* append_run(char* out, const ColumnSlot* slots, const char* texts, const NumberLine& z,
                          std::int32_t first, std::int32_t end) noexcept;
};

template <int kX, int kY>
char* Sse2Lines::append_run(char* out, const ColumnSlot* slots, const char* texts, const NumberLine& z,
                            std::int32_t first, std::int32_t end) noexcept {
  static_assert(kX + kY >= 16 && kX + kY + 10 <= 32);
  constexpr int kYRest = kX + kY - 16;  // y's bytes in the second half
  const __m128i x_mask = _mm_srli_si128(_mm_set1_epi8(-1), 16 - kX);
  const __m128i y_rest_mask = _mm_srli_si128(_mm_set1_epi8(-1), 16 - kYRest);
  const __m128i z_part = _mm_slli_si128(load16(z.text), kYRest);
  const std::size_t line_length = kX + kY + z.length;
  for (std::int32_t j = first; j < end; ++j) {
    const __m128i x = load16(texts + slots[j].x);
    const __m128i y = load16(texts + slots[j].y);
    const __m128i head = _mm_or_si128(_mm_and_si128(x, x_mask), _mm_slli_si128(y, kX));
    const __m128i tail = _mm_or_si128(_mm_and_si128(_mm_srli_si128(y, 16 - kX), y_rest_mask), z_part);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), head);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), tail);
    out += line_length;
  }
  return out;
}

// The lines of one run by Form, whose append_run is made for each of the
// four sign patterns (x's text 9 or 10 bytes, y's too).
template <typename Form>
char* append_run_lines(std::uint32_t pattern, char* out, const ColumnSlot* slots, const char* texts,
                       const NumberLine& z, std::int32_t first, std::int32_t end) noexcept {
  switch (pattern) {
    case 0: return Form::template append_run<9, 9>(out, slots, texts, z, first, end);
    case 1: return Form::template append_run<10, 9>(out, slots, texts, z, first, end);
    case 2: return Form::template append_run<9, 10>(out, slots, texts, z, first, end);
    default: return Form::template append_run<10, 10>(out, slots, texts, z, first, end);
  }
}

#endif

#if SPHGRID_POINT_LINES_VBMI
#define SPHGRID_VBMI_TARGET gnu::target("avx512f,avx512vl,avx512bw,avx512vbmi")

// The same with AVX-512 VBMI: x's and y's records side by side in one
// 32-byte register, and one byte permutation of them and z's line gives the
// whole line, stored at once.
struct VbmiLines {
  template <int kX, int kY>
  [[SPHGRID_VBMI_TARGET]] static char* append_run(char* out, const ColumnSlot* slots, const char* texts,
                                                  const NumberLine& z, std::int32_t first, std::int32_t end) noexcept;
};

template <int kX, int kY>
[[SPHGRID_VBMI_TARGET]] char* VbmiLines::append_run(char* out, const ColumnSlot* slots, const char* texts,
                                                    const NumberLine& z, std::int32_t first,
                                                    std::int32_t end) noexcept {
  static_assert(kX + kY + 10 <= 32);
  // Byte p of the line: x's byte p, y's byte p - kX (from the upper half),
  // then z's byte p - kX - kY (32 up: the second source).
  alignas(32) std::uint8_t order[32];
  for (int p = 0; p < 32; ++p) order[p] = static_cast<std::uint8_t>(p < kX ? p : p < kX + kY ? 16 + p - kX : 32 + p - kX - kY);
  const __m256i permutation = _mm256_load_si256(reinterpret_cast<const __m256i*>(order));
  const __m256i z_line = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(z.text)));
  const std::size_t line_length = kX + kY + z.length;
  for (std::int32_t j = first; j < end; ++j) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(texts + slots[j].x));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(texts + slots[j].y));
    const __m256i records = _mm256_inserti128_si256(_mm256_castsi128_si256(x), y, 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permutex2var_epi8(records, permutation, z_line));
    out += line_length;
  }
  return out;
}
#endif

}  // namespace

std::int32_t make_sign_runs(const ColumnSlot* slots, std::int32_t N, SignRun* runs) noexcept {
  std::int32_t count = 0;
  for (std::int32_t j = 0; j < N; ++j) {
    const std::uint32_t pattern = sign_pattern(slots[j]);
    if (count > 0 && runs[count - 1].pattern == pattern) {
      runs[count - 1].end = j + 1;
    } else {
      runs[count++] = SignRun{j + 1, pattern};
    }
  }
  return count;
}

char* append_point_lines_portable(char* out, const ColumnSlot* slots, const char* texts, const NumberLine& z,
                                  std::int32_t first, std::int32_t end) noexcept {
  // Local copies, so that the stores into the block are not taken to change them.
  char z_copy[kCopySize];
  std::memcpy(z_copy, z.text, kCopySize);
  const std::size_t z_length = z.length;
  // The line's three parts are placed from its start, and out moves once per
  // line: a chain of one add per line instead of three dependent steps.
  for (std::int32_t j = first; j < end; ++j) {
    const std::uint32_t x = slots[j].x;
    const std::uint32_t y = slots[j].y;
    const std::size_t x_length = slot_text_length(x);
    const std::size_t xy_length = x_length + slot_text_length(y);
    std::memcpy(out, texts + x, kCopySize);
    std::memcpy(out + x_length, texts + y, kCopySize);
    std::memcpy(out + xy_length, z_copy, kCopySize);
    out += xy_length + z_length;
  }
  return out;
}

char* append_point_lines(char* out, const ColumnSlot* slots, const SignRun* runs, std::int32_t run_count,
                         const char* texts, const NumberLine& z, std::int32_t first, std::int32_t end,
                         bool with_vbmi) noexcept {
#if defined(__SSE2__)
  // The run holding first, then each run in turn up to end.
  const SignRun* run = std::upper_bound(runs, runs + run_count, first,
                                        [](std::int32_t column, const SignRun& r) { return column < r.end; });
  for (std::int32_t j = first; j < end; ++run) {
    const std::int32_t stop = std::min(end, run->end);
#if SPHGRID_POINT_LINES_VBMI
    out = with_vbmi ? append_run_lines<VbmiLines>(run->pattern, out, slots, texts, z, j, stop)
                    : append_run_lines<Sse2Lines>(run->pattern, out, slots, texts, z, j, stop);
#else
    static_cast<void>(with_vbmi);
    out = append_run_lines<Sse2Lines>(run->pattern, out, slots, texts, z, j, stop);
#endif
    j = stop;
  }
  return out;
#else
  static_cast<void>(runs);
  static_cast<void>(run_count);
  static_cast<void>(with_vbmi);
  return append_point_lines_portable(out, slots, texts, z, first, end);
#endif
}

}  // namespace sphgrid::detail
