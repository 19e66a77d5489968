// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The point section.
//
// Sines and cosines depend on one row or one column only, so they are
// computed once each. A row prints the distinct column magnitudes times its
// sin theta (in practice once per cluster of near-equal magnitudes), each
// with and without a minus sign; every cell is then three copies: x, y and
// the row's z.
#include "point_lines.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "column_magnitudes.h"
#include "fixed6_inline.h"

namespace sphgrid::detail {
namespace {

// Every copy moves kCopySize bytes, what follows overwriting the excess.
constexpr std::size_t kCopySize = kCopySlack;
// The longest point line, two signed coordinates with their spaces and a
// signed z with its line feed, plus the excess of its last copy.
constexpr std::size_t kPointLineRoom = 10 + 10 + kCopySize;
static_assert(kPointLineRoom <= kMaxReservation, "a point line is one reservation");
// A coordinate text ("-d.dddddd ", 10 bytes, from one byte before its record)
// and z's line ("-d.dddddd\n") each fit in the one copy that moves them, and
// a copy from a record's start reads at most to the next record's start.
static_assert(10 <= kCopySize && kCopySize == kTextRecord && sizeof(NumberLine::text) >= kCopySize);

// Bytes of the text records for count indexes: the unused record 0 holds
// the first record's minus sign, and a copy from the last record's start
// reads its whole kCopySize bytes.
std::size_t text_records_bytes(std::int32_t count) { return kTextRecord * (static_cast<std::size_t>(count) + 1); }

// The parts of every record that no row changes: the minus sign before it
// and the space after its digits.
void set_record_frames(char* texts, std::int32_t count) {
  for (std::int32_t index = 0; index < count; ++index) {
    texts[signed_slot(index, true)] = '-';
    texts[signed_slot(index, false) + 8] = ' ';
  }
}

void set_record_digits(char* texts, std::int32_t index, std::uint64_t digits) {
  std::memcpy(texts + signed_slot(index, false), &digits, 8);
}

// The quick rounding of every cluster end, in one pass that GCC vectorises
// (-fopt-info-vec-optimized reports it), with the same three helpers as the
// single rounding.
void round_cluster_ends(const PointScratch& section, double sin_theta) {
  const double* __restrict ends = section.columns.cluster_ends;
  double* __restrict shifted = section.shifted;
  double* __restrict tie_distance = section.tie_distance;
  for (std::int32_t n = 0; n < 2 * section.columns.cluster_count; ++n) {
    const double scaled = ends[n] * sin_theta * 1e6;
    shifted[n] = shifted_for_rounding(scaled);
    tie_distance[n] = distance_from_tie(scaled, shifted[n]);
  }
}

// The rounding of cluster end n from the vectorised pass, or exactly
// where that pass found it near a tie.
std::uint32_t cluster_end_millionths(const double* ends, const double* shifted, const double* tie_distance,
                                     double sin_theta, std::int32_t n) {
  if (tie_distance[n] <= kTieMargin) return small_millionths(ends[n] * sin_theta);
  return rounded_millionths(shifted[n]);
}

// Prints each cluster once. Returns false, with the texts unfinished, if
// some cluster's ends print differently. The roundings are settled first and
// converted in a loop of their own, which has no branch and so keeps many
// conversions in flight at once.
bool print_cluster_texts(const PointScratch& section, double sin_theta) {
  round_cluster_ends(section, sin_theta);
  // Local copies: the text stores below may not be taken to change them.
  const double* ends = section.columns.cluster_ends;
  const double* shifted = section.shifted;
  const double* tie_distance = section.tie_distance;
  std::uint32_t* millionths = section.cluster_millionths.get();
  char* texts = section.texts.get();
  const std::int32_t clusters = section.columns.cluster_count;
  for (std::int32_t c = 0; c < clusters; ++c) {
    const std::uint32_t first = cluster_end_millionths(ends, shifted, tie_distance, sin_theta, 2 * c);
    if (cluster_end_millionths(ends, shifted, tie_distance, sin_theta, 2 * c + 1) != first) return false;
    millionths[c] = first;
  }
  for (std::int32_t c = 0; c < clusters; ++c) set_record_digits(texts, c, one_digit_fixed6_word(millionths[c]));
  return true;
}

void print_magnitude_texts(const PointScratch& section, double sin_theta) {
  for (std::int32_t m = 0; m < section.columns.magnitude_count; ++m) {
    set_record_digits(section.texts.get(), m, small_fixed6_word(section.columns.magnitudes[m] * sin_theta));
  }
}

// Lines for columns [first, end) of a row, into room known to be there.
char* append_point_lines(char* out, const ColumnSlot* slots, const char* texts, const NumberLine& z,
                         std::int32_t first, std::int32_t end) {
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

}  // namespace

void write_point_row(BlockWriter& writer, const SamplingGrid& grid, const PointScratch& scratch, AngleTable* table,
                     std::int32_t i) {
  if (table != nullptr) record_row_angles(grid, *table, i);
  const RowFactors factors = row_factors(grid, i);
  const double sin_theta = factors.sin_theta;
  // Rounding rarely splits a cluster; that row prints every magnitude.
  const bool by_cluster = print_cluster_texts(scratch, sin_theta);
  if (!by_cluster) print_magnitude_texts(scratch, sin_theta);
  const ColumnSlot* slots = by_cluster ? scratch.columns.by_cluster : scratch.columns.by_magnitude;
  // |cos theta| <= 1, so z's line fits one copy.
  const NumberLine z = number_line(factors.cos_theta);
  for (std::int32_t j = 0; j < grid.N;) {
    char* out = reserve(writer, kPointLineRoom);
    const auto lines = static_cast<std::int32_t>(std::min<std::size_t>(
        static_cast<std::size_t>(grid.N - j), room(writer) / kPointLineRoom));
    mark_staged(writer, append_point_lines(out, slots, scratch.texts.get(), z, j, j + lines));
    j += lines;
  }
}

bool prepare_point_scratch(const SamplingGrid& grid, double cluster_width, PointScratch& scratch) {
  scratch = PointScratch{};
  if (grid.N == 0) return true;
  if (!make_column_magnitudes(grid, cluster_width, scratch.columns)) return false;
  const auto ends = 2 * static_cast<std::size_t>(scratch.columns.cluster_count);
  scratch.rounding.reset(static_cast<double*>(std::malloc(2 * ends * sizeof(double))));
  scratch.cluster_millionths.reset(static_cast<std::uint32_t*>(
      std::malloc(static_cast<std::size_t>(scratch.columns.cluster_count) * sizeof(std::uint32_t))));
  // Zeroed, so that the bytes past each text that the copies carry are defined.
  scratch.texts.reset(static_cast<char*>(std::calloc(text_records_bytes(scratch.columns.magnitude_count), 1)));
  if (scratch.rounding == nullptr || scratch.cluster_millionths == nullptr || scratch.texts == nullptr) {
    scratch = PointScratch{};
    return false;
  }
  set_record_frames(scratch.texts.get(), scratch.columns.magnitude_count);
  scratch.shifted = scratch.rounding.get();
  scratch.tie_distance = scratch.rounding.get() + ends;
  return true;
}

}  // namespace sphgrid::detail
