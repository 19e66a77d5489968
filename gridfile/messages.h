// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Internal: the wording that messages.cpp keeps for the writer's and the
// reader's own use.
#pragma once

#include <string>

namespace sphgrid::detail {

// "TEXT" escaped as escaped_for_message escapes it, or (null), bare, for a
// null text; empty when the memory for it cannot be had.
std::string quoted_for_message(const char* text) noexcept;

// What a save that waits for another run's turn on its file says, once, on
// standard error; empty (no notice) when its memory cannot be had.
std::string save_wait_notice(const char* path) noexcept;

}  // namespace sphgrid::detail
