// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Internal: how the rotations split a call into steps over their workers;
// the shares themselves run through thread_shares.h's run_shares.
#pragma once

#include <cstdint>

#include "thread_shares.h"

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

}  // namespace sphgrid::detail
