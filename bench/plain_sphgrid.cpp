// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// sphgrid_plain B fichier: the grid file written the plain way (fprintf per
// line, sine and cosine per cell), the baseline the benchmarks compare with.
#include <cstdio>
#include <cstdlib>

#include "reference/plain_grid_file.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("Usage : sphgrid_plain B fichier\n", stderr);
    return 1;
  }
  std::FILE* output = std::fopen(argv[2], "w");
  if (output == nullptr) return 1;
  const bool written = plain::write_plain_grid_file(output, static_cast<std::int32_t>(std::atoi(argv[1])));
  return std::fclose(output) == 0 && written ? 0 : 1;
}
