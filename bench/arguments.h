// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The benchmarks' reading of their numeric arguments: a whole decimal
// number within a range, or a refusal (so that --help or a typo prints the
// usage line rather than running with B = 0).
#pragma once

#include <cerrno>
#include <cstdlib>

namespace sphgrid_bench {

// Whether text is a whole decimal integer from low to high; if so, *value.
inline bool read_integer(const char* text, long long low, long long high, long long* value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const long long number = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || number < low || number > high) return false;
  *value = number;
  return true;
}

}  // namespace sphgrid_bench
