/*
 * Finds the distinct magnitudes among the cosines and sines of the column azimuths and gives each
 * column two slots into that table. make_column_magnitudes gathers the values, each with a pointer
 * to its destination slot, so assign_slots can sort them by magnitude and still write every result
 * to its own column. release_column_magnitudes frees what the struct owns.
 */
#include "gridfile/column_magnitudes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace sphgrid::detail {
namespace {

// One column value on its way to a slot: its magnitude and where it goes.
struct ColumnValue {
  double magnitude;
  std::uint32_t* slot;
  bool negative;
};

// Sorting makes equal magnitudes neighbours, so a comparison with the previous value finds each
// new entry. Values 0.5, -0.5 and 1 give magnitudes {0.5, 1} and slots 0, 0 | kNegativeSlot and 1.
void assign_slots(ColumnValue* values, std::size_t count, ColumnMagnitudes* columns) {
  std::sort(values, values + count,
            [](const ColumnValue& a, const ColumnValue& b) { return a.magnitude < b.magnitude; });
  std::uint32_t distinct = 0;
  for (std::size_t n = 0; n < count; ++n) {
    if (n == 0 || values[n].magnitude != values[n - 1].magnitude) columns->magnitudes[distinct++] = values[n].magnitude;
    *values[n].slot = (distinct - 1) | (values[n].negative ? kNegativeSlot : 0);
  }
  columns->count = static_cast<std::int32_t>(distinct);
}

}  // namespace

bool make_column_magnitudes(const SamplingGrid& grid, ColumnMagnitudes* columns) {
  const auto n_columns = static_cast<std::size_t>(grid.N);
  auto* magnitudes = static_cast<double*>(std::malloc(2 * n_columns * sizeof(double)));
  // Both slot arrays share this block, y starting at n_columns, so only x_slot is ever freed.
  auto* slots = static_cast<std::uint32_t*>(std::malloc(2 * n_columns * sizeof(std::uint32_t)));
  auto* values = static_cast<ColumnValue*>(std::malloc(2 * n_columns * sizeof(ColumnValue)));
  *columns = ColumnMagnitudes{magnitudes, slots, slots + n_columns, 0};
  const bool allocated = magnitudes != nullptr && slots != nullptr && values != nullptr;
  if (allocated) {
    for (std::size_t j = 0; j < n_columns; ++j) {
      const double phi = azimuth(grid, static_cast<std::int32_t>(j));
      const double cos_phi = std::cos(phi);
      const double sin_phi = std::sin(phi);
      values[2 * j] = ColumnValue{std::fabs(cos_phi), &columns->x_slot[j], std::signbit(cos_phi)};
      values[2 * j + 1] = ColumnValue{std::fabs(sin_phi), &columns->y_slot[j], std::signbit(sin_phi)};
    }
    assign_slots(values, 2 * n_columns, columns);
  }
  std::free(values);
  // Some of the pointers may be null here, which free ignores.
  if (!allocated) release_column_magnitudes(columns);
  return allocated;
}

void release_column_magnitudes(ColumnMagnitudes* columns) {
  std::free(columns->magnitudes);
  std::free(columns->x_slot);
  *columns = ColumnMagnitudes{nullptr, nullptr, nullptr, 0};
}

}  // namespace sphgrid::detail
