// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Internal: runs share(w) for w = 0..workers-1, each share on its own
// std::thread (the first on the calling thread), all joined before this
// returns, for any count. A thread that cannot be started has its share run
// on the calling thread, so every share runs exactly once and the results do
// not depend on how many threads there were.
#pragma once

#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace sphgrid::detail {

template <class Share>
void run_shares(std::int32_t workers, const Share& share) noexcept {
  if (workers <= 1) {
    share(0);
    return;
  }
  std::vector<std::thread> threads;
  std::vector<std::int32_t> left_over;
  try {
    threads.reserve(static_cast<std::size_t>(workers - 1));
    left_over.reserve(static_cast<std::size_t>(workers - 1));
  } catch (...) {
    // No room for the handles: the calling thread does every share.
    for (std::int32_t w = 0; w < workers; ++w) share(w);
    return;
  }
  for (std::int32_t w = 1; w < workers; ++w) {
    try {
      threads.emplace_back([&share, w] { share(w); });
    } catch (...) {
      left_over.push_back(w);  // reserved above, so this cannot throw
    }
  }
  share(0);
  for (std::int32_t w : left_over) share(w);
  for (std::thread& thread : threads) thread.join();
}

}  // namespace sphgrid::detail
