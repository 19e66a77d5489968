// The grid file: its number format and the writer that produces it.
//
// File layout for a grid of side N:
//   1
//   N
//   N*N point lines "x y z", rows outer, columns inner
//   N*N angle lines "theta", one per angle table entry
// Every number is printed as "%f" prints it in the C locale; lines end in "\n".
#pragma once

#include <cstdio>

#include "grid/grid.h"

namespace sphgrid {

// Longest "%f" text of a double: sign, 309 integer digits, point, 6 decimals.
inline constexpr int kFixed6MaxLength = 317;

// Writes value exactly as printf("%f") does in the C locale, whatever the
// current locale, and returns the end of the text (no terminator is written).
// out must have room for kFixed6MaxLength characters.
char* append_fixed6(char* out, double value);

// The grid file writer: writes the whole grid file for grid into stream
// through a GridFileWriter, filling table (created for grid) with each
// cell's polar angle on the way.
// Returns 0, or the errno of the first write that failed; writing stops there.
// The stream is left open and is not flushed.
int write_grid_file(std::FILE* stream, const SamplingGrid& grid, AngleTable& table);

}  // namespace sphgrid
