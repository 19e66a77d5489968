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
#include <memory>
#include <new>
#include <thread>

namespace sphgrid::detail {

template <class Share>
void run_shares(std::int32_t workers, const Share& share) noexcept {
  const auto helpers = static_cast<std::size_t>(workers > 1 ? workers - 1 : 0);
  // Default-constructed handles start nothing; a slot still not joinable
  // after the starts is a share the calling thread runs itself.
  const std::unique_ptr<std::thread[]> threads(helpers > 0 ? new (std::nothrow) std::thread[helpers] : nullptr);
  for (std::size_t slot = 0; threads && slot < helpers; ++slot) {
    const auto w = static_cast<std::int32_t>(slot + 1);
    // std::thread reports a thread it cannot start only by throwing
    // std::system_error; that share is left to the calling thread.
    try {
      threads[slot] = std::thread([&share, w] { share(w); });
    } catch (...) {
    }
  }
  share(0);
  for (std::size_t slot = 0; slot < helpers; ++slot) {
    if (!threads || !threads[slot].joinable()) share(static_cast<std::int32_t>(slot + 1));
  }
  for (std::size_t slot = 0; threads && slot < helpers; ++slot) {
    if (threads[slot].joinable()) threads[slot].join();
  }
}

}  // namespace sphgrid::detail
