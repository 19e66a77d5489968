// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Written from the formulas alone, sharing no code with the grid library.
#include "reference/plain_grid_file.h"

#include <cmath>
#include <cstdlib>

namespace plain {

// Prints two header lines, then N * N points, then N * N theta values, which wait in a table
// because they follow all the points.
bool write_plain_grid_file(std::FILE* stream, std::int32_t B) {
  const std::int32_t N = B + B;
  // Equals N * N: 2147395600 at B = 23170, just within 32 bits.
  const std::int32_t count = (B * B) * 4;
  // The extra element keeps B = 0 from requesting zero bytes, for which calloc may return null.
  auto* table = static_cast<double*>(std::calloc(static_cast<std::size_t>(count) + 1, sizeof(double)));
  if (table == nullptr) return false;
  std::fprintf(stream, "%d\n", 1);
  std::fprintf(stream, "%d\n", N);
  for (std::int32_t i = 0; i < N; ++i) {
    for (std::int32_t j = 0; j < N; ++j) {
      // Half steps keep rows off the poles: B = 1 gives pi/4 and 3pi/4.
      const double theta = static_cast<double>(2 * i + 1) * 3.14159265358979 / static_cast<double>(B << 2);
      const double phi = static_cast<double>(j) * 6.283185307179586 / static_cast<double>(N);
      table[(i * B) * 2 + j] = theta;
      std::fprintf(stream, "%f %f %f\n", std::cos(phi) * std::sin(theta), std::sin(phi) * std::sin(theta),
                   std::cos(theta));
    }
  }
  for (std::int32_t k = 0; k < count; ++k) std::fprintf(stream, "%f\n", table[k]);
  std::free(table);
  return true;
}

std::string plain_grid_file(std::int32_t B) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* stream = open_memstream(&data, &size);
  write_plain_grid_file(stream, B);
  // Closing flushes the stream and settles data and size, so the string is built only afterwards.
  std::fclose(stream);
  std::string text(data, size);
  std::free(data);
  return text;
}

}  // namespace plain
