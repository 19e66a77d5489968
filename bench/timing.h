// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The benchmarks' timing: the best of three calls, and the median of rounds.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace sphgrid_bench {

// The shortest of three calls, in seconds.
template <class Call>
double best_of_three(Call&& call) {
  double best = 1e300;
  for (int k = 0; k < 3; ++k) {
    const auto start = std::chrono::steady_clock::now();
    call();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

}  // namespace sphgrid_bench
