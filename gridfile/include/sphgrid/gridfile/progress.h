// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// How far a grid file's writing or reading has come.
#pragma once

#include <cstdint>

namespace sphgrid {

// Bytes of a grid file handled so far, of its whole size.
struct Progress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

}  // namespace sphgrid
