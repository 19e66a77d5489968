// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The POSIX helpers the output seam's files share: errno values as
// std::error_code, and whether two stats name the same file.
// Internal to replace.
#pragma once

#include <cerrno>
#include <sys/stat.h>
#include <system_error>

namespace sphgrid::detail {

inline std::error_code errno_code(int error) noexcept { return {error, std::generic_category()}; }
inline std::error_code last_errno_code() noexcept { return errno_code(errno); }

// Without a virtual call (which the sanitizers check with descriptors
// that may have run out).
inline bool is_errno(const std::error_code& error, int value) noexcept {
  return error.value() == value && error.category() == std::generic_category();
}

inline bool same_file(const struct stat& a, const struct stat& b) noexcept {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace sphgrid::detail
