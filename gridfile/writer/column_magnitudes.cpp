// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
#include "column_magnitudes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace sphgrid::detail {
namespace {

// One column value on its way to its slots.
struct ColumnValue {
  double magnitude;
  bool negative;
  std::int32_t column;
  bool is_sine;
};

std::uint32_t& slot_of(ColumnSlot* slots, const ColumnValue& value) {
  return value.is_sine ? slots[value.column].y : slots[value.column].x;
}

// Sorts the values, keeps each distinct magnitude once and groups the
// magnitudes into clusters; every value gets both of its slots.
struct SlotTables {
  double* magnitudes;
  double* cluster_ends;
  ColumnSlot* by_magnitude;
  ColumnSlot* by_cluster;
};

void assign_slots(ColumnValue* values, std::size_t count, double cluster_width, const SlotTables& out,
                  ColumnMagnitudes& columns) {
  std::sort(values, values + count,
            [](const ColumnValue& a, const ColumnValue& b) { return a.magnitude < b.magnitude; });
  std::int32_t distinct = 0;
  std::int32_t clusters = 0;
  for (std::size_t n = 0; n < count; ++n) {
    const double magnitude = values[n].magnitude;
    if (distinct == 0 || magnitude != out.magnitudes[distinct - 1]) {
      // A new cluster opens at its smallest magnitude; the latest magnitude
      // is always the current cluster's largest.
      if (clusters == 0 || magnitude - out.cluster_ends[2 * clusters - 2] > cluster_width) {
        out.cluster_ends[2 * clusters++] = magnitude;
      }
      out.cluster_ends[2 * clusters - 1] = magnitude;
      out.magnitudes[distinct++] = magnitude;
    }
    slot_of(out.by_magnitude, values[n]) = signed_slot(distinct - 1, values[n].negative);
    slot_of(out.by_cluster, values[n]) = signed_slot(clusters - 1, values[n].negative);
  }
  columns.magnitude_count = distinct;
  columns.cluster_count = clusters;
}

}  // namespace


bool make_column_magnitudes(const SamplingGrid& grid, double cluster_width, ColumnMagnitudes& columns) {
  columns = ColumnMagnitudes{};
  const auto n_columns = static_cast<std::size_t>(grid.N);
  // The distinct magnitudes, at most 2N, then the ends of as many clusters.
  columns.values.reset(static_cast<double*>(std::malloc(6 * n_columns * sizeof(double))));
  columns.slots.reset(static_cast<ColumnSlot*>(std::malloc(2 * n_columns * sizeof(ColumnSlot))));
  const std::unique_ptr<ColumnValue[], FreeDeleter> values(
      static_cast<ColumnValue*>(std::malloc(2 * n_columns * sizeof(ColumnValue))));
  if (columns.values == nullptr || columns.slots == nullptr || values == nullptr) {
    columns = ColumnMagnitudes{};
    return false;
  }
  const SlotTables out{columns.values.get(), columns.values.get() + 2 * n_columns, columns.slots.get(),
                       columns.slots.get() + n_columns};
  for (std::size_t j = 0; j < n_columns; ++j) {
    const auto column = static_cast<std::int32_t>(j);
    const ColumnFactors factors = column_factors(grid, column);
    values[2 * j] = ColumnValue{std::fabs(factors.cos_phi), std::signbit(factors.cos_phi), column, false};
    values[2 * j + 1] = ColumnValue{std::fabs(factors.sin_phi), std::signbit(factors.sin_phi), column, true};
  }
  assign_slots(values.get(), 2 * n_columns, cluster_width, out, columns);
  columns.magnitudes = out.magnitudes;
  columns.cluster_ends = out.cluster_ends;
  columns.by_magnitude = out.by_magnitude;
  columns.by_cluster = out.by_cluster;
  return true;
}

}  // namespace sphgrid::detail
