// Each point's x and y are a column's cos phi or sin phi times the row's
// sin theta, which is positive. So their text is a sign and the text of
// |cos phi| or |sin phi| times sin theta. The azimuths are symmetric, so
// the 2N column values hold far fewer distinct magnitudes, and a row needs
// each distinct one printed only once. Equality is exact: the same double
// gives the same product and the same text. Internal to gridfile.
#pragma once

#include <cstdint>

#include "grid/grid.h"

namespace sphgrid::detail {

// A column's slot: the index of its magnitude, and bit 31 set for a negative value.
inline constexpr std::uint32_t kNegativeSlot = 0x80000000u;

struct ColumnMagnitudes {
  double* magnitudes;     // distinct values of |cos phi(j)| and |sin phi(j)|
  std::uint32_t* x_slot;  // per column, the slot of cos phi(j)
  std::uint32_t* y_slot;  // per column, the slot of sin phi(j)
  std::int32_t count;     // number of distinct magnitudes
};

// Returns false when the memory cannot be had.
bool make_column_magnitudes(const SamplingGrid& grid, ColumnMagnitudes* columns);

void release_column_magnitudes(ColumnMagnitudes* columns);

}  // namespace sphgrid::detail
