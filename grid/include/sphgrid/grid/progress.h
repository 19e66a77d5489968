// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// How far a call made of steps has come: the one progress value of every
// stepped call (the writer, the save, the reader), each of which goes
//   begin_X, X_step until X_done, finish_X.
#pragma once

#include <cstdint>

namespace sphgrid {

// Units handled so far, of the whole: bytes of a grid file written or read.
struct Progress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

}  // namespace sphgrid
