// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Internal: the one way the scalar transforms use threads. A call's work is
// split into shares run on threads started and joined inside the call.
#pragma once

#include <algorithm>
#include <cstdint>

#include "sphgrid/transform/options.h"
#include "thread_shares.h"

namespace sphgrid::detail {

// Threads beyond this are not started; the results would be the same.
inline constexpr int kMaxThreads = kMaxTransformWorkers;

// Runs share(k) for k = 0 .. min(workers, kMaxThreads) - 1 through
// run_shares: each on a thread of its own, joined before the return, a
// share whose thread cannot be had run on the calling thread.
template <class Share>
void on_workers(std::int32_t workers, const Share& share) noexcept {
  run_shares(std::min<std::int32_t>(workers, kMaxThreads), share);
}

}  // namespace sphgrid::detail
