// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// libFuzzer target: append_fixed6 must print every double exactly as
// snprintf("%f") does. Each input is read as a double, and also folded into
// [-1, 1] and (0, pi) so that the quick path of the grid's ranges is hit often.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sphgrid/gridfile/gridfile.h"

namespace {

void check(double value) {
  char ours[sphgrid::kFixed6MaxLength + 1];
  char theirs[sphgrid::kFixed6MaxLength + 8];
  const auto length = static_cast<std::size_t>(sphgrid::append_fixed6(ours, value) - ours);
  const int expected = std::snprintf(theirs, sizeof theirs, "%f", value);
  if (length != static_cast<std::size_t>(expected) || std::memcmp(ours, theirs, length) != 0) {
    ours[length] = '\0';
    std::fprintf(stderr, "mismatch for %a: ours %s, snprintf %s\n", value, ours, theirs);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < sizeof(double)) return 0;
  double value;
  std::memcpy(&value, data, sizeof value);
  check(value);
  if (std::isfinite(value)) {
    const double unit = std::fmod(value, 1.0);
    check(unit);
    check(std::fabs(unit) * 3.14159265358979);
  }
  return 0;
}
