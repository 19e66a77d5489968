// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The grid file produced the plain way: every formula evaluated per cell,
// every line printed with fprintf. Slow and obviously right; the fast writer
// is proven against it, and the benchmarks measure against it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace plain {

// Writes the grid file for B (0 <= B <= 23170) and returns false if the
// angle table cannot be allocated.
bool write_plain_grid_file(std::FILE* stream, std::int32_t B);

// The same file as a string, for comparisons in tests.
std::string plain_grid_file(std::int32_t B);

}  // namespace plain
