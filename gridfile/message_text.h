// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// How the messages show a path or an argument. Internal to gridfile.
#pragma once

#include <string>

namespace sphgrid::detail {

// "TEXT" escaped as escaped_for_message escapes it, or (null), bare, for a
// null text; empty when the memory for it cannot be had.
std::string quoted_for_message(const char* text) noexcept;

}  // namespace sphgrid::detail
