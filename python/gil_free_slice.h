// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Long calls run their steps without the GIL in slices of about 20 ms, and
// take it back between slices only, to hear signals (Ctrl-C) and call
// progress: taking it back after every step would make each step wait up
// to the switch interval whenever another Python thread is busy.
#pragma once

#include <chrono>

namespace sphgrid_python {

inline constexpr std::chrono::milliseconds kGilFreeSlice{20};

struct GilFreeSlice {
  std::chrono::steady_clock::time_point end = std::chrono::steady_clock::now() + kGilFreeSlice;
};

// Whether the slice has lasted its time: the GIL is then taken back.
inline bool slice_over(const GilFreeSlice& slice) noexcept { return std::chrono::steady_clock::now() >= slice.end; }

}  // namespace sphgrid_python
