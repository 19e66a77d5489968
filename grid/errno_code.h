// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// errno values as std::error_code, for every library of the project and the
// Python module: the one place that names std::generic_category(), as the
// project's own errors have one place in error.cpp. Internal, not
// installed; included as "grid/errno_code.h".
#pragma once

#include <cerrno>
#include <system_error>

namespace sphgrid::detail {

[[nodiscard]] inline std::error_code errno_code(int error) noexcept { return {error, std::generic_category()}; }
[[nodiscard]] inline std::error_code last_errno_code() noexcept { return errno_code(errno); }

// errno, or EIO where a failing call left it unset: a failure never reads
// as success.
[[nodiscard]] inline std::error_code last_errno_or_io() noexcept { return errno_code(errno != 0 ? errno : EIO); }

// Whether error is the errno value, without a virtual call (which the
// sanitizers check with descriptors that may have run out).
[[nodiscard]] inline bool is_errno(const std::error_code& error, int value) noexcept {
  return error.value() == value && error.category() == std::generic_category();
}

}  // namespace sphgrid::detail
