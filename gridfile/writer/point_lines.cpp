// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The point section.
//
// Sines and cosines depend on one row or one column only, so they are
// computed once each. A row prints the distinct column magnitudes times its
// sin theta (in practice once per cluster of near-equal magnitudes, see
// cluster_texts.h), each with and without a minus sign; every cell's line is
// then put together from two of those texts and the row's z (point_cells.h).
#include "point_lines.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cluster_texts.h"
#include "column_magnitudes.h"
#include "fixed6_inline.h"
#include "point_cells.h"
#include "writer_internals.h"

namespace sphgrid::detail {
namespace {

static_assert(kPointLineRoom <= kMaxReservation, "a point line is one reservation");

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

void print_magnitude_texts(const PointScratch& section, double sin_theta) {
  for (std::int32_t m = 0; m < section.columns.magnitude_count; ++m) {
    set_record_digits(section.texts.get(), m, small_fixed6_word(section.columns.magnitudes[m] * sin_theta));
  }
}

// Members m of a cluster [low, high] print the doubles fl(m s), which lie in
// [a, b] = [fl(low s), fl(high s)] for the row's 0 < s <= 1, where
// b - a <= (high - low) + 2^-53. The quick rounding computes A = fl(a 10^6),
// within 2^-32 of a 10^6 (see kQuickMagnitudeLimit). So when A lies farther
// than kTieMargin + (high - low + 2^-52) 10^6 from every tie, the members'
// exact products times 10^6 all lie between the same two ties as A, and the
// whole cluster prints as A rounds. (kTieMargin, 2^-30, is four times that
// error, which leaves room for this sum's own rounding.)
double cluster_margin(const ColumnMagnitudes& columns) {
  double widest = 0.0;
  for (std::int32_t c = 0; c < columns.cluster_count; ++c) {
    widest = std::max(widest, columns.cluster_ends[2 * c + 1] - columns.cluster_ends[2 * c]);
  }
  return kTieMargin + (widest + 0x1p-52) * 1e6;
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
    mark_staged(writer, append_point_lines(out, slots, scratch.sign_runs.get(), scratch.sign_run_count,
                                           scratch.texts.get(), z, j, j + lines,
                                           scratch.form == WriterForm::avx512_vbmi));
    j += lines;
  }
}

bool prepare_point_scratch_clustered(const SamplingGrid& grid, double cluster_width, PointScratch& scratch) {
  scratch = PointScratch{};
  if (grid.N == 0) return true;
  if (!make_column_magnitudes(grid, cluster_width, scratch.columns)) return false;
  scratch.cluster_millionths.reset(static_cast<std::uint32_t*>(
      std::malloc(static_cast<std::size_t>(scratch.columns.cluster_count) * sizeof(std::uint32_t))));
  // Zeroed, so that the bytes past each text that the copies carry are defined.
  scratch.texts.reset(static_cast<char*>(std::calloc(text_records_bytes(scratch.columns.magnitude_count), 1)));
  scratch.sign_runs.reset(static_cast<SignRun*>(std::malloc(static_cast<std::size_t>(grid.N) * sizeof(SignRun))));
  if (scratch.cluster_millionths == nullptr || scratch.texts == nullptr || scratch.sign_runs == nullptr) {
    scratch = PointScratch{};
    return false;
  }
  set_record_frames(scratch.texts.get(), scratch.columns.magnitude_count);
  scratch.cluster_margin = cluster_margin(scratch.columns);
  scratch.form = writer_form();
  // Both slot tables give a column the same signs.
  scratch.sign_run_count = make_sign_runs(scratch.columns.by_cluster, grid.N, scratch.sign_runs.get());
  return true;
}

bool prepare_point_scratch(const SamplingGrid& grid, PointScratch& scratch) {
  return prepare_point_scratch_clustered(grid, kClusterWidth, scratch);
}

}  // namespace sphgrid::detail
