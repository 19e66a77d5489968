// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Each point's x and y are a column's cos phi or sin phi times the row's
// sin theta, which is positive. So their text is a sign and the text of
// |cos phi| or |sin phi| times sin theta. The azimuths are symmetric, so
// the 2N column values hold far fewer distinct magnitudes, and a row needs
// each distinct one printed only once. Equality is exact: the same double
// gives the same product and the same text. Internal to gridfile.
#pragma once

#include <cstdint>
#include <memory>

#include "sphgrid/grid/grid.h"

namespace sphgrid::detail {

// Most distinct magnitudes differ from a neighbour by a few ulps only, where
// the symmetric azimuths round apart. Ascending runs no wider than this form
// a cluster; since rounding is monotonic, a cluster whose smallest and
// largest member print alike prints alike throughout.
inline constexpr double kClusterWidth = 0x1p-40;

// Each row prints one text record per index (a magnitude's or a cluster's):
// kTextRecord bytes at offset kTextRecord * (index + 1) of the row's texts,
// "d.dddddd " with the minus sign of its negative text in the byte before,
// which is the last byte of the record below. A column value's slot is the
// offset of its text: the record's start for a positive value, one byte
// before for a negative one, so the slot's low bit says whether the text
// has a sign and both texts of an index are one eight-byte store away.
inline constexpr std::uint32_t kTextRecord = 16;

inline std::uint32_t signed_slot(std::int32_t index, bool negative) {
  return kTextRecord * (static_cast<std::uint32_t>(index) + 1) - (negative ? 1 : 0);
}

// The length of a slot's text with its space: 10 with a minus sign, 9 without.
inline std::uint32_t slot_text_length(std::uint32_t slot) { return 9 + (slot & 1); }

// Where one column's cos phi (x) and sin phi (y) are printed from; kept
// side by side, so that a cell reads both with one load.
struct ColumnSlot {
  std::uint32_t x;
  std::uint32_t y;
};

struct ColumnMagnitudes {
  // magnitudes (2N) then cluster_ends (4N) in one allocation.
  std::unique_ptr<double[], FreeDeleter> values;
  // by_magnitude (N) then by_cluster (N) in one allocation.
  std::unique_ptr<ColumnSlot[], FreeDeleter> slots;
  const double* magnitudes = nullptr;    // distinct values of |cos phi(j)| and |sin phi(j)|, ascending
  const double* cluster_ends = nullptr;  // smallest and largest magnitude of each cluster, in pairs
  const ColumnSlot* by_magnitude = nullptr;  // per column, slots indexing magnitudes
  const ColumnSlot* by_cluster = nullptr;    // per column, slots indexing clusters
  std::int32_t magnitude_count = 0;      // number of distinct magnitudes
  // At the real width, one cluster per distinct ideal value of
  // |cos(j pi / B)| and |sin(j pi / B)|: N/4 + 1 for an even B (the two sets
  // coincide) and N/2 + 1 for an odd one. Rounding splits the magnitudes
  // into several times as many, so a row prints one text per cluster rather
  // than one per distinct magnitude.
  std::int32_t cluster_count = 0;
};

// Groups magnitudes into clusters no wider than cluster_width (kClusterWidth
// for speed; any width gives the same text). Returns false when the memory
// cannot be had.
bool make_column_magnitudes(const SamplingGrid& grid, double cluster_width, ColumnMagnitudes& columns);

}  // namespace sphgrid::detail
