// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Internal: the one way the transforms use threads. A call's work is split
// into shares run on threads started and joined inside the call.
#pragma once

#include <algorithm>
#include <cstdint>
#include <thread>

#include "sphgrid/transform/options.h"

namespace sphgrid::detail {

// Threads beyond this are not started; the results would be the same.
inline constexpr int kMaxThreads = kMaxTransformWorkers;

// Runs share(k) for k = 0 .. workers - 1, each on a thread of its own
// started here and joined before the return; a share whose thread cannot
// be had runs on the calling thread, so that nothing is lost.
template <class Share>
void on_workers(std::int32_t workers, const Share& share) noexcept {
  if (workers <= 1) {
    share(0);
    return;
  }
  std::thread threads[kMaxThreads];
  bool started[kMaxThreads] = {};
  const int count = std::min<int>(workers, kMaxThreads);
  for (int k = 1; k < count; ++k) {
    try {
      threads[k] = std::thread([&share, k] { share(k); });
      started[k] = true;
    } catch (...) {
      started[k] = false;
    }
  }
  share(0);
  for (int k = 1; k < count; ++k) {
    if (started[k]) {
      threads[k].join();
    } else {
      share(k);
    }
  }
}

}  // namespace sphgrid::detail
