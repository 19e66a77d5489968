// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Internal: runs share(w) for w = 0..workers-1, each share on its own
// std::thread (the first on the calling thread), all joined before this
// returns. A thread that cannot be started has its share run on the
// calling thread afterwards, so every share runs exactly once and the
// results do not depend on how many threads there were.
#pragma once

#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

namespace sphgrid::detail {

// The end of a step that starts at unit next of units: units of cost(u)
// up to budget per worker, and at least one unit per worker.
template <class Cost>
std::int32_t step_end(std::int32_t next, std::int32_t units, std::int32_t workers, double budget, Cost cost) noexcept {
  std::int32_t end = next;
  double total = 0;
  while (end < units && (end - next < workers || total < budget * workers)) total += cost(end++);
  return end;
}

template <class Share>
void run_shares(std::int32_t workers, Share& share) noexcept {
  std::vector<std::thread> threads;
  std::vector<std::int32_t> left_over;
  try {
    threads.reserve(static_cast<std::size_t>(workers));
    left_over.reserve(static_cast<std::size_t>(workers));
  } catch (...) {
    for (std::int32_t w = 0; w < workers; ++w) share(w);
    return;
  }
  for (std::int32_t w = 1; w < workers; ++w) {
    try {
      threads.emplace_back([&share, w] { share(w); });
    } catch (...) {
      left_over.push_back(w);  // reserved: cannot throw
    }
  }
  share(0);
  for (std::thread& thread : threads) thread.join();
  for (std::int32_t w : left_over) share(w);
}

}  // namespace sphgrid::detail
